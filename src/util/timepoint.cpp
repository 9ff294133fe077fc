/*
 * Supplies the system clock and the arithmetic that turns epoch seconds into elapsed hours,
 * calendar dates and message text. For a wall-clock reading, the offset is added first, floor
 * division splits the sum into a day number and a second of the day, and the day number becomes a
 * year, month and day.
 */
#include "util/timepoint.h"

#include <chrono>
#include <ctime>
#include <string>

namespace korvane::util {

// Offsets play no part, since seconds already count from the epoch. The nanosecond difference may
// be negative: from 10 s + 0.9 to 12 s + 0.1 gives 2 - 0.8 = 1.2 s.
double HoursBetween(const TimePoint& from, const TimePoint& to) {
  double secs = static_cast<double>(to.seconds - from.seconds);
  secs += (static_cast<double>(to.nanos) - static_cast<double>(from.nanos)) / 1e9;
  return secs / 3600.0;
}

namespace {
class SystemClockImpl : public Clock {
 public:
  TimePoint Now() const override {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    int64_t secs = ns / 1'000'000'000;
    int32_t nanos = static_cast<int32_t>(ns % 1'000'000'000);
    return TimePoint::At(secs, LocalOffsetAt(secs), nanos);
  }
};
}  // namespace

const Clock& SystemClock() {
  static const SystemClockImpl clock;
  return clock;
}

}  // namespace korvane::util

namespace korvane::util {

namespace {
// The proleptic Gregorian date of a day counted from 1970-01-01 (Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, yoe 369, doy 306, mp 10, which is 1 January; the year 1969 is then raised to
  // 1970 below.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += (m <= 2);
}

}  // namespace

// Division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 86400 gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

CivilTime ToCivil(int64_t seconds, int32_t offset_seconds) {
  const int64_t local = seconds + offset_seconds;
  const int64_t days = FloorDiv(local, 86400);
  // Flooring keeps this in 0..86399 even before 1970: local -1 is day -1, second 86399, or
  // 23:59:59.
  const int64_t rem = local - days * 86400;
  CivilTime c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  return c;
}

std::string DeadlineText(std::chrono::milliseconds deadline) {
  const int64_t ms = deadline.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace korvane::util
