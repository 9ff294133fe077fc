#include "gitmonitor/formats/indexfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"
#include "util/osfile.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {
namespace {

// "DIRC", the version and the entry count.
constexpr size_t kHeaderSize = 12;
// The fixed part of an entry: ten 32-bit stat and mode fields, the object id and the flags.
constexpr size_t kEntryFixedSize = 10 * 4 + kOidSize + 2;
// Cache-tree directories nested deeper than this are damage.
constexpr int kMaxCacheTreeDepth = 4096;
// An index up to this size is read whole; a larger one is mapped.
constexpr uint64_t kReadWholeSize = 256 * 1024;
// The entries reserved up front at most (40 MiB of address space, touched only as entries are
// parsed); a larger index grows the list as its entries parse, so that a count in a header
// sizes nothing the file does not hold. Half a million covers the largest working trees
// without copying the list as it grows.
constexpr size_t kMaxReservedEntries = size_t{1} << 19;
// The file types an entry's mode may name: a regular file, a symbolic link, a submodule's
// commit, or a sparse directory.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kRegularFile = 0100000;
constexpr uint32_t kSymlink = 0120000;

class Reader {
 public:
  Reader(std::string_view data, size_t end) : data_(data), end_(end) {}
  size_t pos() const { return pos_; }
  size_t left() const { return end_ - pos_; }
  bool has(size_t n) const { return pos_ <= end_ && end_ - pos_ >= n; }
  uint32_t u32() {
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    pos_ += 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  uint16_t u16() {
    const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + pos_);
    pos_ += 2;
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  void oid(git_oid* out) {
    git_oid_fromraw(out, reinterpret_cast<const unsigned char*>(data_.data() + pos_));
    pos_ += kOidSize;
  }
  /// The bytes up to the next NUL (which is consumed); false when there is none.
  bool cstring(std::string_view& out) {
    const void* nul = std::memchr(data_.data() + pos_, '\0', left());
    if (nul == nullptr) return false;
    size_t len = static_cast<const char*>(nul) - (data_.data() + pos_);
    out = std::string_view(data_.data() + pos_, len);
    pos_ += len + 1;
    return true;
  }
  /// The bytes up to `stop` (consumed); false when it does not occur.
  bool until(char stop, std::string_view& out) {
    const void* at = std::memchr(data_.data() + pos_, stop, left());
    if (at == nullptr) return false;
    size_t len = static_cast<const char*>(at) - (data_.data() + pos_);
    out = std::string_view(data_.data() + pos_, len);
    pos_ += len + 1;
    return true;
  }
  /// git's offset varint of index version 4.
  bool varint(uint64_t& out) {
    if (!has(1)) return false;
    auto c = static_cast<unsigned char>(data_[pos_++]);
    uint64_t value = c & 0x7f;
    while (c & 0x80) {
      if (!has(1) || value > (UINT64_MAX >> 8)) return false;
      c = static_cast<unsigned char>(data_[pos_++]);
      value = ((value + 1) << 7) | (c & 0x7f);
    }
    out = value;
    return true;
  }
  void skip(size_t n) { pos_ += n; }

 private:
  std::string_view data_;
  size_t end_;
  size_t pos_ = 0;
};

Error corrupt(const std::string& what) { return Error("corrupt index: " + what); }

bool knownMode(uint32_t mode) {
  const uint32_t type = mode & kTypeMask;
  return type == kRegularFile || type == kSymlink || type == kGitlink || type == kSparseDir;
}

// Why `b` may not follow `a` in an index: paths ascend, and a path is either merged (stage 0
// alone) or conflicted (stages 1 to 3, each at most once, ascending); nothing when it may.
const char* orderProblem(const IndexEntry& a, const IndexEntry& b) {
  const int c = a.path.compare(b.path);
  if (c < 0) return nullptr;
  if (c > 0) return "entries out of order";
  if (a.stage() == b.stage()) return "entry repeated";
  if (a.stage() == 0 || a.stage() > b.stage() || b.stage() == 0) return "entries out of order";
  return nullptr;
}

bool parseInt(std::string_view text, int32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = static_cast<int32_t>(negative ? -value : value);
  return true;
}

bool parseCacheTree(Reader& r, CacheTree& node, int depth) {
  std::string_view name, count, subtrees;
  if (depth > kMaxCacheTreeDepth || !r.cstring(name) || !r.until(' ', count) ||
      !r.until('\n', subtrees)) {
    return false;
  }
  int32_t children = 0;
  // Every child takes at least four bytes ("\0" "0" " " "0" "\n" minus the name), so a count
  // beyond that is damage, not a reason to allocate.
  if (!parseInt(count, node.entry_count) || !parseInt(subtrees, children) || children < 0 ||
      static_cast<size_t>(children) > r.left() / 4) {
    return false;
  }
  node.name = std::string(name);
  if (node.entry_count >= 0) {
    if (!r.has(kOidSize)) return false;
    r.oid(&node.id);
  }
  node.children.resize(static_cast<size_t>(children));
  for (CacheTree& child : node.children) {
    if (!parseCacheTree(r, child, depth + 1)) return false;
  }
  return true;
}

}  // namespace

std::string_view PathStore::Add(std::string_view path) {
  // Blocks of 64 KiB hold about 2,000 paths each; a longer path gets a block of its own size.
  constexpr size_t kBlock = size_t{64} * 1024;
  if (path.size() + 1 > left_) {
    const size_t size = std::max(kBlock, path.size() + 1);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* at = free_;
  std::copy(path.begin(), path.end(), at);
  at[path.size()] = '\0';
  free_ += path.size() + 1;
  left_ -= path.size() + 1;
  return {at, path.size()};
}

void PathStore::Adopt(PathStore&& other) {
  for (auto& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.free_ = nullptr;
  other.left_ = 0;
}

namespace {

// One entry at the reader's position; `previous` is the path before it (version 4 stores each
// path as a change of the one before).
Expected<IndexEntry> readEntry(Reader& r, uint32_t version, std::string& previous,
                               PathStore& paths) {
  const size_t start = r.pos();
  if (!r.has(kEntryFixedSize)) return corrupt("truncated entry");
  IndexEntry e;
  e.ctime.seconds = r.u32();
  e.ctime.nanos = r.u32();
  e.mtime.seconds = r.u32();
  e.mtime.nanos = r.u32();
  e.dev = r.u32();
  e.ino = r.u32();
  e.mode = r.u32();
  e.uid = r.u32();
  e.gid = r.u32();
  e.size = r.u32();
  r.oid(&e.id);
  e.flags = r.u16();
  if ((e.flags & GIT_INDEX_ENTRY_EXTENDED) && version >= 3) {
    if (!r.has(2)) return corrupt("truncated entry");
    e.flags_extended = r.u16();
  }
  std::string_view name;
  if (version == 4) {
    uint64_t strip = 0;
    if (!r.varint(strip) || strip > previous.size() || !r.cstring(name)) {
      return corrupt("bad path");
    }
    previous.resize(previous.size() - strip);
    previous.append(name);
    e.path = paths.Add(previous);
  } else {
    if (!r.cstring(name)) return corrupt("bad path");
    e.path = paths.Add(name);
    // Entries are padded with NULs to a multiple of eight bytes.
    const size_t used = r.pos() - start;
    const size_t padded = (used + 7) & ~size_t{7};
    if (!r.has(padded - used)) return corrupt("truncated entry");
    r.skip(padded - used);
  }
  if (!knownMode(e.mode)) return corrupt("entry with an unknown mode");
  return e;
}

// The extensions after the entries, up to the trailing checksum.
Expected<void> readExtensions(Reader& r, std::string_view data, IndexFile& index) {
  while (r.left() >= 8) {
    std::string_view signature(data.data() + r.pos(), 4);
    r.skip(4);
    const uint32_t size = r.u32();
    if (!r.has(size)) return corrupt("truncated extension");
    if (signature == "TREE") {
      Reader tree(data, r.pos() + size);
      tree.skip(r.pos());
      CacheTree root;
      // A damaged cache-tree only costs speed: without it every tree is compared.
      if (size > 0 && parseCacheTree(tree, root, 0)) index.tree = std::move(root);
    } else if (signature == "link") {
      if (size < kOidSize) return corrupt("truncated link extension");
      index.link.assign(data, r.pos(), size);
    } else if (signature == "UNTR") {
      // A damaged untracked cache only costs speed, as for git: every directory is listed.
      index.untracked = UntrackedCache::Parse(data.substr(r.pos(), size));
    } else if (signature == "sdir") {
      index.sparse = true;
    } else if (signature[0] < 'A' || signature[0] > 'Z') {
      // Extensions named in lower case must be understood, upper case ones may be skipped.
      return Error("index uses extension " + util::TerminalSafe(std::string(signature)) +
                   ", which is not understood");
    }
    r.skip(size);
  }
  return {};
}

}  // namespace

Expected<IndexFile> parseIndex(std::string_view data, IndexTime mtime) {
  IndexFile index;
  index.mtime = mtime;
  if (data.size() < kHeaderSize + kOidSize) return corrupt("file too short");
  // The trailing checksum is not verified: hashing the whole file costs about 47 ms on an index
  // of 60,000 entries (bench/README.md), git itself does not verify it when it reads the index
  // (only fsck does), and every length read below is checked against the data, so a damaged
  // file gives an error, never a read outside the buffer.
  Reader r(data, data.size() - kOidSize);
  if (data.compare(0, 4, "DIRC") != 0) return corrupt("bad signature");
  r.skip(4);
  const uint32_t version = r.u32();
  const uint32_t count = r.u32();
  if (version < 2 || version > 4)
    return Error("unsupported index version " + std::to_string(version));
  if (count > (data.size() - kHeaderSize - kOidSize) / kEntryFixedSize) {
    return corrupt("entry count exceeds the file size");
  }
  index.entries.reserve(std::min<size_t>(count, kMaxReservedEntries));
  // The entries are checked as they are read, so that a damaged or hostile file ends at its
  // first bad entry, not after its count of them: a known mode, and git's order. A split index
  // starts with the entries that replace shared ones, stored without a path.
  size_t unnamed = 0;
  std::string previous;
  for (uint32_t i = 0; i < count; ++i) {
    auto e = readEntry(r, version, previous, index.paths);
    if (!e) return e.error();
    if (e->path.empty()) {
      if (unnamed != index.entries.size()) return corrupt("entries out of order");
      ++unnamed;
    } else if (unnamed != index.entries.size()) {
      if (const char* problem = orderProblem(index.entries.back(), *e)) return corrupt(problem);
    }
    index.entries.push_back(std::move(*e));
  }
  if (auto extensions = readExtensions(r, data, index); !extensions) return extensions.error();
  // Entries without a path only make sense as replacements in a split index.
  if (unnamed != 0 && index.link.empty()) return corrupt("entry without a path");
  return index;
}

Expected<MappedIndex> mapIndexFile(const std::string& path) {
  // A named pipe in place of the index opens at once and is refused by its status.
  auto file = util::OpenForReading(path);
  if (!file) return util::OsError("open", path, file.error().code);
  auto st = util::StatOf(*file);
  if (!st) return util::OsError("stat", path, st.error().code);
  if (!st->isRegular()) return Error(path + ": not a regular file");
  MappedIndex mapped;
  mapped.mtime = IndexTime{static_cast<uint32_t>(st->mtime.seconds), st->mtime.nanos};
  const auto size = static_cast<uint64_t>(st->size);
  // A small index is read in one call: mapping it would take three (its header, the mapping,
  // the unmapping). Its entry count is weighed against what was read.
  if (size <= kReadWholeSize) {
    mapped.read = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
    while (mapped.read_size < size) {
      auto n = util::Read(*file, mapped.read.get() + mapped.read_size, size - mapped.read_size);
      if (!n) return util::OsError("read", path, n.error().code);
      if (*n == 0) break;  // a file that shrank holds what was read
      mapped.read_size += *n;
    }
    const std::string_view data = mapped.bytes();
    if (data.size() >= kHeaderSize + kOidSize && data.compare(0, 4, "DIRC") == 0) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 8;
      const uint64_t count =
          uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
      if (count > (data.size() - kHeaderSize - kOidSize) / kEntryFixedSize) {
        return corrupt("entry count exceeds the file size");
      }
    }
    return mapped;
  }
  // The entry count comes first and is weighed against the file's size before the file is
  // mapped: every entry takes at least kEntryFixedSize bytes.
  if (size >= kHeaderSize + kOidSize) {
    unsigned char header[kHeaderSize];
    size_t got = 0;
    while (got < sizeof header) {
      auto n = util::ReadAt(*file, header + got, sizeof header - got, static_cast<int64_t>(got));
      if (!n) return util::OsError("read", path, n.error().code);
      if (*n == 0) return corrupt("file too short");
      got += *n;
    }
    const unsigned char* p = header + 8;
    const uint64_t count = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
    if (std::memcmp(header, "DIRC", 4) == 0 &&
        count > (size - kHeaderSize - kOidSize) / kEntryFixedSize) {
      return corrupt("entry count exceeds the file size");
    }
  }
  if (size > SIZE_MAX) return Error(path + ": file too large to map");
  // Mapped, not read: parsing touches only the pages up to the first damage, and the pages of
  // a healthy index only once.
  if (size > 0) {
    mapped.map = util::FileMap(*file, static_cast<size_t>(size));
    if (!mapped.map.valid()) return Error(path + ": file too large to map");
  }
  return mapped;
}

Expected<IndexFile> readIndexFile(const std::string& path) {
  auto mapped = mapIndexFile(path);
  if (!mapped) {
    if (mapped.error().not_found) return IndexFile{};
    return mapped.error();
  }
  return parseIndex(mapped->bytes(), mapped->mtime);
}

Expected<void> checkEntryOrder(const IndexFile& index) {
  const std::vector<IndexEntry>& entries = index.entries;
  for (size_t i = 1; i < entries.size(); ++i) {
    if (const char* problem = orderProblem(entries[i - 1], entries[i])) return corrupt(problem);
  }
  return {};
}

}  // namespace korvane::gitmonitor
