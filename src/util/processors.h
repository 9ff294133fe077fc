#pragma once
// How many processors the process may run on.

#include <cstdint>

namespace korvane::util {

/// The logical processors this process may run on (its affinity where the system tells it),
/// at least 1.
int64_t ProcessorCount();

}  // namespace korvane::util
