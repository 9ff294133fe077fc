#pragma once
// Counting the commits on either side of two commits: what
// `git rev-list --left-right --count LEFT...RIGHT` prints, in shallow clones too.

#include <git2.h>

#include <cstddef>

#include "gitmonitor/history/walker.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// Counts for any number of pairs in one repository, reading commits through `source`.
class AheadBehindCounter {
 public:
  explicit AheadBehindCounter(CommitSource& source) : source_(source) {}

  /// The number of commits reachable from `left` and not from `right` (`ahead`) and the
  /// reverse (`behind`), exactly (see CommitCounter). Commits listed in the repository's
  /// shallow file count as having no parents, as they have none in that clone.
  Expected<void> Count(const git_oid& left, const git_oid& right, size_t* ahead, size_t* behind);

 private:
  CommitSource& source_;
};

/// One count in a repository of its own (for tests and benchmarks).
Expected<void> countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                                size_t* ahead, size_t* behind);

}  // namespace korvane::gitmonitor
