#include "util/termtext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace korvane::util {
namespace {

TEST(TerminalSafe, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain name-1.2_x", "plain name-1.2_x"},
      {"a.\x1b]0;pwned\a", "a.\\x1b]0;pwned\\x07"},
      {"x.\x1b[2J", "x.\\x1b[2J"},
      {"tab\there\nline\rcr", "tab\\there\\nline\\rcr"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"c1 \u009b31m", "c1 \\u009b31m"},
      {"\u0085", "\\u0085"},
      {"bidi \u202eevil\u202c", "bidi \\u202eevil\\u202c"},
      {"\u2066\u2067\u2068\u2069\u202a", "\\u2066\\u2067\\u2068\\u2069\\u202a"},
      {"stray \x9b byte", "stray \\x9b byte"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xe2\x80", "\\xe2\\x80"},                                    // a character cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                                    // an overlong form
      {"héllo ↑ 日本 🙂 —", "héllo ↑ 日本 🙂 —"},  // printable non-ASCII stays
      {"\u00a0\u200b\u2028", "\u00a0\u200b\u2028"},                  // not terminal controls
      {"C:\\Users\\me", "C:\\Users\\me"},                            // backslashes in paths stay
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TerminalSafe(in), want) << in;
}

TEST(TerminalSafe, OutputHoldsNoControlOrInvalidByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  all += "\u202e\u2066\u0080\u009f";
  const std::string safe = TerminalSafe(all);
  for (unsigned char c : safe) {
    EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
    EXPECT_LT(c, 0x80) << "only ASCII escapes remain for this input";
  }
}

TEST(Clip, CutsLongTextAtCharacterBoundaryWithMark) {
  EXPECT_EQ(Clip("short", 10), "short");
  EXPECT_EQ(Clip("exactly10!", 10), "exactly10!");
  EXPECT_EQ(Clip("abcdefghijkl", 10), "abcdefghij\u2026(2 more bytes)");
  // "é" is two bytes; a cut in its middle backs up to its start.
  EXPECT_EQ(Clip("abcdefghié", 10), "abcdefghi\u2026(2 more bytes)");
  const std::string huge(10'000'000, 'x');
  EXPECT_LT(Clip(huge).size(), kClipBytes + 40);
}

TEST(ClipEnd, KeepsTheEndAtCharacterBoundaryWithMark) {
  EXPECT_EQ(ClipEnd("short", 10), "short");
  EXPECT_EQ(ClipEnd("abcdefghijkl", 10), "(2 earlier bytes)\u2026cdefghijkl");
  // "é" is two bytes; a cut in its middle moves on to the next character.
  EXPECT_EQ(ClipEnd("aébcdefghij", 10), "(3 earlier bytes)\u2026bcdefghij");
  const std::string chatter = std::string(100'000, '.') + "\nfatal: the reason";
  EXPECT_TRUE(ClipEnd(chatter).ends_with("\nfatal: the reason"));
  EXPECT_LT(ClipEnd(chatter).size(), kClipBytes + 40);
}

}  // namespace
}  // namespace korvane::util
