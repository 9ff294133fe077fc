#include "util/quote.h"

#include <gtest/gtest.h>

#include "util/timepoint.h"

namespace korvane::util {
namespace {

TEST(Quote, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"héllo ↑", "\"héllo ↑\""},
      {"\u00a0", "\"\\u00a0\""},
      {"\u2028", "\"\\u2028\""},
      {"—", "\"—\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

TEST(Civil, RoundTripsAndOffsets) {
  CivilTime c = ToCivil(0, 0);
  EXPECT_EQ(c.year, 1970);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  c = ToCivil(1709596800, 0);  // 2024-03-05T00:00:00Z
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 5);
  c = ToCivil(1709596800, -3600);
  EXPECT_EQ(c.day, 4);
  EXPECT_EQ(c.hour, 23);
  for (int64_t s : {int64_t{-62135596800}, int64_t{-1}, int64_t{951782400}, int64_t{253402300799}}) {
    EXPECT_EQ(FromCivil(ToCivil(s, 0)), s);
  }
  EXPECT_EQ(ToCivil(-62135596800, 0).year, 1);
}

}  // namespace
}  // namespace korvane::util
