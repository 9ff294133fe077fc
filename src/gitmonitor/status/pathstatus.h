#pragma once
// One changed path of a working-tree status.

#include <string>

namespace korvane::gitmonitor {

/// What changed about a path on one side of the status, by the letter git prints for it.
enum class Code : char {
  kUnchanged = ' ',
  kUntracked = '?',
  kAdded = 'A',
  kDeleted = 'D',
  kModified = 'M',
  kUnmerged = 'U',  ///< one side of a conflict, as in "UU" or "DU"
  /// A submodule whose working tree holds untracked files and nothing else: shown as kModified,
  /// told apart only while an enclosing repository weighs its submodules.
  kUntrackedInSubmodule = 'u',
};

/// One changed path: the staging code (HEAD against index) and the worktree code (index against
/// disk). Untracked paths carry "??"; a directory holding a repository of its own is one
/// untracked path ending in '/'; a conflicted path carries git's two letters ("UU", "DU", ...).
struct PathStatus {
  std::string path;
  Code staging = Code::kUnchanged;
  Code worktree = Code::kUnchanged;
  friend bool operator==(const PathStatus&, const PathStatus&) = default;
};

/// The letter git prints for `code`.
inline char letterOf(Code code) { return static_cast<char>(code); }

}  // namespace korvane::gitmonitor
