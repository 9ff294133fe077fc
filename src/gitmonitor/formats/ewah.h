#pragma once
// A decoder of git's EWAH-compressed bitmaps, as the split index stores its delete and replace
// bitmaps.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvane::gitmonitor {

/// One decoded bitmap: the positions of its set bits in ascending order.
struct EwahBitmap {
  uint32_t bit_count = 0;           ///< the length of the uncompressed bitmap in bits
  std::vector<uint32_t> positions;  ///< set bits, ascending, each below `bit_count`
};

/// Decodes the bitmap at the start of `data` and stores the bytes it took in `used`. A bitmap
/// longer than `max_bits` is damage; every length is checked against the data before anything
/// is allocated.
Expected<EwahBitmap> decodeEwah(std::string_view data, uint32_t max_bits, size_t& used);

}  // namespace korvane::gitmonitor
