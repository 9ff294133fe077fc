// The local UTC offset on Windows, whose C library has no tm_gmtoff: local time less UTC.

#include <ctime>

#include "util/timepoint.h"

namespace korvane::util {

int32_t LocalOffsetAt(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  std::tm utc{};
  localtime_s(&local, &t);
  gmtime_s(&utc, &t);
  local.tm_isdst = 0;
  return static_cast<int32_t>(std::difftime(std::mktime(&local), std::mktime(&utc)));
}

}  // namespace korvane::util
