/*
 * Checks that decodeEwah turns a compressed bitmap into the ascending list of its set positions,
 * tells how many bytes it took, and answers damage with an error. The input is built word by word
 * with the helpers of ewahwriter.h: a marker gives a bit value, the number of 64-bit words filled
 * with it and the number of literal words that follow.
 */
#include "gitmonitor/formats/ewah.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ewahwriter.h"

namespace korvane::gitmonitor {
namespace {

/// The positions lo..hi-1 followed by `more`.
std::vector<uint32_t> Span(uint32_t lo, uint32_t hi, std::vector<uint32_t> more = {}) {
  std::vector<uint32_t> out;
  for (uint32_t i = lo; i < hi; ++i) out.push_back(i);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

TEST(EwahTest, DecodesRunsAndLiterals) {
  struct Case {
    const char* name;
    uint32_t bits;
    std::vector<uint64_t> words;
    std::vector<uint32_t> want;
  };
  // Literal bits count from the lowest. In "zeros then a literal" two zero words skip 128
  // positions, so bit 2 is position 130. In "two markers" bit 63 of the first literal, the run 64
  // to 127 and bit 0 of the last literal (128) join into 63 to 128.
  const Case cases[] = {
      {"empty", 0, {0}, {}},
      {"one literal", 6, {Marker(false, 0, 1), 0b101001}, {0, 3, 5}},
      {"zeros then a literal", 131, {Marker(false, 2, 1), uint64_t{1} << 2}, {130}},
      {"run of ones clipped to the length", 70, {Marker(true, 2, 0)}, Span(0, 70)},
      {"two markers",
       200,
       {Marker(false, 0, 1), uint64_t{1} << 63, Marker(true, 1, 1), 1},
       Span(63, 129)},
  };
  for (const Case& c : cases) {
    std::string data = Bitmap(c.bits, c.words);
    size_t used = 0;
    auto got = decodeEwah(data, 1000, used);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message;
    EXPECT_EQ(got->positions, c.want) << c.name;
    EXPECT_EQ(got->bit_count, c.bits) << c.name;
    EXPECT_EQ(used, data.size()) << c.name;
  }
}

TEST(EwahTest, StopsAtItsOwnEnd) {
  std::string data = Bitmap(6, {Marker(false, 0, 1), 1}) + "rest";
  size_t used = 0;
  auto got = decodeEwah(data, 10, used);
  ASSERT_TRUE(got.ok());
  // A caller goes on reading at `used`, as with the two adjoining bitmaps of a split index, so the
  // four bytes of "rest" must not be counted.
  EXPECT_EQ(used, data.size() - 4);
}

TEST(EwahTest, DamageIsAnErrorNotAnAllocation) {
  std::string huge_count;
  Put32(huge_count, 10);
  Put32(huge_count, 0xffffffffu);  // four billion words promised, none there
  Put32(huge_count, 0);
  struct Case {
    const char* name;
    std::string data;
    uint32_t max_bits;
  };
  // Each row breaks one rule. The cut at 24 keeps the 8 header bytes and two 8-byte words but
  // drops the closing marker position; `1 << 5` sets position 5 in a bitmap of 3 bits.
  const Case cases[] = {
      {"short header", std::string("\0\0\0", 3), 100},
      {"word count beyond the data", huge_count, 100},
      {"no marker position", Bitmap(6, {Marker(false, 0, 1), 1}).substr(0, 24), 100},
      {"literals beyond the words", Bitmap(6, {Marker(false, 0, 5), 1}), 100},
      {"bit beyond the length", Bitmap(3, {Marker(false, 0, 1), 1 << 5}), 100},
      {"longer than allowed", Bitmap(0xffffffffu, {Marker(true, 0xffffffffu, 0)}), 100},
      {"marker position outside", Bitmap(6, {Marker(false, 0, 1), 1}, 9), 100},
  };
  for (const Case& c : cases) {
    size_t used = 0;
    auto got = decodeEwah(c.data, c.max_bits, used);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message.rfind("corrupt bitmap: ", 0), 0u) << got.error().message;
  }
}

}  // namespace
}  // namespace korvane::gitmonitor
