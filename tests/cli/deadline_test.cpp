// The deadlines of KORVANE_SCAN_TIMEOUT and KORVANE_FETCH_TIMEOUT: whole seconds in plain
// decimal digits, and a warning with the default for anything else.
#include "cli/deadline.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace korvane::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kFallback{60'000};

TEST(DeadlineFromEnv, PlainDecimalSecondsOnly) {
  struct Case {
    const char* value;
    milliseconds want;  // kFallback with a warning for a value that is no number of seconds
    bool warns;
  };
  const Case cases[] = {
      {"0", milliseconds(0), false},
      {"5", seconds(5), false},
      {"010", seconds(10), false},  // decimal, not octal
      {"00000000000000000000007", seconds(7), false},
      {"31536000", seconds(31'536'000), false},
      {"", kFallback, false},
      {"31536001", kFallback, true},
      {"99999999999999999999999", kFallback, true},
      {"0x10", kFallback, true},
      {"0X10", kFallback, true},
      {"0b11", kFallback, true},
      {"0o17", kFallback, true},
      {"1_0", kFallback, true},
      {"+5", kFallback, true},
      {"-1", kFallback, true},
      {"-0", kFallback, true},
      {" 5", kFallback, true},
      {"5 ", kFallback, true},
      {"1.5", kFallback, true},
      {"1e3", kFallback, true},
      {"soon", kFallback, true},
      {"\xd9\xa3", kFallback, true},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::ostringstream err;
    const util::MapEnv env(std::map<std::string, std::string>{{"KORVANE_SCAN_TIMEOUT", c.value}});
    EXPECT_EQ(deadlineFromEnv(env, "KORVANE_SCAN_TIMEOUT", kFallback, err), c.want);
    if (c.warns) {
      EXPECT_EQ(err.str(), std::string("Warning: KORVANE_SCAN_TIMEOUT=\"") + c.value +
                               "\" is not a number of seconds from 0 to 31536000; using 60\n");
    } else {
      EXPECT_EQ(err.str(), "");
    }
  }
}

TEST(DeadlineFromEnv, UnsetIsTheFallbackWithoutAWord) {
  std::ostringstream err;
  EXPECT_EQ(deadlineFromEnv(util::MapEnv(), "KORVANE_FETCH_TIMEOUT", milliseconds(1'500), err),
            milliseconds(1'500));
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace korvane::cli
