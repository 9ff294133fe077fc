#include "cli/fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "gitmonitor/scanall.h"
#include "util/paths.h"
#include "util/timepoint.h"

namespace korvane::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The keys that tell whether git sees a remote (any remote.<name>.<key> entry, as
// `git fetch --all` counts them) and whether the repository chose its own ssh command. Git
// prints section and key names in lower case.
constexpr const char* kRemoteKeys = "^(remote\\..+\\..+|core\\.sshcommand)$";

// The ssh of a fetch when the user chose none: batch mode fails at once where ssh would ask.
constexpr const char* kBatchSsh = "ssh -o BatchMode=yes";

// Variables that make git work on another repository, object store or index than the one it
// is started in; a run from inside a git hook has some of them set.
constexpr const char* kRepositoryVariables[] = {
    "GIT_DIR",        "GIT_WORK_TREE",          "GIT_COMMON_DIR",
    "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",   "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",  "GIT_SHALLOW_FILE",       "GIT_GRAFT_FILE",
    "GIT_PREFIX",     "GIT_IMPLICIT_WORK_TREE",
};

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

class GitFetcher : public Fetcher {
 public:
  GitFetcher(std::string git, bool user_ssh, milliseconds deadline)
      : git_(std::move(git)), user_ssh_(user_ssh), deadline_(deadline) {}

  std::string RepositoryOf(const std::string& path) const override {
    return gitmonitor::RepositoryKey(path);
  }

  FetchOutcome Fetch(const std::string& path) const override {
    const auto start = SteadyClock::now();
    // git would wait until the deadline opening a named pipe or a device in place of a file of
    // the git directory (HEAD, the configuration and what it includes, a pack index, ...): the
    // repository the inspection refuses is not fetched, and the refusal says why.
    if (auto files = gitmonitor::CheckRepositoryFiles(path); !files) {
      FetchOutcome refused;
      refused.error = files.error().message;
      return refused;
    }
    std::vector<util::EnvChange> env = FetchEnvironment();
    // git looks no higher than the configured directory for its repository: a directory
    // inside a repository is no repository of its own to the inspection, nor to the fetch.
    if (Expected<std::string> abs = util::AbsPath(path)) {
      env.push_back({"GIT_CEILING_DIRECTORIES", util::DirPath(*abs)});
    }

    Expected<util::SubprocessResult> config =
        run({git_, "-C", path, "config", "-z", "--get-regexp", kRemoteKeys}, env, deadline_);
    FetchOutcome outcome;
    if (!config) {
      outcome.error = config.error().message;
      return outcome;
    }
    if (config->timed_out) {
      outcome.error = FetchDeadlineMessage(deadline_);
      return outcome;
    }
    // 1: no such entry. Any other failure (no repository there, a path that does not exist)
    // is the inspection's to report.
    if (config->exit_code != 0) return outcome;
    const RemoteConfig found = parseRemoteConfig(config->output);
    if (!found.has_remote) return outcome;

    if (!user_ssh_ && !found.ssh_command) env.push_back({"GIT_SSH_COMMAND", kBatchSsh});
    milliseconds left = deadline_;
    if (deadline_.count() > 0) {
      const auto used = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
      // Never zero, which would mean no deadline at all.
      left = std::max(deadline_ - used, milliseconds(1));
    }
    outcome.attempted = true;
    Expected<util::SubprocessResult> fetch =
        run({git_, "-C", path, "fetch", "--all", "--prune", "--quiet"}, env, left);
    if (!fetch) {
      outcome.error = fetch.error().message;
    } else if (fetch->timed_out) {
      outcome.error = FetchDeadlineMessage(deadline_);
    } else if (fetch->exit_code != 0) {
      outcome.error = fetchErrorText(*fetch);
    }
    return outcome;
  }

 private:
  static Expected<util::SubprocessResult> run(std::vector<std::string> argv,
                                              const std::vector<util::EnvChange>& env,
                                              milliseconds deadline) {
    util::SubprocessRequest request;
    request.argv = std::move(argv);
    request.env = env;
    request.deadline = deadline;
    // git says why it failed in its last lines, after whatever the remote wrote.
    request.kept = util::KeptOutput::kLast;
    return util::RunSubprocess(request);
  }

  std::string git_;
  bool user_ssh_;
  milliseconds deadline_;
};

}  // namespace

std::unique_ptr<Fetcher> NewGitFetcher(std::string git, const util::Env& env,
                                       milliseconds deadline) {
  return std::make_unique<GitFetcher>(std::move(git), UserChoosesSsh(env), deadline);
}

std::vector<FetchOutcome> FetchAll(const Fetcher& fetcher,
                                   const std::vector<report::Target>& targets, int64_t jobs,
                                   const FetchProgressFunc& progress) {
  const size_t n = targets.size();
  std::vector<FetchOutcome> outcomes(n);
  if (n == 0) return outcomes;
  // The targets of each repository, in target order; the first of them is fetched. Linked
  // working trees share their references, and two fetches at once would fail on each other's
  // locks.
  std::vector<std::vector<size_t>> groups;
  {
    std::map<std::string, size_t> group_of;
    for (size_t i = 0; i < n; ++i) {
      const auto [at, added] =
          group_of.emplace(fetcher.RepositoryOf(targets[i].Path), groups.size());
      if (added) groups.emplace_back();
      groups[at->second].push_back(i);
    }
  }
  const size_t repositories = groups.size();
  const int64_t asked = jobs > 0 ? jobs : gitmonitor::ProcessorCount();
  const auto workers = static_cast<size_t>(std::clamp<int64_t>(
      std::min<int64_t>(asked, gitmonitor::kMaxWorkers), 1, static_cast<int64_t>(repositories)));

  std::atomic<size_t> next{0};
  std::mutex progress_mutex;
  int64_t done = 0;
  auto work = [&] {
    for (size_t g = next++; g < repositories; g = next++) {
      // Each group's slots belong to the one worker that took its index.
      const std::vector<size_t>& members = groups[g];
      try {
        const FetchOutcome outcome = fetcher.Fetch(targets[members.front()].Path);
        for (size_t i : members) outcomes[i] = outcome;
      } catch (const std::bad_alloc&) {
        for (size_t i : members) outcomes[i] = {false, "out of memory"};
      } catch (const std::exception& e) {
        for (size_t i : members) outcomes[i] = {false, e.what()};
      }
      if (progress) {
        std::lock_guard<std::mutex> lock(progress_mutex);
        for (size_t i : members) progress(++done, targets[i].Name);
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers, the same work
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  return outcomes;
}

std::string FetchDeadlineMessage(milliseconds deadline) {
  return "git fetch did not finish within " + util::DeadlineText(deadline);
}

std::vector<util::EnvChange> FetchEnvironment() {
  std::vector<util::EnvChange> changes;
  for (const char* name : kRepositoryVariables) changes.push_back({name, std::nullopt});
  changes.push_back({"GIT_TERMINAL_PROMPT", "0"});
  // Git Credential Manager would open a window to sign in.
  changes.push_back({"GCM_INTERACTIVE", "never"});
  // No password prompt program either: git takes an empty GIT_ASKPASS as set, so that neither
  // core.askPass nor SSH_ASKPASS is asked next, and then runs none; ssh is told never to run
  // one, even where a display would let it.
  changes.push_back({"GIT_ASKPASS", ""});
  changes.push_back({"SSH_ASKPASS", ""});
  changes.push_back({"SSH_ASKPASS_REQUIRE", "never"});
  return changes;
}

bool UserChoosesSsh(const util::Env& env) {
  return env.Get("GIT_SSH_COMMAND").has_value() || env.Get("GIT_SSH").has_value();
}

RemoteConfig parseRemoteConfig(std::string_view output) {
  RemoteConfig found;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view entry = output.substr(start, end - start);
    start = end + 1;
    // "key\nvalue", or the key alone for an entry without a value.
    const std::string_view key = entry.substr(0, entry.find('\n'));
    if (key == "core.sshcommand") {
      found.ssh_command = true;
    } else if (key.starts_with("remote.") && key.find('.', 7) != std::string_view::npos) {
      found.has_remote = true;
    }
  }
  return found;
}

std::string fetchErrorText(const util::SubprocessResult& result) {
  std::string_view output = result.output;
  uint64_t earlier = result.output_dropped;
  if (earlier > 0) {
    // The end of the output was kept: it starts with a whole line, after a mark.
    if (const size_t eol = output.find('\n'); eol != std::string_view::npos) {
      earlier += eol + 1;
      output.remove_prefix(eol + 1);
    }
  }
  std::string text = trimmed(output);
  if (!text.empty()) {
    return earlier > 0 ? fmt::format("\u2026({} earlier bytes)\n{}", earlier, text) : text;
  }
  if (result.exit_code < 0) return "git fetch was ended by a signal";
  return fmt::format("git fetch failed with exit status {}", result.exit_code);
}

}  // namespace korvane::cli
