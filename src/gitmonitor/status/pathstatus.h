#pragma once
// One changed path of a working-tree status.

#include <string>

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

}  // namespace korvane::gitmonitor
