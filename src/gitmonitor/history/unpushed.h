#pragma once
// Counting a branch's commits that no remote has: what
// `git rev-list --count BRANCH --not --remotes` prints, in shallow clones too.

#include <git2.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "gitmonitor/history/walker.h"
#include "util/error.h"

namespace korvane::gitmonitor {

class UnpushedWalk;

/// Counts for any number of branch tips in one repository, reading commits through `source`.
/// The branches share one walk: what it learnt of the remotes' history for one branch serves
/// the next, so that many old branches cost about one walk of the history, not one each.
class UnpushedCounter {
 public:
  explicit UnpushedCounter(CommitSource& source);
  ~UnpushedCounter();
  UnpushedCounter(const UnpushedCounter&) = delete;
  UnpushedCounter& operator=(const UnpushedCounter&) = delete;

  /// The number of commits reachable from `tip` and from no reference below refs/remotes/.
  /// The remote-tracking references are read once, on the first count. A remote-tracking
  /// reference that names no readable commit excludes nothing. The walk goes by generation
  /// where the commit-graph gives one, else by date, a few steps past the point where only
  /// commits some remote has are left, so that dates going backwards do not end it early.
  Expected<size_t> Count(const git_oid& tip);

 private:
  Expected<void> readRemoteTips();
  Expected<void> startWalk();

  CommitSource& source_;
  bool tips_read_ = false;
  Expected<void> tips_result_;
  std::vector<git_oid> remote_tips_;
  std::unique_ptr<UnpushedWalk> walk_;  // made on the first count
};

/// One count in a repository of its own (for tests and benchmarks).
Expected<size_t> countUnpushed(git_repository* repo, const git_oid& tip);

}  // namespace korvane::gitmonitor
