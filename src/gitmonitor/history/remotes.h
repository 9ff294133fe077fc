#pragma once
// The remotes of a repository and the upstream of each local branch, read from the repository's
// own configuration: their names, URLs and fetch refspecs.

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/git/configtable.h"
#include "gitmonitor/git/gitutil.h"
#include "util/error.h"

namespace korvane::gitmonitor {

class RefSnapshot;

/// A remote of the repository's own configuration.
struct Remote {
  std::string name;
  std::string url;  ///< its first url entry; empty when it has none
};

/// Every remote named by a remote.<name>.<key> entry of the repository's own configuration, in
/// the order of first mention.
std::vector<Remote> listRemotes(const ConfigTable& config);

/// The upstream a local branch names in `config`.
struct Upstream {
  std::string remote;  ///< branch.<name>.remote; "." for a branch of this repository
  std::string ref;     ///< the full name of the reference to compare with; empty without upstream
};

/// The upstream of the local branch `branch` (its short name): the remote-tracking reference
/// that the remote's fetch refspecs (remote.<remote>.fetch) map branch.<name>.merge to, or the
/// reference `merge` itself when the remote is ".". No refspec mapping it, or a negative one
/// taking it out (see mapThroughRefspecs), means no upstream, as for git.
Upstream upstreamOf(const ConfigTable& config, std::string_view branch);

/// Where the fetch refspecs `refspecs` store the remote reference `ref`, as git finds a branch's
/// upstream: the first refspec that matches `ref` decides; empty when none does, or when a
/// negative refspec matches a name that a positive refspec maps back from `ref` (a pattern's
/// destination read as a name of the remote, so "^refs/heads/main" does not take main's
/// remote-tracking branch from "+refs/heads/*:refs/remotes/origin/*"). Refspecs git would refuse
/// are passed over.
std::string mapThroughRefspecs(const std::vector<std::string>& refspecs, std::string_view ref);

/// The shortest name that still names the reference `full` unambiguously in `repo`, as
/// `git rev-parse --abbrev-ref` gives it ("origin/main" for refs/remotes/origin/main, unless
/// a branch or tag of that name exists too). `refs`, when given, tells which names exist.
std::string shortUnambiguousName(git_repository* repo, const std::string& full,
                                 const RefSnapshot* refs = nullptr);

/// `url` without the user-info part (user name, password, token), the query and the fragment
/// of a URL with a scheme; scp-like addresses ("git@host:path") and plain paths unchanged.
std::string withoutCredentials(std::string_view url);

}  // namespace korvane::gitmonitor
