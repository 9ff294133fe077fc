#pragma once
// Inspects many repositories on a pool of worker threads.

#include <chrono>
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

/// The most worker threads a run starts, however many jobs are asked for: the inspections wait
/// on disks far more than on processors, so more threads only cost memory.
inline constexpr int64_t kMaxWorkers = 256;

/// How long one inspection may take unless the caller says otherwise.
inline constexpr std::chrono::milliseconds kDefaultInspectionDeadline{60'000};

/// One record per target, in target order, from min(workers, targets, kMaxWorkers) threads;
/// workers of 0 or less means one per logical processor. The workers value (or the processor
/// count), capped at kMaxWorkers, is the thread budget of the whole run: each inspection may use
/// budget / threads started (at least one) threads, so one worker means one thread doing all the
/// work.
///
/// An exception thrown by an inspection (out of memory, a thread that cannot be started) becomes
/// that target's error record. An inspection still running `deadline` after it began (zero: no
/// deadline) gets the record "inspection did not finish within 60s" and is left behind: its
/// thread is detached, a fresh worker takes its place, and whatever it finds later is dropped.
/// When that happens (see InspectionsLeftRunning) the scanner may still be in use, so the caller
/// keeps it alive and ends the process without tearing down what such a thread may touch.
std::vector<RepoStatus> ScanAll(const GitScanner& scanner, const std::vector<Target>& targets,
                                int64_t workers, const ProgressFunc& progress = nullptr,
                                std::chrono::milliseconds deadline = kDefaultInspectionDeadline);

/// The number of inspections this process gave up waiting for that have not returned yet.
int64_t InspectionsLeftRunning();

/// The record text of an inspection past its deadline: "inspection did not finish within 60s".
std::string DeadlineMessage(std::chrono::milliseconds deadline);

/// The threads each inspection may use when `budget` threads are shared by `workers` workers.
int inspectionShare(int64_t budget, int64_t workers);

/// The number of logical processors this process may run on, read once.
int64_t ProcessorCount();

}  // namespace korvane::gitmonitor
