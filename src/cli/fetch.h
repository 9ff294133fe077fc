#pragma once
// -fetch: before the inspection, the git program fetches the remotes of every configured
// repository that names one, several repositories at a time, each within a deadline and
// without ever waiting for a person. It is the one step of the program that writes into the
// repositories (what `git fetch` writes: remote-tracking references, FETCH_HEAD, objects).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"
#include "util/env.h"
#include "util/subprocess.h"

namespace korvane::cli {

/// How long one repository's fetch may take unless KORVANE_FETCH_TIMEOUT says otherwise.
inline constexpr std::chrono::milliseconds kDefaultFetchDeadline{60'000};

/// What fetching one repository came to.
struct FetchOutcome {
  bool attempted = false;  ///< the repository names a remote, so git fetch ran
  std::string error;       ///< why it failed (git's own message, trimmed); empty otherwise
};

/// Fetches one repository: the seam between the orchestration and the git program. One
/// instance serves every worker at once.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  virtual FetchOutcome Fetch(const std::string& path) const = 0;
  /// The same text for paths that are one repository (its working trees), which one fetch
  /// serves; by default each path is a repository of its own.
  virtual std::string RepositoryOf(const std::string& path) const { return path; }
};

/// The fetcher that runs the git program at `git` (a full path): `git config` first, to learn
/// whether the repository names a remote and sets core.sshCommand, then
/// `git -C PATH fetch --all --prune --quiet`. Both run with the environment of
/// FetchEnvironment; `deadline` bounds the two together (zero: no limit).
std::unique_ptr<Fetcher> NewGitFetcher(std::string git, const util::Env& env,
                                       std::chrono::milliseconds deadline);

/// Called after each repository's fetch with the number done so far and the target's name.
/// Calls never overlap.
using FetchProgressFunc = std::function<void(int64_t done, const std::string& name)>;

/// Fetches every target, one outcome per target in target order, from min(jobs, repositories,
/// gitmonitor::kMaxWorkers) workers, the calling thread among them; jobs of 0 or less means one
/// per logical processor, as for the scan. Targets that are one repository (Fetcher::
/// RepositoryOf) are fetched once, through the first of them, and all get that outcome; the
/// progress still counts every target.
std::vector<FetchOutcome> FetchAll(const Fetcher& fetcher,
                                   const std::vector<report::Target>& targets, int64_t jobs,
                                   const FetchProgressFunc& progress = nullptr);

/// "git fetch did not finish within 60s".
std::string FetchDeadlineMessage(std::chrono::milliseconds deadline);

/// The environment changes every git process of a fetch gets: no terminal prompt, no password
/// prompt program and no credential window; none of the variables that point git at another
/// repository than the one it is run in.
std::vector<util::EnvChange> FetchEnvironment();

/// Whether ssh is left as the user chose it: GIT_SSH_COMMAND or GIT_SSH is set (even empty, as
/// git counts it). Otherwise a fetch runs ssh in batch mode, which never asks for a password, a
/// passphrase or a host key confirmation, unless the repository sets core.sshCommand.
bool UserChoosesSsh(const util::Env& env);

/// What `git config -z --get-regexp` of remote entries and core.sshCommand printed.
struct RemoteConfig {
  bool has_remote = false;   ///< some remote.<name>.<key> entry
  bool ssh_command = false;  ///< core.sshCommand is set
};
RemoteConfig parseRemoteConfig(std::string_view output);

/// Git's message without the white space around it; when git said nothing, what its exit
/// status says. Of a message longer than the output kept, the last lines are kept, after a
/// line "…(N earlier bytes)".
std::string fetchErrorText(const util::SubprocessResult& result);

}  // namespace korvane::cli
