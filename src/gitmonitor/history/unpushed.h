#pragma once
// Counting a branch's commits that no remote has: the commits reachable from the branch and
// from no remote-tracking reference, what `git rev-list --count BRANCH --not --remotes` means,
// in shallow clones too.

#include <git2.h>

#include <cstddef>
#include <vector>

#include "gitmonitor/history/walker.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// The commits that the references below refs/remotes/ name, in listing order; a symbolic one
/// that resolves to nothing is left out.
Expected<std::vector<git_oid>> readRemoteTips(git_repository* repo,
                                              const RefSnapshot* refs = nullptr);

/// Counts for any number of branch tips in one repository, reading commits through `source`
/// (counts of many branches together are made by CommitCounter).
class UnpushedCounter {
 public:
  explicit UnpushedCounter(CommitSource& source) : source_(source) {}

  /// The tips of the remote-tracking references, read once.
  Expected<const std::vector<git_oid>*> RemoteTips();

  /// The number of commits reachable from `tip` and from no reference below refs/remotes/,
  /// exactly, whatever the commit dates say (see CommitCounter). A remote-tracking reference
  /// that names no readable commit excludes nothing.
  Expected<size_t> Count(const git_oid& tip);

 private:
  CommitSource& source_;
  bool tips_read_ = false;
  Expected<void> tips_result_;
  std::vector<git_oid> remote_tips_;
};

}  // namespace korvane::gitmonitor
