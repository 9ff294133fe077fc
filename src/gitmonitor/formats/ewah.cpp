#include "gitmonitor/formats/ewah.h"

#include <algorithm>

namespace korvane::gitmonitor {
namespace {

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

Error damaged(const std::string& what) { return Error("corrupt bitmap: " + what); }

}  // namespace

Expected<EwahBitmap> decodeEwah(std::string_view data, uint32_t max_bits, size_t& used) {
  // Layout: bit count, word count, the 64-bit words, the position of the last marker word; all
  // big-endian. A marker word holds the running bit (bit 0), the number of words that repeat it
  // (bits 1 to 32) and the number of literal words that follow the marker (bits 33 to 63).
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() < 8) return damaged("truncated header");
  EwahBitmap bitmap;
  bitmap.bit_count = be32(p);
  if (bitmap.bit_count > max_bits) return damaged("more bits than entries");
  const uint32_t word_count = be32(p + 4);
  if (word_count > (data.size() - 8) / 8 || data.size() - 8 - size_t{word_count} * 8 < 4) {
    return damaged("truncated words");
  }
  used = 8 + size_t{word_count} * 8 + 4;
  const unsigned char* words = p + 8;
  if (be32(words + size_t{word_count} * 8) >= std::max<uint32_t>(word_count, 1)) {
    return damaged("bad marker position");
  }

  uint64_t base = 0;  // the bit position of the current word
  auto add = [&](uint64_t bit) -> bool {
    if (bit >= bitmap.bit_count) return false;
    bitmap.positions.push_back(static_cast<uint32_t>(bit));
    return true;
  };
  for (uint32_t i = 0; i < word_count;) {
    const uint64_t marker = be64(words + size_t{i} * 8);
    ++i;
    const bool run_bit = marker & 1;
    const uint64_t run_words = (marker >> 1) & 0xffffffffu;
    const uint64_t literals = marker >> 33;
    if (run_bit) {
      // Only bits inside the bitmap are listed, so a long run costs no more than the bitmap.
      const uint64_t end = std::min<uint64_t>(base + run_words * 64, bitmap.bit_count);
      for (uint64_t b = base; b < end; ++b) add(b);
    }
    base += run_words * 64;
    if (literals > word_count - i) return damaged("literal words beyond the data");
    for (uint64_t k = 0; k < literals; ++k, ++i) {
      const uint64_t word = be64(words + size_t{i} * 8);
      for (int b = 0; b < 64; ++b) {
        if ((word >> b & 1) && !add(base + b)) return damaged("bit beyond the bitmap");
      }
      base += 64;
    }
  }
  return bitmap;
}

}  // namespace korvane::gitmonitor
