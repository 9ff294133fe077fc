#pragma once
// Counting the commits on either side of two commits, read straight from the object database:
// what `git rev-list --left-right --count LEFT...RIGHT` prints, in shallow clones too.

#include <git2.h>

#include <cstddef>
#include <memory>

#include "gitmonitor/gitutil.h"
#include "util/error.h"

namespace korvane::gitmonitor {

class CommitGraph;

/// Counts for any number of pairs in one repository: the shallow file, the object database and
/// the commit-graph file are opened on the first count and shared by the later ones.
class AheadBehindCounter {
 public:
  explicit AheadBehindCounter(git_repository* repo);
  ~AheadBehindCounter();
  AheadBehindCounter(const AheadBehindCounter&) = delete;
  AheadBehindCounter& operator=(const AheadBehindCounter&) = delete;

  /// As countAheadBehind below.
  Expected<void> Count(const git_oid& left, const git_oid& right, size_t* ahead, size_t* behind);

 private:
  Expected<void> open();

  git_repository* repo_;
  bool opened_ = false;
  Expected<void> open_error_;  ///< why nothing can be counted, once opening failed
  OidSet shallow_;
  OdbPtr odb_;
  std::unique_ptr<CommitGraph> graph_;
};

/// The number of commits reachable from `left` and not from `right` (`ahead`) and the reverse
/// (`behind`). Commits listed in the repository's shallow file count as having no parents, as
/// they have none in that clone. The walk follows commit dates and goes on a few steps past the
/// point where only shared history is left, so that dates going backwards do not end it early.
Expected<void> countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                                size_t* ahead, size_t* behind);

}  // namespace korvane::gitmonitor
