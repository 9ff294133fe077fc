/*
 * Turns an index file that may be split into one that lists every entry. readFullIndex parses the
 * index and, if it carries a link, passes it to loadSharedIndex, which finds the shared file by
 * the id that opens the link, verifies and parses it, and gives its entries to mergeSplitIndex.
 * The merge applies the link's bitmaps and leaves a full list and an empty link. A failed merge
 * can leave entries already moved out, so readFullIndex returns the error instead of the index.
 */
#include "gitmonitor/formats/splitindex.h"

#include <string_view>

#include "gitmonitor/formats/ewah.h"
#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

Error badLink(const std::string& what) { return Error("corrupt split index: " + what); }

// Path first, then stage, so the conflict stages of one path stand together. When neither entry is
// before the other, they have the same path and stage.
bool before(const IndexEntry& a, const IndexEntry& b) {
  const int c = a.path.compare(b.path);
  return c != 0 ? c < 0 : a.stage() < b.stage();
}

}  // namespace

Expected<void> mergeSplitIndex(IndexFile& index, std::vector<IndexEntry> shared) {
  const std::string_view link = index.link;
  if (link.size() < kOidSize) return badLink("link too short");
  // Bitmap positions index `shared` and `deleted` with no further check below, so the decoder has
  // to keep them under this bound.
  const auto max_bits = static_cast<uint32_t>(shared.size());
  std::vector<bool> deleted(shared.size());
  std::vector<uint32_t> replaced;
  // A link of just the id is valid: nothing is deleted or replaced, and the index's own entries
  // are all additions.
  if (link.size() > kOidSize) {
    size_t used = 0;
    auto del = decodeEwah(link.substr(kOidSize), max_bits, used);
    if (!del) return del.error().Wrap("corrupt split index: delete bitmap");
    // `used` counts from the start of the piece decoded, not of the link: after a 20-byte id and a
    // 24-byte delete bitmap, the replace bitmap starts at 44.
    size_t pos = kOidSize + used;
    auto rep = decodeEwah(link.substr(pos), max_bits, used);
    if (!rep) return rep.error().Wrap("corrupt split index: replace bitmap");
    if (pos + used != link.size()) return badLink("bytes after the bitmaps");
    for (uint32_t bit : del->positions) deleted[bit] = true;
    replaced = std::move(rep->positions);
  }

  std::vector<IndexEntry>& own = index.entries;
  // This also keeps the subtraction in the reserve below from wrapping around.
  if (replaced.size() > own.size()) return badLink("more replacements than entries");
  // The k-th replaced position takes the k-th own entry: with positions 1 and 4, own[0] goes to
  // shared[1] and own[1] to shared[4].
  for (size_t k = 0; k < replaced.size(); ++k) {
    IndexEntry& target = shared[replaced[k]];
    if (deleted[replaced[k]]) return badLink("an entry both replaced and deleted");
    // A replacing entry is stored without its path: it keeps the one it replaces.
    if (!own[k].path.empty()) return badLink("a replacing entry with a path");
    own[k].path = std::move(target.path);
    target = std::move(own[k]);
  }

  std::vector<IndexEntry> merged;
  merged.reserve(shared.size() + own.size() - replaced.size());
  auto added = own.begin() + static_cast<std::ptrdiff_t>(replaced.size());
  // Both lists are walked in step. With a, c, e shared, c deleted, and b, e added, the result is
  // a, b and the added e.
  for (size_t i = 0; i < shared.size(); ++i) {
    if (deleted[i]) continue;
    while (added != own.end() && before(*added, shared[i])) merged.push_back(std::move(*added++));
    // An added entry with the same path and stage takes the shared one's place.
    if (added != own.end() && !before(shared[i], *added)) {
      merged.push_back(std::move(*added++));
      continue;
    }
    merged.push_back(std::move(shared[i]));
  }
  while (added != own.end()) merged.push_back(std::move(*added++));
  index.entries = std::move(merged);
  // `link` is a view of this string, so it is cleared only once the bitmaps have been read.
  index.link.clear();
  index.split = true;
  return {};
}

Expected<void> loadSharedIndex(const std::string& gitdir, IndexFile& index) {
  if (index.link.size() < kOidSize) return badLink("link too short");
  git_oid id;
  git_oid_fromraw(&id, reinterpret_cast<const unsigned char*>(index.link.data()));
  if (git_oid_is_zero(&id)) {
    // Nothing shared: the index file holds every entry.
    std::vector<IndexEntry> none;
    return mergeSplitIndex(index, std::move(none));
  }
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof(hex), &id);
  const std::string name = std::string("sharedindex.") + hex;
  const std::string path = gitdir + name;
  auto st = util::Stat(path);
  if (!st) {
    if (st.error().notFound()) return Error("missing shared index " + name);
    return util::OsError("stat", path, st.error().code);
  }
  if (!st->isRegular()) return Error("shared index " + name + " is not a regular file");
  auto mapped = mapIndexFile(path);
  if (!mapped) return mapped.error().Wrap("shared index " + name);
  const std::string_view data = mapped->bytes();
  // The shared index is named by the checksum at its end; anything else is not the one meant.
  if (data.size() < kOidSize ||
      data.substr(data.size() - kOidSize) != std::string_view(index.link).substr(0, kOidSize)) {
    return Error("shared index " + name + " does not match its name");
  }
  auto shared = parseIndex(data, IndexTime{});
  if (!shared) return shared.error().Wrap("shared index " + name);
  // Only one level of sharing is resolved; entries that themselves needed a merge would be
  // incomplete here.
  if (!shared->link.empty()) return Error("shared index " + name + " uses a split index");
  // Merged entries keep the shared paths after `shared` is gone, so its path store moves into
  // `index` as well.
  index.paths.Adopt(std::move(shared->paths));
  return mergeSplitIndex(index, std::move(shared->entries));
}

Expected<IndexFile> readFullIndex(const std::string& gitdir) {
  auto index = readIndexFile(gitdir + "index");
  if (!index) return index;
  // An index of its own had its order checked as it was read; a split one is checked once its
  // entries are merged into the shared index's.
  if (!index->link.empty()) {
    if (auto merged = loadSharedIndex(gitdir, *index); !merged) return merged.error();
    // The merge relies on both lists being sorted, and a replacement may bring a different stage
    // to its path, so only the result can show whether the order holds.
    if (auto ordered = checkEntryOrder(*index); !ordered) return ordered.error();
  }
  return index;
}

}  // namespace korvane::gitmonitor
