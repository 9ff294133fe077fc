#pragma once
// The working-tree status of a repository: which paths differ between the HEAD commit, the
// index and the files on disk. Read-only: the index is never refreshed or written.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace korvane::gitmonitor {

/// One changed path: the staging code (HEAD against index) and the worktree code (index against
/// disk), each ' ', '?', 'A', 'D' or 'M'. Untracked paths carry "??"; a directory holding a
/// repository of its own is one untracked path ending in '/'.
struct PathStatus {
  std::string path;
  char staging = ' ';
  char worktree = ' ';
  friend bool operator==(const PathStatus&, const PathStatus&) = default;
};

/// The changed paths of the working tree, as `git status --porcelain -uall --no-renames
/// --ignore-submodules=dirty` lists them, except that a path staged for deletion and present on
/// disk is one untracked path where git lists it twice, once deleted and once untracked.
Expected<std::vector<PathStatus>> worktreeStatus(git_repository* repo);

/// The same status computed by korvane's own reader of the index; nothing when the repository
/// uses something that reader does not handle (conflicts, a split or sparse index, case-folding
/// or mode-less file systems). Like git, it shows a path added with --intent-to-add as " A" and
/// never looks at the files of assume-unchanged or skip-worktree entries.
Expected<std::optional<std::vector<PathStatus>>> fastStatus(git_repository* repo);

/// The same status computed with libgit2's diff machinery.
Expected<std::vector<PathStatus>> libgitStatus(git_repository* repo);

}  // namespace korvane::gitmonitor
