#include "cli/app.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string_view>

#include "cli/deadline.h"
#include "cli/exit_status.h"
#include "cli/fetch.h"
#include "cli/flags.h"
#include "cli/init.h"
#include "cli/logger.h"
#include "cli/lookup.h"
#include "cli/onboarding.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "config/groups.h"
#include "gitmonitor/scanall.h"
#include "render/report.h"
#include "styles/styles.h"
#include "util/glob.h"
#include "util/process.h"
#include "util/quote.h"
#include "util/subprocess.h"
#include "util/termtext.h"

namespace korvane::cli {

namespace {
// Standard output when the process was started without one: every write fails as a write to a
// closed descriptor does.
class ClosedOutputBuf : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = EBADF;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = EBADF;
    return 0;
  }
};

}  // namespace

void MainUsage(std::ostream& err, const std::string& listing) {
  err << "Korvane  - Monitor the heartbeat of your local Git repositories\n"
         "\n"
         "Usage:\n"
         "  korvane [flags]              show the status of all configured repositories\n"
         "  korvane init [flags] [DIR]   find repositories below DIR and add them to the config\n"
         "\n"
         "Flags:\n"
      << listing
      << "\n"
         "Config Lookup Order:\n"
         "  1. --config flag\n"
         "  2. KORVANE_CONFIG environment variable\n"
         "  3. config/repos.ini (current directory)\n"
         "  4. ~/.korvane/repos.ini (user home)\n";
}

std::vector<report::Target> projectTargets(const std::map<std::string, std::string>& projects) {
  // The map is ordered by key already, so the targets come out sorted by name.
  std::vector<report::Target> targets;
  targets.reserve(projects.size());
  for (const auto& [name, path] : projects) targets.push_back({name, path});
  return targets;
}

namespace {

// The progress line on standard error: what is being done, how far, and the repository's name,
// written over itself with a carriage return.
void writeProgress(std::ostream& err, std::string_view doing, int64_t done, size_t total,
                   const std::string& name) {
  err << fmt::format("\r{} [{}/{}] {:<30}", doing, done, total,
                     util::TerminalSafe(util::Clip(name)))
      << std::flush;
}

// Blanks the progress line, so that what follows starts on a clean line.
void clearProgress(std::ostream& err) { err << "\r" << std::string(60, ' ') << "\r" << std::flush; }

}  // namespace

std::vector<std::string> fetchProjects(const std::vector<report::Target>& targets, int64_t jobs,
                                       bool show_progress, std::ostream& err, const util::Env& env,
                                       std::chrono::milliseconds deadline, bool verbose) {
  std::vector<std::string> errors(targets.size());
  // cron's bare environment has no PATH; git looks in the same places then.
  std::string search_path = env.GetOr("PATH");
  if (search_path.empty()) search_path = util::DefaultSearchPath();
  const std::optional<std::string> git = util::FindProgram("git", search_path);
  if (!git) {
    err << "Warning: git not found on PATH; not fetching\n" << std::flush;
    return errors;
  }
  if (verbose) {
    err << "Fetching with " << util::TerminalSafe(util::Clip(*git)) << "\n" << std::flush;
  }
  FetchProgressFunc progress;
  if (show_progress) {
    progress = [&err, total = targets.size()](int64_t done, const std::string& name) {
      writeProgress(err, "Fetching", done, total, name);
    };
  }
  auto fetcher = NewGitFetcher(*git, env, deadline);
  std::vector<FetchOutcome> outcomes = FetchAll(*fetcher, targets, jobs, progress);
  if (show_progress) clearProgress(err);
  for (size_t i = 0; i < outcomes.size(); ++i) errors[i] = std::move(outcomes[i].error);
  return errors;
}

std::vector<report::RepoStatus> scanProjects(gitmonitor::RepositoryScan& scan,
                                             const std::vector<report::Target>& targets,
                                             int64_t jobs, bool show_progress, std::ostream& err,
                                             std::chrono::milliseconds deadline) {
  gitmonitor::ProgressFunc progress;
  if (show_progress) {
    progress = [&err, total = targets.size()](int64_t done, const std::string& name,
                                              const std::string&) {
      writeProgress(err, "Scanning", done, total, name);
    };
  }
  auto results = scan.Run(targets, jobs, progress, deadline);
  if (show_progress) clearProgress(err);
  return results;
}

namespace {

// Writes the report to `out`, or in place of the file `output_path` when one is given; or says
// on `err` why it was lost and gives the failure status.
std::optional<int> writeReport(std::ostream& out, std::ostream& err, const util::Clock& clock,
                               std::string_view text, const std::string& output_path = "") {
  auto written = output_path.empty() ? render::WriteOutput(out, text)
                                     : render::WriteOutputFile(output_path, text);
  if (!written) {
    LogLine(err, clock, written.error().message);
    return kExitFailure;
  }
  return std::nullopt;
}

// The hidden command word with which the shells' completions ask for what -only takes.
constexpr std::string_view kNamesWord = "__names";

// Writes the groups and enabled repositories of the configuration a run would read, one a
// line, as -only takes them; a name that no shell could offer (a control character in it) is
// left out. Quiet on failure: a completion has nowhere to say it.
int listNames(const std::string& flag_value, std::ostream& out, const util::Env& env) {
  const std::string path = findConfig(flag_value, env);
  if (path.empty()) return kExitFailure;
  std::ostringstream warnings;
  Expected<config::Config> cfg = config::LoadConfig(path, warnings);
  if (!cfg) return kExitFailure;
  std::string text;
  for (const std::string& name : config::SelectableNames(*cfg)) {
    if (util::TerminalSafe(name) != name) continue;
    text += util::EscapeWord(name) + "\n";
  }
  out << text << std::flush;
  return out ? kExitSuccess : kExitFailure;
}

// What -only chooses, in place of every project: the status to end with when the choice fails
// (a word that matches nothing is a bad flag value; a broken [groups] section, a configuration
// that cannot be used).
std::optional<int> chooseProjects(config::Config& cfg, const std::string& config_path,
                                  const std::vector<std::string>& only, bool verbose,
                                  std::ostream& err) {
  std::vector<std::string> words;
  for (const std::string& value : only) {
    for (std::string& word : util::SplitWords(value, ",")) words.push_back(std::move(word));
  }
  if (words.empty()) {
    err << "no configured repository or group matches " << util::Quote("") << "\n";
    return kExitUsage;
  }
  if (auto checked = config::CheckGroups(cfg); !checked) {
    err << "Cannot read config " << util::TerminalSafe(util::Clip(config_path)) << ": "
        << util::TerminalSafe(checked.error().message) << "\n";
    return kExitFailure;
  }
  Expected<config::Selection> chosen = config::SelectProjects(cfg, words);
  if (!chosen) {
    err << util::TerminalSafe(chosen.error().message) << "\n";
    return kExitUsage;
  }
  if (verbose) {
    for (const std::string& name : chosen->disabled) {
      err << "Leaving out " << util::Quote(util::Clip(name)) << ": it is in [disabled_projects]\n";
    }
  }
  cfg.Projects = std::move(chosen->projects);
  return std::nullopt;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const util::Env& env, const util::Clock& clock, Terminals terminals,
        bool* inspections_left_running) {
  MainOptions options;
  FlagSet flags("korvane", err);
  RegisterFlags(flags, MainFlags(), options);
  flags.SetUsage([&flags](std::ostream& e) { MainUsage(e, flags.Listing()); });

  auto parsed = flags.Parse(args);
  if (!parsed) return kExitUsage;
  if (*parsed == ParseResult::kHelp) return kExitSuccess;

  const std::vector<std::string>& rest = flags.Args();
  if (!rest.empty()) {
    if (rest.front() == kNamesWord && rest.size() == 1) return listNames(options.config, out, env);
    if (rest.front() != "init") {
      LogLine(err, clock,
              fmt::format("unknown command {} \u2014 see korvane --help",
                          util::Quote(util::Clip(rest.front()))));
      return kExitFailure;
    }
    std::vector<std::string> init_args(rest.begin() + 1, rest.end());
    Expected<void> done = runInit(init_args, options.config, out, err, env);
    if (done) {
      // What init reported went to `out` as it worked; a listing that was lost is a failure.
      if (auto lost = writeReport(out, err, clock, "")) return *lost;
      return kExitSuccess;
    }
    LogLine(err, clock, "init: " + done.error().message);
    return kExitFailure;
  }

  if (options.version) {
    if (auto lost = writeReport(out, err, clock, fmt::format("Korvane version {}\n", kVersion))) {
      return *lost;
    }
    return kExitSuccess;
  }
  auto output = ChooseOutput(options);
  if (!output) {
    err << output.error().message << "\n";
    MainUsage(err, flags.Listing());
    return kExitUsage;
  }
  const OutputRow& format = **output;
  if (flags.Given("output") && options.output.empty()) {
    err << "-output needs a file name\n";
    MainUsage(err, flags.Listing());
    return kExitUsage;
  }
  // A report written to a file is not shown on the terminal, whatever standard output is.
  const bool to_terminal = terminals.out && options.output.empty();

  render::ReportInput report;
  report.version = kVersion;
  report.clock = &clock;
  report.details = options.v || options.all;
  report.palette = styles::ChoosePalette(env, to_terminal, options.no_color);
  if (format.prepare) {
    if (auto ready = format.prepare(env, report); !ready) {
      LogLine(err, clock, ready.error().message);
      return kExitFailure;
    }
  }
  std::string config_path;
  std::optional<config::Config> cfg = loadConfigOrExplain(options.config, err, env, &config_path);
  if (!cfg) return kExitFailure;
  // -compact=false turns off a compact_mode of the file for one run.
  if (flags.Given("compact")) cfg->settings.CompactMode = options.compact;
  const bool verbose = options.v || options.all;
  if (flags.Given("only")) {
    if (auto failed = chooseProjects(*cfg, config_path, options.only, verbose, err)) return *failed;
  }

  // The progress line is for a person watching; in a log or a cron mail it is noise.
  const bool show_progress = options.progress && format.terminal && terminals.err;
  const std::chrono::milliseconds deadline =
      deadlineFromEnv(env, "KORVANE_SCAN_TIMEOUT", gitmonitor::kDefaultInspectionDeadline, err);
  const std::vector<report::Target> targets = projectTargets(cfg->Projects);
  std::vector<std::string> fetch_errors;
  if (options.fetch) {
    fetch_errors = fetchProjects(
        targets, options.jobs, show_progress, err, env,
        deadlineFromEnv(env, "KORVANE_FETCH_TIMEOUT", kDefaultFetchDeadline, err), verbose);
  }
  // The Git library is started for the status road only: its start-up costs more than the rest
  // of a -version, help or init run (nocertificates.cpp keeps the largest part of it away).
  gitmonitor::RepositoryScan scan(clock);
  report.scan_started = clock.Now();
  std::vector<report::RepoStatus> results =
      scanProjects(scan, targets, options.jobs, show_progress, err, deadline);
  report.scan_finished = clock.Now();
  if (inspections_left_running) *inspections_left_running = scan.InspectionsLeftRunning();
  // A failed fetch hides nothing: the repository was inspected all the same.
  for (size_t i = 0; i < fetch_errors.size() && i < results.size(); ++i) {
    results[i].FetchError = std::move(fetch_errors[i]);
  }
  report.summary = report::CountSummary(results);
  report.records = std::move(results);
  report.settings = cfg->settings;

  // -quiet: a run that finds nothing to do says nothing, so cron mails nothing. A report meant
  // for a file is not said to anyone: it is written all the same.
  if (options.quiet && options.output.empty() && report.summary.NeedsAction == 0) {
    return kExitSuccess;
  }
  // A report that did not reach its reader is a failure, whatever -exit-code would say.
  if (auto lost = writeReport(out, err, clock, format.write(report), options.output)) {
    return *lost;
  }
  if (options.exit_code && report.summary.NeedsAction > 0) return kExitNeedsAction;
  return kExitSuccess;
}

int Main(int argc, char** argv) {
  util::PrepareSignals();
  std::ios::sync_with_stdio(false);
  const bool output_missing = util::PrepareStandardStreams();
  const std::vector<std::string> args = util::CommandLineArgs(argc, argv);
  const Terminals terminals{styles::StdoutIsTerminal(), styles::StderrIsTerminal()};
  // Started without standard output, the process reports into a stream that refuses every
  // write, so that the report's loss is said rather than passed over.
  ClosedOutputBuf closed_output;
  std::ostream missing_output(&closed_output);
  std::ostream& out = output_missing ? missing_output : std::cout;
  int status = kExitFailure;
  bool left_running = false;
  // Whatever escapes the run ends it with the logger line, not with the runtime's abort.
  try {
    status = Run(args, out, std::cerr, util::ProcessEnv(), util::SystemClock(), terminals,
                 &left_running);
  } catch (const std::bad_alloc&) {
    LogLine(std::cerr, util::SystemClock(), "out of memory");
  } catch (const std::exception& e) {
    LogLine(std::cerr, util::SystemClock(), std::string("unexpected error: ") + e.what());
  } catch (...) {
    LogLine(std::cerr, util::SystemClock(), "unexpected error");
  }
  std::cout.flush();
  std::cerr.flush();
  if (left_running) {
    // A thread may still be blocked in an inspection; ending the process normally would tear
    // down what it uses (or wait for it), so leave at once with the report already written.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace korvane::cli
