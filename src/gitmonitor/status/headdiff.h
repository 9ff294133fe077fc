#pragma once
// Compares the tree of the HEAD commit with the index.

#include <git2.h>

#include <vector>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/status/pathstatus.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// The staged changes: kAdded for a path only in the index, kDeleted for one only in `head`
/// (which may be null for an unborn branch), kModified for a different id or mode. Directories
/// whose cache-tree entry is valid and equal to the HEAD tree are skipped without reading them, and
/// so are sparse-directory entries whose tree is HEAD's; a differing one is compared tree to tree.
/// Conflicted paths (entries at stages 1 to 3) are left out: they are reported apart.
Expected<std::vector<PathStatus>> diffHeadToIndex(git_repository* repo, const git_tree* head,
                                                  const IndexFile& index);

}  // namespace korvane::gitmonitor
