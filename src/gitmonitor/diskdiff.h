#pragma once
// Compares index entries with the files on disk, the way git decides a file is unchanged: equal
// stat data and not racy means unchanged; otherwise the file's content is hashed.

#include <git2.h>

#include <string>
#include <vector>

#include "gitmonitor/indexfile.h"

namespace korvane::gitmonitor {

/// The worktree code of every index entry (' ', 'A' for an intent-to-add path, 'D' or 'M'), in
/// index order, comparing with the files below `workdir` (which ends in '/'). With `threads` > 1
/// the entries are shared out among that many new threads, each opening its own handle on `workdir`
/// when it has to hash a file; otherwise everything runs on the calling thread with `repo`. A
/// submodule is modified only when the commit checked out in it differs from the recorded one.
std::vector<char> compareWithDisk(git_repository* repo, const std::string& workdir,
                                  const IndexFile& index, unsigned threads);

}  // namespace korvane::gitmonitor
