#pragma once
// Inspects many repositories on a pool of worker threads.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gitmonitor/scanner.h"
#include "report/records.h"

namespace korvane::gitmonitor {

/// Called after each inspection with the number completed so far, the target's name and path.
/// Calls never overlap.
using ProgressFunc =
    std::function<void(int64_t done, const std::string& name, const std::string& path)>;

/// One record per target, in target order, from min(workers, targets) threads; workers of 0 or
/// less means one per logical processor. The workers value (or the processor count) is the
/// thread budget of the whole run: each inspection may use budget / threads started (at least
/// one) threads, so one worker means one thread doing all the work.
std::vector<RepoStatus> ScanAll(const GitScanner& scanner, const std::vector<Target>& targets,
                                int64_t workers, const ProgressFunc& progress = nullptr);

/// The threads each inspection may use when `budget` threads are shared by `workers` workers.
int inspectionShare(int64_t budget, int64_t workers);

/// The number of logical processors this process may run on, read once.
int64_t ProcessorCount();

}  // namespace korvane::gitmonitor
