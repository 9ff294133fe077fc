// The local UTC offset as the C library of a POSIX system reports it.

#include <ctime>

#include "util/timepoint.h"

namespace korvane::util {

int32_t LocalOffsetAt(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace korvane::util
