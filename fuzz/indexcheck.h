#pragma once
// Checks shared by the fuzz targets that read index files: what any parsed index must satisfy,
// whatever bytes it came from.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gitmonitor/formats/indexfile.h"

namespace korvane::fuzz {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

/// Whether `b` may follow `a` in an index: paths ascending, and one path either merged (stage
/// 0 alone) or conflicted (stages 1 to 3 ascending).
inline bool MayFollow(const gitmonitor::IndexEntry& a, const gitmonitor::IndexEntry& b) {
  const int c = a.path.compare(b.path);
  return c < 0 || (c == 0 && a.stage() > 0 && a.stage() < b.stage());
}

inline size_t CountTrees(const gitmonitor::CacheTree& tree, int depth) {
  if (depth > 4097) Fail("cache-tree deeper than the parser allows");
  if (tree.name.find('\0') != std::string::npos) Fail("cache-tree name holds a NUL");
  size_t n = 1;
  for (const gitmonitor::CacheTree& child : tree.children) n += CountTrees(child, depth + 1);
  return n;
}

/// Reads every path (so that AddressSanitizer sees a view into freed or foreign memory), checks
/// that each one ends where its stored NUL is, and that checkEntryOrder accepts exactly the
/// indexes whose entries are in order.
inline void CheckIndex(const gitmonitor::IndexFile& index) {
  for (const gitmonitor::IndexEntry& e : index.entries) {
    if (e.path.find('\0') != std::string_view::npos) Fail("path holds a NUL");
    if (e.path.data()[e.path.size()] != '\0') Fail("path is not followed by its NUL");
  }
  if (index.tree) (void)CountTrees(*index.tree, 0);
  bool ordered = true;
  for (size_t i = 1; i < index.entries.size(); ++i) {
    ordered = ordered && MayFollow(index.entries[i - 1], index.entries[i]);
  }
  const bool accepted = static_cast<bool>(gitmonitor::checkEntryOrder(index));
  if (accepted != ordered)
    Fail(ordered ? "entries in order refused" : "entries out of order accepted");
}

}  // namespace korvane::fuzz
