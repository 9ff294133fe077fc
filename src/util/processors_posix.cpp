// The processors of a POSIX process: its affinity mask on Linux, else all the system has.

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

#include "util/processors.h"

namespace korvane::util {

int64_t ProcessorCount() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace korvane::util
