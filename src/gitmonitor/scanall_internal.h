#pragma once
// The parts of the parallel scan that its own tests look at directly.

#include <chrono>
#include <cstdint>
#include <string>

namespace korvane::gitmonitor {

/// The record text of an inspection past its deadline: "inspection did not finish within 60s".
std::string deadlineMessage(std::chrono::milliseconds deadline);

/// The threads each inspection may use when `budget` threads are shared by `workers` workers.
int inspectionShare(int64_t budget, int64_t workers);

}  // namespace korvane::gitmonitor
