#pragma once
// The records that carry the result of inspecting repositories through the whole program.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/timepoint.h"

namespace korvane::report {

using util::TimePoint;

/// The input of one inspection.
struct Target {
  std::string Name;
  std::string Path;
};

/// One local branch.
struct BranchInfo {
  std::string Name;
  bool IsHead = false;
  int64_t Ahead = 0;
  int64_t Behind = 0;
  TimePoint LastCommitAt;
  bool IsStale = false;
  /// Commits on the branch that no remote-tracking reference reaches; 0 for a branch with an
  /// upstream and in a repository without remote.
  int64_t Unpushed = 0;
};

/// The status of one repository. A non-empty ErrorMsg marks a failed record; it keeps every
/// field set before the failing step.
struct RepoStatus {
  std::string Name;
  std::string Path;
  std::string CurrentBranch;
  std::string LastCommitID;
  std::string LastCommitMsg;
  TimePoint LastCommitAt;
  std::optional<std::vector<BranchInfo>> LocalBranches;  ///< absent when none was collected
  bool IsClean = false;
  int64_t ModifiedCount = 0;
  int64_t UntrackedCount = 0;
  int64_t DeletedCount = 0;
  int64_t StashCount = 0;
  std::optional<std::map<std::string, int64_t>> ChangedFiles;  ///< extension key -> paths
  // Remote and upstream facts: the current branch's upstream and counts, read without network.
  std::string RemoteURL;
  std::string RemoteBranchName;
  bool IsTracking = false;
  int64_t Ahead = 0;
  int64_t Behind = 0;
  std::optional<std::vector<std::string>> IncomingCommits;  ///< absent unless behind
  bool IsDiverged = false;
  TimePoint LastFetchAt;
  bool HasRemoteUpdates = false;
  bool InMergeConflict = false;
  bool HasNoRemote = false;
  std::string MainLanguage;
  std::string ErrorMsg;  ///< why the inspection stopped; empty when it did not
  /// The operation left half-done in the working tree's git directory, as git's prompt names it
  /// ("MERGING", "REBASE 3/7", "CHERRY-PICKING"); empty when none is.
  std::string Operation;
  int64_t ConflictCount = 0;     ///< conflicted (unmerged) paths in the index
  int64_t UnpushedBranches = 0;  ///< local branches with commits on no remote
  /// Why -fetch could not fetch the repository, in git's words; empty when it was fetched or
  /// not asked to be. Set by the command after the scan; the inspection never sets it.
  std::string FetchError;

  /// Records `error` as the reason the inspection stopped.
  void Fail(const Error& error) { ErrorMsg = error.message; }
};

/// Totals of one run.
struct Summary {
  int64_t Total = 0;
  int64_t Dirty = 0;
  int64_t Ahead = 0;
  int64_t Behind = 0;
  int64_t Errors = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

/// Counts the summary over the records of a run: failed records count only as errors; a
/// repository adds at most one to each counter.
Summary CountSummary(const std::vector<RepoStatus>& records);

/// Whether the repository needs action: its inspection failed, or it is dirty, has a branch
/// ahead of or behind its upstream, has stashes, an operation in progress or a branch with
/// commits on no remote. Stale branches and a missing remote do not count.
bool NeedsAction(const RepoStatus& record);

/// The commits ahead and behind, and the stale branches, over all local branches of a record.
struct BranchTotals {
  int64_t ahead = 0;
  int64_t behind = 0;
  int64_t stale = 0;
};
BranchTotals SumBranches(const RepoStatus& record);

}  // namespace korvane::report
