/*
 * Checks the conversion of Unix seconds and an offset to calendar fields, and the division that
 * rounds down, with fixed values on both sides of 1970.
 */
#include "util/timepoint.h"

#include <gtest/gtest.h>

namespace korvane::util {
namespace {

TEST(Civil, DatesAndOffsets) {
  CivilTime c = ToCivil(0, 0);
  EXPECT_EQ(c.year, 1970);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  c = ToCivil(1709596800, 0);  // 2024-03-05T00:00:00Z
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 5);
  // The offset is in seconds and is added to the time: one hour before midnight on the 5th is
  // 23:00 on the 4th.
  c = ToCivil(1709596800, -3600);
  EXPECT_EQ(c.day, 4);
  EXPECT_EQ(c.hour, 23);
}

TEST(Civil, EdgesOfTheCalendar) {
  struct Case {
    int64_t seconds;
    int64_t year;
    int month, day, hour, minute, second;
  } cases[] = {
      {-62135596800, 1, 1, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {253402300799, 9999, 12, 31, 23, 59, 59},
  };
  for (const Case& w : cases) {
    const CivilTime c = ToCivil(w.seconds, 0);
    EXPECT_EQ(c.year, w.year) << w.seconds;
    EXPECT_EQ(c.month, w.month) << w.seconds;
    EXPECT_EQ(c.day, w.day) << w.seconds;
    EXPECT_EQ(c.hour, w.hour) << w.seconds;
    EXPECT_EQ(c.minute, w.minute) << w.seconds;
    EXPECT_EQ(c.second, w.second) << w.seconds;
  }
}

TEST(FloorDiv, RoundsTowardNegativeInfinity) {
  EXPECT_EQ(FloorDiv(7, 2), 3);
  EXPECT_EQ(FloorDiv(-7, 2), -4);
  EXPECT_EQ(FloorDiv(-8, 2), -4);
  EXPECT_EQ(FloorDiv(7, -2), -4);
  // Plain integer division would give 0 here; one second before 1970 belongs to day -1.
  EXPECT_EQ(FloorDiv(-1, 86400), -1);
  EXPECT_EQ(FloorDiv(0, 86400), 0);
}

}  // namespace
}  // namespace korvane::util
