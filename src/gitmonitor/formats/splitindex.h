#pragma once
// The split index: an index file that holds only the changes made on top of a shared index
// file (`sharedindex.<id>` in the git directory), named by its `link` extension.

#include <string>
#include <vector>

#include "gitmonitor/formats/indexfile.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// The index of the git directory `gitdir` (ending in '/') with every entry: a split index
/// merged with its shared index, and the entries checked to be in git's order.
Expected<IndexFile> readFullIndex(const std::string& gitdir);

/// Replaces the entries of a split `index` by the complete list: the shared index named by its
/// link, read from `gitdir`, with the link's bitmaps applied. A shared index that is missing or
/// damaged is an error.
Expected<void> loadSharedIndex(const std::string& gitdir, IndexFile& index);

/// The merge itself: entries of `shared` marked in the delete bitmap go, those marked in the
/// replace bitmap take, in order, the split index's first entries (keeping the shared path),
/// and the split index's remaining entries are added in sorted order.
Expected<void> mergeSplitIndex(IndexFile& index, std::vector<IndexEntry> shared);

}  // namespace korvane::gitmonitor
