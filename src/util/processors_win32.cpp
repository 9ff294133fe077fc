// The processors of a Windows process: all the system has.

#include <algorithm>
#include <thread>

#include "util/processors.h"

namespace korvane::util {

int64_t ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace korvane::util
