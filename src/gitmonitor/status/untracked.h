#pragma once
// Finds the untracked files of a working tree, leaving out what the ignore rules exclude.

#include <git2.h>

#include <string>
#include <vector>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/git/configtable.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// Every file below `workdir` (which ends in '/') that is not in the index and not ignored
/// (.gitignore files, info/exclude, the user's global excludes file), one by one through
/// untracked directories. Entries named .git are never listed nor entered; an untracked
/// directory holding a repository of its own is one path ending in '/'. Ignore rules are read
/// through `repo`, which must belong to the calling thread, and `config`, its configuration
/// snapshot (null when it could not be read). With `fold_case` (core.ignoreCase), a file whose
/// path differs from a tracked one only in the case of its letters counts as that tracked file,
/// and ignore patterns match either case.
Expected<std::vector<std::string>> findUntracked(git_repository* repo, const ConfigTable* config,
                                                 const std::string& workdir, const IndexFile& index,
                                                 bool fold_case = false);

}  // namespace korvane::gitmonitor
