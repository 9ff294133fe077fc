#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::util {
namespace {

TEST(PadRight, FillsByCharactersOfThePlainText) {
  struct Case {
    std::string shown, plain;
    size_t width;
    std::string want;
  };
  const Case cases[] = {
      {"main", "main", 6, "main  "},
      {"日本", "日本", 4, "日本  "},                        // two characters, not six bytes
      {"\x1b[1mab\x1b[0m", "ab", 4, "\x1b[1mab\x1b[0m  "},  // colour sequences take no room
      {"toolong", "toolong", 3, "toolong"},
      {"\xff", "\xff", 2, "\xff "},  // a stray byte counts as one
  };
  for (const Case& c : cases) EXPECT_EQ(PadRight(c.shown, c.plain, c.width), c.want) << c.plain;
  EXPECT_EQ(RuneCount("a\u00e9\u65e5\U0001F642"), 4u);
}

}  // namespace
}  // namespace korvane::util
