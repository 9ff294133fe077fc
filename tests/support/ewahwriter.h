#pragma once
// Writes EWAH bitmaps byte by byte for the decoder's and the split index's tests.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::gitmonitor {

inline void Put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s & 0xff));
}
inline void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

/// A marker word: running bit, run length in words, literal words after it.
inline uint64_t Marker(bool run_bit, uint64_t run_words, uint64_t literals) {
  return uint64_t{run_bit} | run_words << 1 | literals << 33;
}

inline std::string Bitmap(uint32_t bits, const std::vector<uint64_t>& words,
                          uint32_t marker_at = 0) {
  std::string out;
  Put32(out, bits);
  Put32(out, static_cast<uint32_t>(words.size()));
  for (uint64_t w : words) Put64(out, w);
  Put32(out, marker_at);
  return out;
}

/// A bitmap of `bits` bits with the given positions set, as literal words after one marker.
inline std::string BitmapOf(uint32_t bits, const std::vector<uint32_t>& set) {
  std::vector<uint64_t> words(1 + (bits + 63) / 64);
  words[0] = Marker(false, 0, words.size() - 1);
  for (uint32_t b : set) words[1 + b / 64] |= uint64_t{1} << (b % 64);
  return Bitmap(bits, words);
}

}  // namespace korvane::gitmonitor
