#pragma once
// The libgit2-backed GitScanner: inspects one repository, read-only and local, and records
// every failure in the returned record.

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/records.h"
#include "gitmonitor/worktree.h"
#include "util/timepoint.h"

namespace korvane::gitmonitor {

class scanner : public GitScanner {
 public:
  explicit scanner(const util::Clock& clock) : clock_(clock) {}

  /// Always returns a record and never an error; failures are in the record's Err/ErrorMsg.
  ScanResult Scan(const std::string& name, const std::string& path) const override;

  /// Continues an inspection on an opened repository: remotes, HEAD, last commit, working
  /// tree status, fetch time, branches and stashes, stopping at the first recorded failure.
  RepoStatus scanRepo(RepoStatus record, git_repository* repo) const;

 private:
  const util::Clock& clock_;
};

/// The number of stash entries, as `git stash list` lists them.
int64_t countStashes(git_repository* repo);

/// The key under which a changed path is counted: its extension with the dot (".md", ".gz",
/// ".gitignore"), or "(no ext)" when its last element has no dot.
std::string extensionKey(std::string_view path);

/// Fills IsClean, the three counts and ChangedFiles from a working-tree status.
void evaluateStatus(const std::vector<PathStatus>& status, RepoStatus& record);

}  // namespace korvane::gitmonitor
