/*
 * Compares RelativeTime with a table of times around one fixed moment. Ages under 24 hours are
 * shown in whole hours, ages under 30 days in whole days, and older times as a date at the offset
 * of the time itself. Part units are cut off towards zero, so half an hour ahead is "0h ago" and
 * not "-1h ago".
 */
#include "render/relative_time.h"

#include <gtest/gtest.h>

namespace korvane::render {
namespace {

using util::FixedClock;
using util::TimePoint;

TEST(RelativeTime, Table) {
  // 2024-03-05T12:00:00Z; the clock runs at UTC+2.
  const int64_t now = 1709640000;
  const FixedClock clock(TimePoint::At(now, 2 * 3600));
  const int64_t h = 3600;
  // An unset TimePoint and second 0 are different inputs: the first gives "unknown", the second
  // the date 1970-01-01.
  struct Case {
    const char* what;
    TimePoint t;
    const char* want;
  } cases[] = {
      {"zero value", TimePoint{}, "unknown"},
      {"now", TimePoint::At(now), "0h ago"},
      {"59 minutes", TimePoint::At(now - 59 * 60), "0h ago"},
      {"23h59m", TimePoint::At(now - 24 * h + 60), "23h ago"},
      {"just under a day by nanoseconds", TimePoint::At(now - 24 * h, 0, 1), "23h ago"},
      {"exactly 24 hours", TimePoint::At(now - 24 * h), "1d ago"},
      {"47 hours", TimePoint::At(now - 47 * h), "1d ago"},
      {"29 days 23 hours", TimePoint::At(now - 29 * 24 * h - 23 * h), "29d ago"},
      // 2024-02-04T12:00Z read at UTC-13 is still the 3rd.
      {"30 days, date at its own offset", TimePoint::At(now - 30 * 24 * h, -13 * h), "2024-02-03"},
      {"90 days", TimePoint::At(now - 90 * 24 * h), "2023-12-06"},
      // 2024-01-25T11:00Z read at UTC+13 is already the 26th.
      {"offset moves the date", TimePoint::At(now - 40 * 24 * h - h, 13 * h), "2024-01-26"},
      {"three hours ahead", TimePoint::At(now + 3 * h), "-3h ago"},
      {"half an hour ahead", TimePoint::At(now + 1800), "0h ago"},
      {"far in the future", TimePoint::At(now + 1000 * h), "-1000h ago"},
      {"epoch", TimePoint::At(0), "1970-01-01"},
  };
  for (const Case& c : cases) EXPECT_EQ(RelativeTime(c.t, clock), c.want) << c.what;
}

}  // namespace
}  // namespace korvane::render
