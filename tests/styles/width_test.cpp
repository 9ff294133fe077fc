/*
 * Checks how many terminal cells a text takes and how it is cut into segments, the pieces that
 * count as one character or one escape sequence. The width table covers wide, combining and joined
 * characters, escapes and broken input; the segment tests check that no byte is lost and where the
 * cuts fall.
 */
#include "styles/width.h"

#include <gtest/gtest.h>

namespace korvane::styles {
namespace {

// Control characters and escapes take no cells, even an escape cut off by the end of the text,
// while an invalid byte takes one: "a", two bad bytes and "b" make 4. Several lines count as the
// widest, not the sum.
TEST(DisplayWidth, Table) {
  struct Case {
    const char* what;
    std::string text;
    int want;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "main", 4},
      {"CJK", "中文", 4},
      {"CJK mixed", "a中b", 4},
      {"fullwidth letter", "\uff21", 2},
      {"hangul syllable", "\uac00", 2},
      {"hangul jamo sequence", "\u1100\u1161\u11a8", 2},
      {"emoji presentation", "\U0001F600", 2},
      {"emoji presentation with FE0F", "\u231a\ufe0f", 2},
      {"text-default emoji", "\u2764", 1},
      {"text-default emoji with FE0F", "\u2764\ufe0f", 2},
      {"keycap", "1\ufe0f\u20e3", 2},
      {"skin tone", "\U0001F44D\U0001F3FD", 2},
      {"ZWJ family", "\U0001F468\u200d\U0001F469\u200d\U0001F467", 2},
      {"flag", "\U0001F1EB\U0001F1F7", 2},
      {"combining acute", "e\u0301", 1},
      {"two combining marks", "a\u0301\u0323b", 2},
      {"precomposed", "\u00e9", 1},
      {"arrows", "↑3 ↓1", 5},
      {"box-drawing line", "──", 2},
      {"tree marks", "  └─ ├─ *─", 10},
      {"tab is a control character", "a\tb", 2},
      {"control characters",
       "a\x01\x7f"
       "b",
       2},
      {"zero width space", "a\u200bb", 2},
      {"escape sequences", "\x1b[38;5;212mmain\x1b[0m", 4},
      {"header escapes", "\x1b[1;4;4mA\x1b[0m\x1b[4m \x1b[0m", 2},
      {"OSC hyperlink", "\x1b]8;;http://x\x1b\\link\x1b]8;;\a", 4},
      {"unfinished escape", "ab\x1b[38;5", 2},
      {"invalid UTF-8 bytes",
       "a\xff\xfe"
       "b",
       4},
      {"widest line", "ab\nabcd\nc", 4},
      {"trailing line feed", "abc\n", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.want) << c.what;
}

TEST(Segments, KeepEveryByte) {
  const std::string text = "\x1b[92mé\u0301中\x1b[0m \xff\U0001F44D\U0001F3FD!";
  std::string joined;
  for (const Segment& s : Segments(text)) joined += s.bytes;
  EXPECT_EQ(joined, text);

  auto segs = Segments("a \u00a0b\x1b[0m");
  // The five are "a", the space, the no-break space, "b" and the escape: neighbouring spaces are
  // not merged.
  ASSERT_EQ(segs.size(), 5u);
  EXPECT_FALSE(segs[0].space);
  EXPECT_TRUE(segs[1].space);
  EXPECT_TRUE(segs[2].space);  // no-break space
  EXPECT_TRUE(segs[4].escape);
  EXPECT_EQ(segs[4].width, 0);
}

// The total stays 1, as it would be without the escape in between.
TEST(Segments, EscapeSplitsNoCluster) {
  // A combining mark after an escape sequence starts its own (zero-width) cluster.
  auto segs = Segments("e\x1b[0m\u0301");
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].width, 1);
  EXPECT_EQ(segs[2].width, 0);
}

}  // namespace
}  // namespace korvane::styles
