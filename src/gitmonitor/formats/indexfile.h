#pragma once
// A read-only parser of the git index file (versions 2 to 4) with its cache-tree and untracked
// cache extensions, split indexes and sparse-directory entries. It never takes the index lock and
// never writes.

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/formats/untrackedcache.h"
#include "util/error.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {

struct IndexTime {
  uint32_t seconds = 0;
  uint32_t nanos = 0;
};

/// The mode of an entry that records the commit of a submodule.
inline constexpr uint32_t kGitlink = 0160000;
/// The mode of a sparse-directory entry of a sparse index: a whole directory outside the sparse
/// checkout, recorded as its tree (the path ends in '/').
inline constexpr uint32_t kSparseDir = 0040000;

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
  bool skipWorktree() const { return (flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0; }
  bool sparseDir() const { return mode == kSparseDir; }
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
  /// git's untracked cache (the UNTR extension) when the index holds one that reads.
  std::optional<UntrackedCache> untracked;
  bool split = false;   ///< the entries were merged from a split index and its shared index
  bool sparse = false;  ///< a sparse index: it may hold sparse-directory entries
};

/// An index file's bytes, read whole when small and mapped read-only otherwise, with its
/// modification time.
struct MappedIndex {
  util::FileMap map;             ///< a large file's mapping
  std::unique_ptr<char[]> read;  ///< a small file's bytes
  size_t read_size = 0;
  IndexTime mtime;
  std::string_view bytes() const {
    if (read) return std::string_view(read.get(), read_size);
    return map.valid() ? std::string_view(static_cast<const char*>(map.data()), map.size())
                       : std::string_view();
  }
};

/// The index file at `path` (not_found when it is missing). A file that is not regular, or
/// whose header claims more entries than its size can hold, is refused before it is mapped.
Expected<MappedIndex> mapIndexFile(const std::string& path);

/// Reads the index file at `path`; a missing file is an empty index. A split index comes back
/// as stored, its link kept for loadSharedIndex (see splitindex.h, and readFullIndex there for
/// both steps). An unknown index version and an extension git requires to be understood are
/// errors.
Expected<IndexFile> readIndexFile(const std::string& path);

/// Parses index bytes (exposed for tests); `mtime` is stored as given. Each entry is checked as
/// it is read: a known mode, and the order checkEntryOrder demands, except that a split index
/// starts with its replacing entries, which have no path (an index without a link may have
/// none of those).
Expected<IndexFile> parseIndex(std::string_view data, IndexTime mtime);

/// An error when the entries are not in strictly ascending order of path, then stage, as git
/// writes them (and as every reader of the index relies on).
Expected<void> checkEntryOrder(const IndexFile& index);

}  // namespace korvane::gitmonitor
