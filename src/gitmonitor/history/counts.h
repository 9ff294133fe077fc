#pragma once
// The commit counts of an inspection, made together by one walk: the commits on either side of
// two commits (ahead/behind, what `git rev-list --left-right --count LEFT...RIGHT` means) and a
// branch's commits that no remote-tracking reference reaches (unpushed, what
// `git rev-list BRANCH --not --remotes` means), for every branch at once.

#include <git2.h>

#include <cstddef>
#include <vector>

#include "gitmonitor/history/walker.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// Counts asked for first and then made together. Every commit the walk reaches carries one bit
/// per commit it is reachable from (each tip asked about, and one for all remote-tracking
/// references together), handed from child to parents; commits leave the walk by generation, so
/// that a commit's bits are complete when it leaves and dates play no part, and the walk ends
/// once no queued commit counts for any question. The answers are exact: the sizes of the set
/// differences, whatever the commit dates say, with or without a commit-graph.
class CommitCounter {
 public:
  explicit CommitCounter(CommitSource& source) : source_(source) {}

  /// Asks for the commits reachable from `left` and not from `right` (ahead) and the reverse
  /// (behind); returns the number of the answer.
  size_t AddPair(const git_oid& left, const git_oid& right);
  /// Asks for the commits reachable from `tip` and from none of the remote tips; returns the
  /// number of the answer.
  size_t AddUnpushed(const git_oid& tip);
  /// The tips of the remote-tracking references. One that names no readable commit (after
  /// peeling an annotated tag) excludes nothing.
  void SetRemoteTips(std::vector<git_oid> tips) { remote_tips_ = std::move(tips); }

  /// Makes every count asked for. A commit that cannot be read (a tip, or an ancestor the
  /// walk needs) is the error; so is a shallow file that cannot be read.
  Expected<void> Run();

  size_t Ahead(size_t pair) const { return pairs_[pair].ahead; }
  size_t Behind(size_t pair) const { return pairs_[pair].behind; }
  size_t Unpushed(size_t i) const { return unpushed_[i].count; }

 private:
  struct PairCount {
    git_oid left, right;
    size_t ahead = 0, behind = 0;
  };
  struct UnpushedCount {
    git_oid tip;
    size_t count = 0;
  };
  class Walk;

  CommitSource& source_;
  std::vector<git_oid> remote_tips_;
  std::vector<PairCount> pairs_;
  std::vector<UnpushedCount> unpushed_;
};

}  // namespace korvane::gitmonitor
