#pragma once
// The sparse-directory entries of a sparse index: whole directories outside a sparse checkout,
// each recorded as one tree. git takes the index apart into files again as soon as one of those
// directories is present on disk after all.

#include <git2.h>

#include <functional>
#include <string>
#include <string_view>

#include "gitmonitor/formats/indexfile.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// Whether a sparse-directory entry of `index` names a directory present below `workdir`
/// (ending in '/').
bool sparseDirectoryPresent(const std::string& workdir, const IndexFile& index);

/// Replaces every sparse-directory entry of `index` by the files of its tree, marked
/// skip-worktree and without stat data, as git expands a sparse index.
Expected<void> expandSparseDirectories(git_repository* repo, IndexFile& index);

/// Calls `visit` with the path and mode of every file in the tree `id`, its paths starting with
/// `prefix`, in index order.
Expected<void> forEachFileInTree(
    git_repository* repo, const git_oid& id, const std::string& prefix,
    const std::function<void(std::string_view path, uint32_t mode, const git_oid& id)>& visit);

}  // namespace korvane::gitmonitor
