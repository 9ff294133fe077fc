#pragma once
// The working-tree status of a repository: which paths differ between the HEAD commit, the
// index and the files on disk. Read-only: the index is never refreshed or written.
//
// korvane computes it with its own reader of the index rather than libgit2's status API, which
// takes about twice as long as git on a large repository and departs from git's answers under
// several settings; the measurements are in bench/README.md ("One repository of 60,000 files").

#include <cstdint>
#include <string>
#include <vector>

#include "gitmonitor/repository/context.h"
#include "gitmonitor/status/pathstatus.h"
#include "gitmonitor/status/statusconfig.h"
#include "gitmonitor/status/untracked.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// What the status learns from the index it reads anyway.
struct IndexFacts {
  bool conflicted = false;    ///< the index holds unmerged entries
  int64_t conflicts = 0;      ///< the number of conflicted paths
  int64_t staged = 0;         ///< paths whose index entry differs from HEAD, conflicted ones too
  std::string main_language;  ///< the language with the most tracked files; empty when none
};

/// The changed paths of the working tree, as `git status --porcelain -uall --no-renames` lists
/// them with submodules counted as configured (by default only a moved commit counts, as with
/// --ignore-submodules=dirty), except that a path staged for deletion and present on disk is one
/// untracked path where git lists it twice, once deleted and once untracked. A conflicted path
/// is one entry with git's two-letter code ("UU", "AA", "DU", ...). Uses at most
/// `context.threads` threads. With `facts`, also fills it from the entries of the index.
///
/// Like git, it follows core.fileMode, core.symlinks, core.ignoreCase, core.trustCtime,
/// core.checkStat, the sparse checkout, line-ending and ident attributes, shows a path added
/// with --intent-to-add as " A" and never looks at the files of assume-unchanged entries. With
/// `untracked_stats`, tells how the directories of the search for untracked files were answered
/// (listed, or by git's untracked cache).
Expected<std::vector<PathStatus>> worktreeStatus(const ScanContext& context,
                                                 IndexFacts* facts = nullptr,
                                                 UntrackedStats* untracked_stats = nullptr);

}  // namespace korvane::gitmonitor
