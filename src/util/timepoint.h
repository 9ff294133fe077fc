#pragma once
// A point in time that keeps the UTC offset it was recorded with; the zero value is "no time".

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace korvane::util {

struct TimePoint {
  int64_t seconds = 0;         ///< seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;           ///< 0..999'999'999
  int32_t offset_seconds = 0;  ///< UTC offset, seconds east of UTC
  bool set = false;            ///< false for the zero value (a missing time)

  bool IsZero() const { return !set; }
  static TimePoint At(int64_t seconds, int32_t offset_seconds = 0, int32_t nanos = 0) {
    return TimePoint{seconds, nanos, offset_seconds, true};
  }
  friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

/// Hours elapsed from `from` to `to` (negative when `to` is earlier), with fraction.
double HoursBetween(const TimePoint& from, const TimePoint& to);

/// The clock, behind an interface so that ages and staleness are testable.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The current time, with the local UTC offset.
  virtual TimePoint Now() const = 0;
};

/// The system clock.
const Clock& SystemClock();

/// A clock that always answers the same time (tests, benchmarks).
class FixedClock : public Clock {
 public:
  explicit FixedClock(TimePoint now) : now_(now) {}
  TimePoint Now() const override { return now_; }

 private:
  TimePoint now_;
};

/// The local UTC offset in seconds at the given instant.
int32_t LocalOffsetAt(int64_t seconds);

}  // namespace korvane::util

namespace korvane::util {

/// A calendar date and clock time, as read on a wall clock at some UTC offset.
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  ///< 1..12
  int day = 1;    ///< 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// The wall-clock reading of `seconds` since the epoch at `offset_seconds` east of UTC.
CivilTime ToCivil(int64_t seconds, int32_t offset_seconds);

/// The wall-clock reading of a point in time at the offset it carries.
inline CivilTime ToCivil(const TimePoint& t) { return ToCivil(t.seconds, t.offset_seconds); }

/// `a / b` rounded toward negative infinity (b != 0).
int64_t FloorDiv(int64_t a, int64_t b);

/// A deadline as messages write it: whole seconds as "10s", anything else in milliseconds
/// ("1500ms").
std::string DeadlineText(std::chrono::milliseconds deadline);

}  // namespace korvane::util
