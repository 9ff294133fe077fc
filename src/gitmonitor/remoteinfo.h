#pragma once
// Facts about the remotes of a repository and the upstream of its current branch, read from the
// repository's own configuration and object database: no network, nothing written.

#include <git2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/context.h"
#include "report/records.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// A remote of the repository's own configuration.
struct Remote {
  std::string name;
  std::string url;  ///< its first url entry; empty when it has none
};

/// Every remote named by a remote.<name>.<key> entry of `config`, in the order of first mention.
Expected<std::vector<Remote>> listRemotes(git_config* config);

/// The upstream a local branch names in `config`.
struct Upstream {
  std::string remote;  ///< branch.<name>.remote; "." for a branch of this repository
  std::string ref;     ///< the full name of the reference to compare with; empty without upstream
};

/// The upstream of the local branch `branch` (its short name): the remote-tracking reference
/// that the remote's fetch refspecs (remote.<remote>.fetch) map branch.<name>.merge to, or the
/// reference `merge` itself when the remote is ".". No refspec mapping it, or a negative one
/// matching it, means no upstream, as for git.
Upstream upstreamOf(git_config* config, std::string_view branch);

/// Where the fetch refspecs `refspecs` store the remote reference `ref`; empty when none does.
std::string mapThroughRefspecs(const std::vector<std::string>& refspecs, std::string_view ref);

/// The shortest name that still names the reference `full` unambiguously in `repo`, as
/// `git rev-parse --abbrev-ref` gives it ("origin/main" for refs/remotes/origin/main, unless
/// a branch or tag of that name exists too).
std::string shortUnambiguousName(git_repository* repo, const std::string& full);

/// `url` without the user-info part (user name, password, token), the query and the fragment
/// of a URL with a scheme; scp-like addresses ("git@host:path") and plain paths unchanged.
std::string withoutCredentials(std::string_view url);

/// The commits reachable from `upstream` and not from `head`, newest first in the order of
/// `git log head..upstream`, each as its first seven hexadecimal digits and its subject line;
/// at most `limit`. Commits listed in the repository's shallow file have no parents.
Expected<std::vector<std::string>> incomingCommits(git_repository* repo, const git_oid& head,
                                                   const git_oid& upstream, size_t limit);

/// The most incoming commits a record lists.
inline constexpr size_t kMaxIncoming = 20;

/// Fills the remote and upstream fields of `record` (URL, upstream name, tracking, the current
/// branch's counts, divergence, incoming commits, remote updates). Expects `remotes` from the
/// repository's configuration and the record's local branches already collected.
void fillRemoteFacts(const ScanContext& context, const std::vector<Remote>& remotes,
                     report::RepoStatus& record);

}  // namespace korvane::gitmonitor
