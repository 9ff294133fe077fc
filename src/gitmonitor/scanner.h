#pragma once
// The scanner: inspects one repository, read-only and local, and records every failure in the
// returned record.

#include <git2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/status/pathstatus.h"
#include "report/records.h"
#include "util/timepoint.h"

namespace korvane::gitmonitor {

using report::BranchInfo;
using report::RepoStatus;
using report::Summary;
using report::Target;

/// Inspects one repository. Implementations may be called from many threads at once.
class GitScanner {
 public:
  virtual ~GitScanner() = default;
  /// The record of the repository at `path`, always named `name` and `path`; a failure is in
  /// its ErrorMsg. The inspection may use up to `threads` threads of its own.
  virtual RepoStatus Scan(const std::string& name, const std::string& path, int threads) const = 0;
};

/// A new libgit2-backed scanner. The clock decides branch staleness.
std::unique_ptr<GitScanner> NewScanner(const util::Clock& clock = util::SystemClock());

/// The number of stash entries, as `git stash list` lists them.
int64_t countStashes(git_repository* repo);

/// The key under which a changed path is counted: its extension with the dot (".md", ".gz",
/// ".gitignore"), or "(no ext)" when its last element has no dot.
std::string extensionKey(std::string_view path);

/// Fills IsClean, the three counts and ChangedFiles from a working-tree status.
void evaluateStatus(const std::vector<PathStatus>& status, RepoStatus& record);

}  // namespace korvane::gitmonitor
