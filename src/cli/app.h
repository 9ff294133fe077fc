#pragma once
// The entry point: the command line, the command word and the status road.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "gitmonitor/scanall.h"
#include "korvane/version.h"
#include "report/records.h"
#include "util/env.h"
#include "util/timepoint.h"

namespace korvane::cli {

/// The whole program: parses the command line, runs one road and returns the exit status.
int Main(int argc, char** argv);

/// Which of the standard streams are terminals.
struct Terminals {
  bool out = false;  ///< with the environment, picks the colours of the table
  bool err = false;  ///< -progress writes its line only there
};

/// Main with its world passed in: the arguments after the program name, the streams, the
/// environment, the clock and which streams are terminals. `inspections_left_running` is set
/// when an inspection given up at its deadline may still be running: the process must then end
/// at once after its output.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const util::Env& env, const util::Clock& clock, Terminals terminals = {},
        bool* inspections_left_running = nullptr);

/// The configured projects as targets, sorted by name.
std::vector<report::Target> projectTargets(const std::map<std::string, std::string>& projects);

/// -fetch: the targets fetched in parallel with the git program found on the environment's
/// PATH (or, when that is unset or empty, in /usr/bin and /bin as git itself would look), each
/// within `deadline`; one message per target, in target order, empty unless its fetch failed.
/// Without git, a warning on `err` and nothing fetched. With `show_progress` a progress line is
/// kept on `err` and cleared at the end; with `verbose` the git that runs is named there.
std::vector<std::string> fetchProjects(const std::vector<report::Target>& targets, int64_t jobs,
                                       bool show_progress, std::ostream& err, const util::Env& env,
                                       std::chrono::milliseconds deadline, bool verbose = false);

/// The targets scanned in parallel by `scan`, each inspection given up after `deadline` (zero:
/// never); with `show_progress` a progress line is kept on `err` and cleared at the end.
std::vector<report::RepoStatus> scanProjects(gitmonitor::RepositoryScan& scan,
                                             const std::vector<report::Target>& targets,
                                             int64_t jobs, bool show_progress, std::ostream& err,
                                             std::chrono::milliseconds deadline);

/// The main usage text.
void MainUsage(std::ostream& err, const std::string& listing);

}  // namespace korvane::cli
