#pragma once
// Finds the untracked files of a working tree, leaving out what the ignore rules exclude.

#include <git2.h>

#include <cstddef>
#include <string>
#include <vector>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/git/configtable.h"
#include "gitmonitor/status/patternfiles.h"
#include "gitmonitor/status/statusconfig.h"
#include "util/error.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {

/// How the directories of a search were answered.
struct UntrackedStats {
  size_t listed = 0;          ///< directories read from the disk
  size_t cached = 0;          ///< directories answered by git's untracked cache
  bool cache_usable = false;  ///< the index's untracked cache fit this search
  /// Every directory walked into, without a trailing '/' (the top is ""): a directory and no
  /// link when it was read, below directories that were too.
  std::vector<std::string> dirs;
};

/// Every file below `top`, the working tree opened with its path ending in '/', that is not in
/// the index and not ignored
/// (.gitignore files, info/exclude, the user's global excludes file), one by one through
/// untracked directories. Entries named .git are never listed nor entered; an untracked
/// directory holding a repository of its own is one path ending in '/'. `common_dir` is the
/// common git directory (ending in '/'), whose info/exclude holds rules; `config` is the
/// repository's configuration (null when it could not be read).
/// Under core.ignoreCase (`settings`), a file whose path differs from a tracked one only in the
/// case of its letters counts as that tracked file, and ignore patterns match either case.
///
/// git's untracked cache in the index answers for a directory whose stat data and .gitignore
/// are as the cache recorded them, when the cache was made by a search like this one (every
/// untracked file listed), in this working tree, with info/exclude and the excludes file as
/// they are; any other directory is listed. The cache is never written. The user's excludes
/// file is read once in the run `run` (OpenShared::run; 0: every time). `info_exclude`, when
/// given, is info/exclude as already read.
Expected<std::vector<std::string>> findUntracked(const std::string& common_dir,
                                                 const ConfigTable* config,
                                                 const util::BaseDir& top, const IndexFile& index,
                                                 const StatusConfig& settings,
                                                 UntrackedStats* stats = nullptr, uint64_t run = 0,
                                                 const PatternFile* info_exclude = nullptr);

}  // namespace korvane::gitmonitor
