#pragma once
// Counting the commits on either side of two commits, read straight from the object database:
// what `git rev-list --left-right --count LEFT...RIGHT` prints, in shallow clones too.

#include <git2.h>

#include <cstddef>

#include "util/error.h"

namespace korvane::gitmonitor {

/// The number of commits reachable from `left` and not from `right` (`ahead`) and the reverse
/// (`behind`). Commits listed in the repository's shallow file count as having no parents, as
/// they have none in that clone. The walk follows commit dates and goes on a few steps past the
/// point where only shared history is left, so that dates going backwards do not end it early.
Status countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                        size_t* ahead, size_t* behind);

}  // namespace korvane::gitmonitor
