#pragma once
// A read-only parser of the git index file (versions 2 to 4) with its cache-tree extension.
// It never takes the index lock and never writes.

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvane::gitmonitor {

struct IndexTime {
  uint32_t seconds = 0;
  uint32_t nanos = 0;
};

/// The mode of an entry that records the commit of a submodule.
inline constexpr uint32_t kGitlink = 0160000;

struct IndexEntry {
  IndexTime ctime;
  IndexTime mtime;
  uint32_t dev = 0;
  uint32_t ino = 0;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t size = 0;
  git_oid id{};
  uint16_t flags = 0;           ///< assume-valid, extended, stage and name length bits
  uint16_t flags_extended = 0;  ///< skip-worktree and intent-to-add bits (version 3 and up)
  std::string_view path;        ///< held by the index's PathStore (or, in tests, a literal)

  int stage() const { return (flags >> 12) & 3; }
};

/// One directory of the cache-tree: the tree id its entries would make, when still valid.
struct CacheTree {
  std::string name;          ///< the directory's last path component; empty for the root
  int32_t entry_count = -1;  ///< index entries below it; -1 when invalidated
  git_oid id{};
  std::vector<CacheTree> children;
};

/// Keeps the paths of an index's entries in a few large blocks instead of a string apiece. The
/// blocks never move, so the entries' views stay valid when the store or its index is moved.
class PathStore {
 public:
  /// A copy of `path` kept as long as the store (followed by a NUL byte).
  std::string_view Add(std::string_view path);
  /// Keeps `other`'s blocks too, so views into them stay valid here.
  void Adopt(PathStore&& other);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
};

struct IndexFile {
  PathStore paths;                  ///< the storage of the entries' paths
  std::vector<IndexEntry> entries;  ///< in index order (byte order of paths, then stage)
  std::optional<CacheTree> tree;
  IndexTime mtime;  ///< the index file's modification time, for the racy-entry test
  /// A split index's link extension as stored (the shared index's id, then the delete and
  /// replace bitmaps); empty once the shared entries are merged in or when there is none.
  std::string link;
  bool split = false;  ///< the entries were merged from a split index and its shared index
  /// Non-empty when the index uses something this parser does not handle (a split or sparse
  /// index, an unknown required extension); the caller should ask libgit2 instead.
  std::string unsupported;
};

/// Reads the index file at `path`; a missing file is an empty index. A split index is read
/// together with its shared index, which lies next to it.
Expected<IndexFile> readIndexFile(const std::string& path);

/// Parses index bytes (exposed for tests); `mtime` is stored as given.
Expected<IndexFile> parseIndex(std::string_view data, IndexTime mtime);

}  // namespace korvane::gitmonitor
