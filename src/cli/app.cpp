#include "cli/app.h"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include "cli/deadline.h"
#include "cli/exit_status.h"
#include "cli/fetch.h"
#include "cli/flags.h"
#include "cli/init.h"
#include "cli/logger.h"
#include "cli/onboarding.h"
#include "gitmonitor/scanall.h"
#include "render/html.h"
#include "render/json.h"
#include "render/report.h"
#include "render/tui.h"
#include "styles/styles.h"
#include "util/process.h"
#include "util/quote.h"
#include "util/subprocess.h"
#include "util/termtext.h"

namespace korvane::cli {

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

std::vector<std::string> fetchProjects(const std::vector<report::Target>& targets, int64_t jobs,
                                       bool show_progress, std::ostream& err, const util::Env& env,
                                       std::chrono::milliseconds deadline) {
  std::vector<std::string> errors(targets.size());
  const std::optional<std::string> git = util::FindProgram("git", env.GetOr("PATH"));
  if (!git) {
    err << "Warning: git not found on PATH; not fetching\n" << std::flush;
    return errors;
  }
  FetchProgressFunc progress;
  if (show_progress) {
    const size_t total = targets.size();
    progress = [&err, total](int64_t done, const std::string& name) {
      err << fmt::format("\rFetching [{}/{}] {:<30}", done, total,
                         util::TerminalSafe(util::Clip(name)))
          << std::flush;
    };
  }
  auto fetcher = NewGitFetcher(*git, env, deadline);
  std::vector<FetchOutcome> outcomes = FetchAll(*fetcher, targets, jobs, progress);
  if (show_progress) err << "\r" << std::string(60, ' ') << "\r" << std::flush;
  for (size_t i = 0; i < outcomes.size(); ++i) errors[i] = std::move(outcomes[i].error);
  return errors;
}

std::vector<report::RepoStatus> scanProjects(gitmonitor::RepositoryScan& scan,
                                             const std::vector<report::Target>& targets,
                                             int64_t jobs, bool show_progress, std::ostream& err,
                                             std::chrono::milliseconds deadline) {
  gitmonitor::ProgressFunc progress;
  if (show_progress) {
    const size_t total = targets.size();
    progress = [&err, total](int64_t done, const std::string& name, const std::string&) {
      err << fmt::format("\rScanning [{}/{}] {:<30}", done, total,
                         util::TerminalSafe(util::Clip(name)))
          << std::flush;
    };
  }
  auto results = scan.Run(targets, jobs, progress, deadline);
  if (show_progress) err << "\r" << std::string(60, ' ') << "\r" << std::flush;
  return results;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const util::Env& env, const util::Clock& clock, bool out_is_terminal,
        bool* inspections_left_running) {
  FlagSet flags("korvane", err);
  std::string* config_path =
      flags.String("config", "", "Path to the configuration file (repos.ini)");
  bool* verbose = flags.Bool("v", false, "Show details for all local branches");
  bool* all = flags.Bool("all", false, "Show details for all local branches");
  bool* no_color = flags.Bool("no-color", false, "Disable color output");
  bool* compact = flags.Bool("compact", false, "Only show repos needing action");
  bool* version = flags.Bool("version", false, "Print version information");
  bool* json = flags.Bool("json", false, "Output results in JSON format");
  bool* html = flags.Bool("html", false, "Output results in HTML format (suitable for email)");
  bool* progress = flags.Bool("progress", false, "Show scanning progress (TUI mode only)");
  int64_t* jobs = flags.Int("jobs", 0, "Repositories to scan in parallel (default: one per CPU)");
  bool* fetch =
      flags.Bool("fetch", false, "Run git fetch in each repository with a remote before scanning");
  bool* exit_code =
      flags.Bool("exit-code", false, "Exit with status 3 when a repository needs action or failed");
  flags.SetUsage([&flags](std::ostream& e) { MainUsage(e, flags.Listing()); });

  auto parsed = flags.Parse(args);
  if (!parsed) return kExitUsage;
  if (*parsed == ParseResult::kHelp) return kExitSuccess;

  const std::vector<std::string>& rest = flags.Args();
  if (!rest.empty()) {
    if (rest.front() != "init") {
      LogLine(err, clock,
              fmt::format("unknown command {} \u2014 see korvane --help",
                          util::Quote(util::Clip(rest.front()))));
      return kExitFailure;
    }
    std::vector<std::string> init_args(rest.begin() + 1, rest.end());
    Expected<void> done = runInit(init_args, *config_path, out, err, env);
    out.flush();
    if (done) return kExitSuccess;
    LogLine(err, clock, "init: " + done.error().message);
    return kExitFailure;
  }

  if (*version) {
    out << "Korvane version " << kVersion << "\n" << std::flush;
    return kExitSuccess;
  }
  std::optional<config::Config> cfg = loadConfigOrExplain(*config_path, err, env);
  if (!cfg) return kExitFailure;
  if (*compact) cfg->settings.CompactMode = true;

  const bool show_progress = *progress && !*json && !*html;
  const std::chrono::milliseconds deadline =
      deadlineFromEnv(env, "KORVANE_SCAN_TIMEOUT", gitmonitor::kDefaultInspectionDeadline, err);
  const std::vector<report::Target> targets = projectTargets(cfg->Projects);
  std::vector<std::string> fetch_errors;
  if (*fetch) {
    fetch_errors =
        fetchProjects(targets, *jobs, show_progress, err, env,
                      deadlineFromEnv(env, "KORVANE_FETCH_TIMEOUT", kDefaultFetchDeadline, err));
  }
  // The Git library is started for the status road only: its start-up costs more than the rest
  // of a -version, help or init run (nocertificates.cpp keeps the largest part of it away).
  gitmonitor::RepositoryScan scan(clock);
  std::vector<report::RepoStatus> results =
      scanProjects(scan, targets, *jobs, show_progress, err, deadline);
  if (inspections_left_running) *inspections_left_running = scan.InspectionsLeftRunning();
  // A failed fetch hides nothing: the repository was inspected all the same.
  for (size_t i = 0; i < fetch_errors.size() && i < results.size(); ++i) {
    results[i].FetchError = std::move(fetch_errors[i]);
  }
  render::ReportInput report;
  report.version = kVersion;
  report.summary = report::CountSummary(results);
  report.records = std::move(results);
  report.settings = cfg->settings;
  report.clock = &clock;
  report.details = *verbose || *all;
  report.palette = styles::ChoosePalette(env, out_is_terminal, *no_color);

  const std::string text = *json   ? render::JSON(report)
                           : *html ? render::HTML(report)
                                   : render::TUI(report);
  // Only the HTML report, meant for mail, fails the run when its output is lost.
  if (auto written = render::WriteOutput(out, text); !written && *html) {
    LogLine(err, clock, "render html report: " + written.error().message);
    return kExitFailure;
  }
  if (*exit_code) {
    for (const report::RepoStatus& r : report.records) {
      if (report::NeedsAction(r)) return kExitNeedsAction;
    }
  }
  return kExitSuccess;
}

int Main(int argc, char** argv) {
#ifndef _WIN32
  // A closed pipe shows up as a failed write that the reports can see, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Children (git, for -fetch) are waited for by this program; an ignored SIGCHLD inherited from
  // the parent would reap them first and lose how they ended.
  std::signal(SIGCHLD, SIG_DFL);
#endif
  std::ios::sync_with_stdio(false);
  util::PrepareStandardStreams();
  const std::vector<std::string> args = util::CommandLineArgs(argc, argv);
  const bool out_is_terminal = styles::StdoutIsTerminal();
  int status = kExitFailure;
  bool left_running = false;
  // Whatever escapes the run ends it with the logger line, not with the runtime's abort.
  try {
    status = Run(args, std::cout, std::cerr, util::ProcessEnv(), util::SystemClock(),
                 out_is_terminal, &left_running);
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
