#include "util/quote.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvane::util
