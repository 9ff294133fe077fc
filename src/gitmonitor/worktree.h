#pragma once
// The working-tree status of a repository: which paths differ between the HEAD commit, the
// index and the files on disk. Read-only: the index is never refreshed or written.
//
// korvane computes it with its own reader of the index rather than libgit2's status API, which
// takes about twice as long as git on a large repository; the measurements and where the time
// goes are in bench/README.md ("One repository of 60,000 files"). libgit2 remains the fallback.

#include <optional>
#include <string>
#include <vector>

#include "gitmonitor/context.h"
#include "gitmonitor/pathstatus.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// What the status learns from the index it reads anyway.
struct IndexFacts {
  bool conflicted = false;    ///< the index holds unmerged entries
  std::string main_language;  ///< the language with the most tracked files; empty when none
};

/// The changed paths of the working tree, as `git status --porcelain -uall --no-renames
/// --ignore-submodules=dirty` lists them, except that a path staged for deletion and present on
/// disk is one untracked path where git lists it twice, once deleted and once untracked. Uses at
/// most `context.threads` threads.
/// With `facts`, also fills it from the entries of the index.
Expected<std::vector<PathStatus>> worktreeStatus(const ScanContext& context,
                                                 IndexFacts* facts = nullptr);

/// The same status computed by korvane's own reader of the index; nothing when the repository
/// uses something that reader does not handle (conflicts, a split or sparse index, case-folding
/// or mode-less file systems). Like git, it shows a path added with --intent-to-add as " A" and
/// never looks at the files of assume-unchanged or skip-worktree entries.
/// With `facts`, fills it whenever the index could be read, also when the answer is nothing.
Expected<std::optional<std::vector<PathStatus>>> fastStatus(const ScanContext& context,
                                                            IndexFacts* facts = nullptr);

/// The same status computed with libgit2's diff machinery.
Expected<std::vector<PathStatus>> libgitStatus(const ScanContext& context,
                                               IndexFacts* facts = nullptr);

}  // namespace korvane::gitmonitor
