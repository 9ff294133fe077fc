// Fuzz target for the split index: its EWAH bitmaps and the merge with the shared index.
//
// An input that starts with "DIRC" is a split index followed by its shared index (the second
// "DIRC" starts it), as `cat .git/index .git/sharedindex.<id>` gives. Both are parsed; when the
// first has a link, its bitmaps are decoded on their own and then the two indexes merged. A
// merge either fails or gives every shared entry not deleted and every own entry not used as a
// replacement, no more, with readable paths, and checkEntryOrder judges the merged order exactly.
//
// Any other input is one EWAH bitmap: a decoded bitmap lists ascending positions inside its
// length, takes no more bytes than it has, and written again plainly decodes to the same bits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gitmonitor/formats/ewah.h"
#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/formats/splitindex.h"
#include "indexcheck.h"
#include "support/ewahwriter.h"

namespace gm = korvane::gitmonitor;
using korvane::fuzz::Fail;

namespace {

// Enough bits for any index the fuzzer makes; a longer bitmap is refused as damage.
constexpr uint32_t kMaxBits = 1 << 16;

// Decodes the bitmap at the start of `data`; checks it as described above.
korvane::Expected<gm::EwahBitmap> decodeChecked(std::string_view data, uint32_t max_bits,
                                                size_t& used) {
  used = SIZE_MAX;
  auto bitmap = gm::decodeEwah(data, max_bits, used);
  if (!bitmap) return bitmap;
  if (used > data.size()) Fail("bitmap used more bytes than it has");
  if (bitmap->bit_count > max_bits) Fail("bitmap longer than allowed");
  for (size_t i = 0; i < bitmap->positions.size(); ++i) {
    if (bitmap->positions[i] >= bitmap->bit_count) Fail("position beyond the bitmap");
    if (i > 0 && bitmap->positions[i] <= bitmap->positions[i - 1]) Fail("positions not ascending");
  }
  const std::string again = gm::BitmapOf(bitmap->bit_count, bitmap->positions);
  size_t again_used = 0;
  auto reread = gm::decodeEwah(again, max_bits, again_used);
  if (!reread || reread->positions != bitmap->positions || again_used != again.size()) {
    Fail("bitmap written again decodes differently");
  }
  return bitmap;
}

void checkMerge(std::string_view split_bytes, std::string_view shared_bytes) {
  auto index = gm::parseIndex(split_bytes, gm::IndexTime{});
  if (!index || index->link.size() < 20) return;
  auto shared = gm::parseIndex(shared_bytes, gm::IndexTime{});
  // A shared index that is itself split is refused before any merge.
  if (!shared || !shared->link.empty()) return;

  // The bitmaps on their own, for the counts the merge must give.
  const std::string_view link = index->link;
  size_t deleted = 0, replaced = 0;
  if (link.size() > 20) {
    const auto max_bits = static_cast<uint32_t>(shared->entries.size());
    size_t used = 0;
    auto del = decodeChecked(link.substr(20), max_bits, used);
    if (!del) return;
    auto rep = decodeChecked(link.substr(20 + used), max_bits, used);
    if (!rep) return;
    deleted = del->positions.size();
    replaced = rep->positions.size();
  }
  const size_t own = index->entries.size();
  const size_t kept = shared->entries.size() - deleted;

  index->paths.Adopt(std::move(shared->paths));
  if (!gm::mergeSplitIndex(*index, std::move(shared->entries))) return;
  if (!index->split || !index->link.empty()) Fail("merged index still marked as unmerged");
  // An added entry may take the place of a shared one with the same path and stage.
  const size_t most = kept + (own - replaced);
  if (index->entries.size() > most || index->entries.size() < std::max(kept, own - replaced)) {
    Fail("merged entry count does not follow from the bitmaps");
  }
  korvane::fuzz::CheckIndex(*index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.substr(0, 4) == "DIRC") {
    const size_t second = bytes.find("DIRC", 4);
    if (second == std::string_view::npos) return 0;
    checkMerge(bytes.substr(0, second), bytes.substr(second));
    return 0;
  }
  size_t used = 0;
  (void)decodeChecked(bytes, kMaxBits, used);
  return 0;
}
