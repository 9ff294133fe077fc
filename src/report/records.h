#pragma once
// The records that carry the result of inspecting repositories through the whole program.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  /// Paths whose index entry differs from HEAD, as `git diff --cached --name-only` lists them
  /// (a conflicted path once).
  int64_t StagedCount = 0;
  /// The branch a rebase or a bisect is working on, as git's prompt names it ("main" from
  /// rebase-merge/head-name, rebase-apply/head-name or BISECT_START); empty when there is none.
  std::string OperationBranch;
  /// Why -fetch could not fetch the repository, in git's words; empty when it was fetched or
  /// not asked to be. Set by the command after the scan; the inspection never sets it.
  std::string FetchError;

  /// Records `error` as the reason the inspection stopped.
  void Fail(const Error& error) { ErrorMsg = error.message; }
};

/// Totals of one run. The first five count as they always have; the rest are numbers of
/// repositories, counted from each record's verdict.
struct Summary {
  int64_t Total = 0;
  int64_t Dirty = 0;
  int64_t Ahead = 0;
  int64_t Behind = 0;
  int64_t Errors = 0;
  int64_t NeedsAction = 0;  ///< records that need action, for any reason
  int64_t Stashed = 0;
  int64_t Unpushed = 0;
  int64_t InOperation = 0;
  int64_t Conflicted = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

/// Why a repository needs action, in the order every output names the reasons.
enum class Reason : uint8_t {
  kOperation,  ///< an operation (merge, rebase, ...) left half-done
  kConflicts,  ///< unmerged paths in the index
  kDirty,      ///< changes not committed
  kAhead,      ///< a branch with commits its upstream lacks
  kBehind,     ///< a branch whose upstream has commits it lacks
  kStash,      ///< a stash
  kUnpushed,   ///< a branch whose commits no remote has
  kError,      ///< the inspection failed
};

/// Every reason, in order.
inline constexpr Reason kReasons[] = {Reason::kOperation, Reason::kConflicts, Reason::kDirty,
                                      Reason::kAhead,     Reason::kBehind,    Reason::kStash,
                                      Reason::kUnpushed,  Reason::kError};

/// The reason's word in the JSON document and the metrics: "operation", "conflicts", "dirty",
/// "ahead", "behind", "stash", "unpushed", "error".
std::string_view ReasonWord(Reason reason);

/// Whether a repository needs action, and why.
class Verdict {
 public:
  bool NeedsAction() const { return bits_ != 0; }
  bool Has(Reason reason) const { return (bits_ & bit(reason)) != 0; }
  void Add(Reason reason) { bits_ |= bit(reason); }
  /// The reasons, in the order of kReasons.
  std::vector<Reason> Reasons() const;

 private:
  static uint16_t bit(Reason reason) { return uint16_t(1u << static_cast<unsigned>(reason)); }
  uint16_t bits_ = 0;
};

/// The one rule: a failed inspection is the reason `error` alone (nothing else it recorded is
/// trusted); otherwise an operation in progress, conflicts, uncommitted changes, a branch ahead
/// of or behind its upstream, a stash and a branch with commits on no remote each add their
/// reason. Stale branches, a failed fetch and a missing remote never do.
Verdict Judge(const RepoStatus& record);

/// Counts the summary over the records of a run: failed records count only as errors; a
/// repository adds at most one to each counter.
Summary CountSummary(const std::vector<RepoStatus>& records);

/// The number of repositories the summary counts for one reason.
int64_t CountFor(const Summary& summary, Reason reason);

/// Judge(record).NeedsAction().
bool NeedsAction(const RepoStatus& record);

/// The commits ahead and behind, and the stale branches, over all local branches of a record.
struct BranchTotals {
  int64_t ahead = 0;
  int64_t behind = 0;
  int64_t stale = 0;
};
BranchTotals SumBranches(const RepoStatus& record);

}  // namespace korvane::report
