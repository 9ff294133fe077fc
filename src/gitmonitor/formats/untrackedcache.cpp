#include "gitmonitor/formats/untrackedcache.h"

#include <algorithm>
#include <cstring>

#include "gitmonitor/formats/ewah.h"

namespace korvane::gitmonitor {
namespace {

// The stat data of an index entry: nine 32-bit fields.
constexpr size_t kStatSize = 9 * 4;
constexpr size_t kHashSize = GIT_OID_RAWSZ;
// After the environment strings: the stat data of info/exclude and of the excludes file, the
// flags, then the ids of both files.
constexpr size_t kFlagsOffset = 2 * kStatSize;
constexpr size_t kInfoExcludeIdOffset = kFlagsOffset + 4;
constexpr size_t kExcludesFileIdOffset = kInfoExcludeIdOffset + kHashSize;
constexpr size_t kExcludePerDirOffset = kExcludesFileIdOffset + kHashSize;
// A directory takes at least three bytes: two counts and the NUL ending its name.
constexpr size_t kMinDirSize = 3;

uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

// git's varint (as in version 4 of the index); false when it runs past the data or past 32
// bits, which no count of the cache needs.
bool varint(std::string_view& rest, uint32_t& out) {
  if (rest.empty()) return false;
  auto c = static_cast<unsigned char>(rest[0]);
  rest.remove_prefix(1);
  uint64_t value = c & 0x7f;
  while (c & 0x80) {
    if (rest.empty() || value > (UINT32_MAX >> 7)) return false;
    c = static_cast<unsigned char>(rest[0]);
    rest.remove_prefix(1);
    value = ((value + 1) << 7) | (c & 0x7f);
  }
  if (value > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// The bytes up to the next NUL, which is consumed too.
bool cstring(std::string_view& rest, std::string_view& out) {
  const size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return false;
  out = rest.substr(0, nul);
  rest.remove_prefix(nul + 1);
  return true;
}

CachedStat statAt(const char* p) {
  CachedStat st;
  st.ctime_seconds = be32(p);
  st.ctime_nanos = be32(p + 4);
  st.mtime_seconds = be32(p + 8);
  st.mtime_nanos = be32(p + 12);
  st.dev = be32(p + 16);
  st.ino = be32(p + 20);
  st.uid = be32(p + 24);
  st.gid = be32(p + 28);
  st.size = be32(p + 32);
  return st;
}

void oidAt(const char* p, git_oid* out) {
  git_oid_fromraw(out, reinterpret_cast<const unsigned char*>(p));
}

}  // namespace

std::optional<UntrackedCache> UntrackedCache::Parse(std::string_view data) {
  UntrackedCache cache;
  cache.data_.assign(data.begin(), data.end());
  std::string_view rest(cache.data_.data(), cache.data_.size());
  // The extension ends in a NUL that guards the last name.
  if (rest.size() <= 1 || rest.back() != '\0') return std::nullopt;
  rest.remove_suffix(1);

  uint32_t ident_size = 0;
  if (!varint(rest, ident_size) || ident_size > rest.size()) return std::nullopt;
  // Older versions of git kept several NUL-ended strings here; the first one counts.
  const std::string_view idents = rest.substr(0, ident_size);
  cache.ident_ = idents.substr(0, idents.find('\0'));
  rest.remove_prefix(ident_size);

  if (rest.size() < kExcludePerDirOffset + 1) return std::nullopt;
  cache.dir_flags_ = be32(rest.data() + kFlagsOffset);
  oidAt(rest.data() + kInfoExcludeIdOffset, &cache.info_exclude_id_);
  oidAt(rest.data() + kExcludesFileIdOffset, &cache.excludes_file_id_);
  rest.remove_prefix(kExcludePerDirOffset);
  if (!cstring(rest, cache.exclude_per_dir_)) return std::nullopt;
  if (rest.empty()) return cache;  // made, but no directory listed yet

  uint32_t count = 0;
  if (!varint(rest, count)) return std::nullopt;
  if (count == 0) {
    if (!rest.empty()) return std::nullopt;
    return cache;
  }
  if (count > rest.size() / kMinDirSize || !cache.parseDirs(rest, count)) return std::nullopt;

  // Which directories are valid, which were only checked, which have an ignore file's id; then
  // the stat data of the valid ones and the ids, both in the order of the directories.
  EwahBitmap bits[3];
  for (EwahBitmap& bitmap : bits) {
    size_t used = 0;
    auto decoded = decodeEwah(rest, count, used);
    if (!decoded) return std::nullopt;
    bitmap = std::move(*decoded);
    rest.remove_prefix(used);
  }
  const auto& [valid, check_only, has_id] = bits;
  if (rest.size() < valid.positions.size() * kStatSize) return std::nullopt;
  for (uint32_t at : valid.positions) {
    cache.dirs_[at].valid = true;
    cache.dirs_[at].stat = statAt(rest.data());
    rest.remove_prefix(kStatSize);
  }
  for (uint32_t at : check_only.positions) cache.dirs_[at].check_only = true;
  if (rest.size() != has_id.positions.size() * kHashSize) return std::nullopt;
  for (uint32_t at : has_id.positions) {
    cache.dirs_[at].has_exclude_id = true;
    oidAt(rest.data(), &cache.dirs_[at].exclude_id);
    rest.remove_prefix(kHashSize);
  }
  return cache;
}

// The directories come depth first: a directory, its untracked names, then each of its
// subdirectories with everything below it. A stack of the directories still waiting for
// children keeps a deep tree off the call stack.
bool UntrackedCache::parseDirs(std::string_view& rest, uint32_t count) {
  dirs_.reserve(count);
  const auto readOne = [&](uint32_t& index) {
    UntrackedDir dir;
    uint32_t files = 0;
    if (dirs_.size() >= count || !varint(rest, files) || files > rest.size() ||
        !varint(rest, dir.dirs_count) || dir.dirs_count > count - dirs_.size() - 1 ||
        !cstring(rest, dir.name)) {
      return false;
    }
    dir.files_begin = static_cast<uint32_t>(files_.size());
    dir.files_count = files;
    for (uint32_t i = 0; i < files; ++i) {
      std::string_view name;
      if (!cstring(rest, name)) return false;
      files_.push_back(name);
    }
    dir.dirs_begin = static_cast<uint32_t>(children_.size());
    children_.resize(children_.size() + dir.dirs_count);
    index = static_cast<uint32_t>(dirs_.size());
    dirs_.push_back(dir);
    return true;
  };
  struct Pending {
    uint32_t dir;
    uint32_t next = 0;  // its children read so far
  };
  std::vector<Pending> stack;
  uint32_t root = 0;
  if (!readOne(root)) return false;
  stack.push_back({root});
  while (!stack.empty()) {
    Pending& top = stack.back();
    const UntrackedDir& parent = dirs_[top.dir];
    if (top.next == parent.dirs_count) {
      stack.pop_back();
      continue;
    }
    const uint32_t slot = parent.dirs_begin + top.next++;
    uint32_t child = 0;
    if (!readOne(child)) return false;
    children_[slot] = child;
    stack.push_back({child});
  }
  return dirs_.size() == count;
}

std::span<const std::string_view> UntrackedCache::files(const UntrackedDir& dir) const {
  return std::span<const std::string_view>(files_).subspan(dir.files_begin, dir.files_count);
}

std::span<const uint32_t> UntrackedCache::children(const UntrackedDir& dir) const {
  return std::span<const uint32_t>(children_).subspan(dir.dirs_begin, dir.dirs_count);
}

const UntrackedDir* UntrackedCache::child(const UntrackedDir& dir, std::string_view name) const {
  // git keeps a directory's children sorted by name; a cache that does not cannot make a wrong
  // child found, only a child missed, and a missed child is listed anew.
  const auto kids = children(dir);
  const auto it = std::lower_bound(kids.begin(), kids.end(), name,
                                   [&](uint32_t at, auto key) { return dirs_[at].name < key; });
  if (it == kids.end() || dirs_[*it].name != name) return nullptr;
  return &dirs_[*it];
}

}  // namespace korvane::gitmonitor
