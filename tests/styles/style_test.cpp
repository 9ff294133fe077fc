/*
 * Pins down what Style::Render writes: the escape sequences for each profile, their parameter
 * order, the padding to a column width and the breaking of lines that are too wide. Most tests
 * compare whole strings byte for byte, so a change in the order of parameters or the place of a
 * reset shows up. The last test renders generated texts instead and checks two properties, that
 * the characters survive and that the lines are equally wide, using Segments, SplitLines and
 * DisplayWidth to take the output apart.
 */
#include "styles/style.h"

#include <gtest/gtest.h>

#include "styles/styles.h"

namespace korvane::styles {
namespace {

// For tests whose expected text is the same under all four profiles.
constexpr Profile kAll[] = {Profile::FullColor, Profile::Color256, Profile::Color16,
                            Profile::Plain};

// One string serves both full colour and 256 colours, since these styles use palette numbers; only
// 16 colours needs a nearby basic code, such as 93 for 214. CleanStyle is the same in all three
// because a low palette number is already written as a basic code: 10 becomes 92, that is 90 + 10
// - 8.
TEST(Style, ColourSequencesPerProfile) {
  struct Case {
    const Style* style;
    const char* full;
    const char* basic;
  } cases[] = {
      {&CleanStyle, "\x1b[92mx\x1b[0m", "\x1b[92mx\x1b[0m"},
      {&DirtyStyle, "\x1b[38;5;214mx\x1b[0m", "\x1b[93mx\x1b[0m"},
      {&AheadStyle, "\x1b[38;5;39mx\x1b[0m", "\x1b[94mx\x1b[0m"},
      {&ErrorStyle, "\x1b[38;5;196mx\x1b[0m", "\x1b[91mx\x1b[0m"},
      {&MutedStyle, "\x1b[38;5;242mx\x1b[0m", "\x1b[90mx\x1b[0m"},
      {&BranchStyle, "\x1b[38;5;212mx\x1b[0m", "\x1b[95mx\x1b[0m"},
      {&PathStyle, "\x1b[38;5;240mx\x1b[0m", "\x1b[90mx\x1b[0m"},
      {&RemoteStyle, "\x1b[38;5;86mx\x1b[0m", "\x1b[96mx\x1b[0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.style->Render("x", Profile::FullColor), c.full);
    EXPECT_EQ(c.style->Render("x", Profile::Color256), c.full);
    EXPECT_EQ(c.style->Render("x", Profile::Color16), c.basic);
    EXPECT_EQ(c.style->Render("x", Profile::Plain), "x");
  }
}

TEST(Style, ParameterOrder) {
  // Empty text with bold or underline yields nothing at all, whereas a style with only a
  // foreground still writes its sequence and the reset, as the last check shows.
  EXPECT_EQ(Style().Bold().Underline().Foreground(196).Render("", Profile::Color256), "");
  EXPECT_EQ(Style().Bold().Foreground(39).Render("x", Profile::Color256),
            "\x1b[1;38;5;39mx\x1b[0m");
  EXPECT_EQ(Style().Bold().Render("x", Profile::Color16), "\x1b[1mx\x1b[0m");
  // Underline puts a 4 before the colour and another after it. The header's 1;4;4 is the same
  // pattern without a colour in between.
  EXPECT_EQ(Style().Bold().Underline().Foreground(39).Render("x", Profile::Color256),
            "\x1b[1;4;38;5;39;4mx\x1b[0m");
  EXPECT_EQ(Style().Foreground(10).Render("", Profile::Color256), "\x1b[92m\x1b[0m");
}

TEST(Style, HeaderStylesEachCharacter) {
  // The space is underlined but not bold, so it carries a single 4.
  const std::string want = "\x1b[1;4;4mA\x1b[0m\x1b[4m \x1b[0m\x1b[1;4;4mB\x1b[0m";
  for (Profile p : {Profile::FullColor, Profile::Color256, Profile::Color16}) {
    EXPECT_EQ(HeaderStyle.Render("A B", p), want);
  }
  EXPECT_EQ(HeaderStyle.Render("A B", Profile::Plain), "A B");
  // A character with a combining mark stays one piece; so does a wide character.
  EXPECT_EQ(HeaderStyle.Render("e\u0301中", Profile::Color256),
            "\x1b[1;4;4me\u0301\x1b[0m\x1b[1;4;4m中\x1b[0m");
}

TEST(Style, ColumnWidthAndPadding) {
  // The width includes the padding: "main" takes 4 cells and gets 4 spaces, and "mainli" fills the
  // 6 cells left for text and gets just the 2 of padding.
  const Style column = Style().PaddingRight(2).Width(8);
  for (Profile p : kAll) {
    EXPECT_EQ(column.Render("main", p), "main    ");
    EXPECT_EQ(column.Render("mainli", p), "mainli  ");
    EXPECT_EQ(column.Render("", p), "        ");
  }
  // Text that already holds escapes is measured by its visible cells, 4 here, and the plain
  // profile leaves those escapes in place.
  const std::string coloured = "\x1b[38;5;212mmain\x1b[0m";
  EXPECT_EQ(column.Render(coloured, Profile::Color256), coloured + "    ");
  EXPECT_EQ(column.Render(coloured, Profile::Plain), coloured + "    ");
  EXPECT_EQ(column.Render("中文", Profile::Plain), "中文    ");
  EXPECT_EQ(Style().PaddingRight(2).Render("ab", Profile::Plain), "ab  ");
  EXPECT_EQ(Style().Width(5).Render("ab", Profile::Plain), "ab   ");
}

TEST(Style, PaddingStaysOutsideTheColour) {
  // The reset comes before the spaces, so they carry no colour. Two cells of text and 5 spaces
  // make up the 7.
  EXPECT_EQ(CleanStyle.Width(7).PaddingRight(1).Render("ok", Profile::Color16),
            "\x1b[92mok\x1b[0m     ");
}

TEST(Style, TabsAndLineEnds) {
  // A tab becomes four spaces wherever it stands, not a jump to the next tab stop.
  EXPECT_EQ(Style().Render("a\tb", Profile::Plain), "a    b");
  EXPECT_EQ(CleanStyle.Render("a\tb", Profile::Color16), "\x1b[92ma    b\x1b[0m");
  EXPECT_EQ(Style().Render("a\r\nb", Profile::Plain), "a\nb");
  // Several lines: each styled alone, all padded to the widest.
  EXPECT_EQ(CleanStyle.Render("ab\nabcd", Profile::Color16),
            "\x1b[92mab\x1b[0m  \n\x1b[92mabcd\x1b[0m");
  EXPECT_EQ(Style().PaddingRight(1).Width(6).Render("a\nabc", Profile::Plain), "a     \nabc   ");
}

TEST(Style, WideLinesBreak) {
  // Width 8, padding 2: text may take 6 cells per line.
  const Style column = Style().PaddingRight(2).Width(8);
  EXPECT_EQ(column.Render("ab\tcd", Profile::Plain), "ab      \ncd      ");
  EXPECT_EQ(column.Render("abcdefghij", Profile::Plain), "abcdef  \nghij    ");
  EXPECT_EQ(column.Render("mainline", Profile::Plain), "mainli  \nne      ");
  EXPECT_EQ(column.Render("one two three", Profile::Plain), "one     \ntwo     \nthree   ");
  // Colour open at a break is closed before it and opened again after it.
  EXPECT_EQ(column.Render("\x1b[92mab\tcd\x1b[0m", Profile::Color16),
            "\x1b[92mab\x1b[0m      \n\x1b[92mcd\x1b[0m      ");
}

// Only spaces at a break may vanish; leading ones stay. With a limit of 3, two characters of 2
// cells need 4, so each gets its own line. A limit of 0 turns wrapping off.
TEST(WrapLine, NeverLosesText) {
  EXPECT_EQ(WrapLine("中文字", 3), "中\n文\n字");
  EXPECT_EQ(WrapLine("\U0001F600", 1), "\U0001F600");  // too wide for any line: kept whole
  EXPECT_EQ(WrapLine("abc", 0), "abc");
  EXPECT_EQ(WrapLine("  ab cd", 4), "  ab\ncd");
}

TEST(Style, ZeroValueWritesNothingExtra) {
  for (Profile p : kAll) EXPECT_EQ(Style().Render("plain text", p), "plain text");
}

}  // namespace
}  // namespace korvane::styles

namespace korvane::styles {
namespace {

// Keeps just what wrapping may not touch. Render adds escapes, padding and line feeds and drops
// spaces at breaks, so these are removed from both sides before comparing.
std::string WithoutEscapesAndSpaces(const std::string& s) {
  std::string out;
  for (const Segment& seg : Segments(s)) {
    if (seg.escape) continue;
    for (char c : seg.bytes) {
      if (c != ' ' && c != '\n') out += c;
    }
  }
  return out;
}

// Texts made of awkward pieces, rendered in narrow columns: nothing but spaces is ever lost,
// and every line comes out padded to the same width, at least the column width.
TEST(Style, RandomTextsKeepTheirCharacters) {
  const std::string pieces[] = {
      "a",          "bc",   "中",           " ", "\t", "e\u0301", "\x1b[92m", "\x1b[0m",
      "\U0001F600", "\xff", "\u2764\ufe0f", "↑", "──", "\n"};
  // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same texts on each run,
  // so a failing one can be reproduced.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 12);
    for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    // Width runs from 0 to 7 and padding from 0 to 2, so some columns have no room left for text.
    const int width = static_cast<int>(next() % 8);
    const Style column = Style().Width(width).PaddingRight(static_cast<int>(next() % 3));
    std::string expanded;
    // Render turns tabs into spaces, which the comparison ignores; a tab left in the expected text
    // would not be ignored.
    for (char c : text) expanded += c == '\t' ? std::string("    ") : std::string(1, c);
    for (Profile p : {Profile::Color16, Profile::Plain}) {
      const std::string out = column.Render(text, p);
      ASSERT_EQ(WithoutEscapesAndSpaces(out), WithoutEscapesAndSpaces(expanded))
          << "text=" << ::testing::PrintToString(text) << " width=" << width;
      // For several lines DisplayWidth gives the widest, so equality with it means that no line is
      // shorter.
      const int widest = DisplayWidth(out);
      for (std::string_view line : SplitLines(out)) {
        ASSERT_EQ(DisplayWidth(line), widest) << ::testing::PrintToString(out);
      }
      // Only a lower bound: a 2-cell emoji in a column of width 1 is kept whole and sticks out.
      // Width 0 sets no minimum.
      if (width > 0) {
        EXPECT_GE(widest, width);
      }
    }
  }
}

}  // namespace
}  // namespace korvane::styles
