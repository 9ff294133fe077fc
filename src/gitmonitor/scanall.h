#pragma once
// Inspects many repositories on a pool of worker threads, and the run that owns the Git library
// and decides what becomes of inspections that overrun their deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gitmonitor/scanner.h"
#include "report/records.h"
#include "util/error.h"
#include "util/timepoint.h"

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

/// The inspections of one ScanAll given up at their deadline that have not returned yet. Shared
/// with the workers left behind, so it can be asked after the run ended.
class LeftRunning {
 public:
  LeftRunning() : count_(std::make_shared<std::atomic<int64_t>>(0)) {}
  int64_t Count() const { return count_->load(); }

 private:
  friend class WorkerPool;
  std::shared_ptr<std::atomic<int64_t>> count_;
};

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
/// `left` (when given) counts such inspections until they return; while any has not, the
/// scanner may still be in use.
std::vector<report::RepoStatus> ScanAll(
    const GitScanner& scanner, const std::vector<report::Target>& targets, int64_t workers,
    const ProgressFunc& progress = nullptr,
    std::chrono::milliseconds deadline = kDefaultInspectionDeadline, LeftRunning* left = nullptr);

/// The number of logical processors this process may run on, read once.
int64_t ProcessorCount();

/// The check made of a repository's files before anything opens them, for what else reads the
/// repository (-fetch's git): the error when a file of its git directory that would be opened
/// is no regular file (a named pipe would block the reader) or is larger than its kind allows.
Expected<void> CheckRepositoryFiles(const std::string& path);

/// The same text for every path that is a working tree of one repository (the repository
/// itself, its linked working trees, the same directory written another way): the identity of
/// its common git directory.
std::string RepositoryKey(const std::string& path);

/// A run of inspections as the program makes it: the Git library started for the run, the
/// scanner, the workers, and what becomes of inspections that overrun their deadline.
class RepositoryScan {
 public:
  /// Starts the Git library; the clock decides branch staleness.
  explicit RepositoryScan(const util::Clock& clock);
  /// Shuts the library down, unless an inspection left behind may still be inside it.
  ~RepositoryScan();
  RepositoryScan(const RepositoryScan&) = delete;
  RepositoryScan& operator=(const RepositoryScan&) = delete;

  /// ScanAll over `targets` with this run's scanner.
  std::vector<report::RepoStatus> Run(const std::vector<report::Target>& targets, int64_t workers,
                                      const ProgressFunc& progress,
                                      std::chrono::milliseconds deadline);

  /// Whether an inspection given up at its deadline may still be running: it may use the
  /// library, the scanner and the process's streams, so the caller ends the process at once
  /// (std::_Exit) once its report is written, instead of tearing anything down.
  bool InspectionsLeftRunning() const { return left_.Count() > 0; }

 private:
  std::unique_ptr<GitScanner> scanner_;
  LeftRunning left_;
};

}  // namespace korvane::gitmonitor
