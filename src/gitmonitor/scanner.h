#pragma once
// The scanner: inspects one repository, read-only and local, and records every failure in the
// returned record.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"
#include "util/timepoint.h"

namespace korvane::gitmonitor {

/// Inspects one repository. Implementations may be called from many threads at once.
class GitScanner {
 public:
  virtual ~GitScanner() = default;
  /// The record of the repository at `path`, always named `name` and `path`; a failure is in
  /// its ErrorMsg. The inspection may use up to `threads` threads of its own.
  virtual report::RepoStatus Scan(const std::string& name, const std::string& path,
                                  int threads) const = 0;
  /// Reads once what the inspections of a run share (the user's Git configuration, which is
  /// the same for every repository); the Scan calls that follow use it. Without it each
  /// inspection reads that for itself. Not to be called while a Scan runs.
  virtual void StartRun() {}
};

/// A new libgit2-backed scanner. The clock decides branch staleness.
std::unique_ptr<GitScanner> NewScanner(const util::Clock& clock = util::SystemClock());

}  // namespace korvane::gitmonitor
