#include "report/records.h"

namespace korvane::report {

Summary CountSummary(const std::vector<RepoStatus>& records) {
  Summary s;
  s.Total = static_cast<int64_t>(records.size());
  for (const RepoStatus& r : records) {
    if (!r.ErrorMsg.empty()) {
      ++s.Errors;
      continue;
    }
    if (!r.IsClean) ++s.Dirty;
    bool ahead = false;
    bool behind = false;
    if (r.LocalBranches) {
      for (const BranchInfo& b : *r.LocalBranches) {
        ahead = ahead || b.Ahead > 0;
        behind = behind || b.Behind > 0;
      }
    }
    s.Ahead += ahead ? 1 : 0;
    s.Behind += behind ? 1 : 0;
  }
  return s;
}

bool NeedsAction(const RepoStatus& record) {
  if (!record.ErrorMsg.empty() || !record.IsClean || record.StashCount > 0) return true;
  if (!record.Operation.empty() || record.UnpushedBranches > 0) return true;
  const BranchTotals totals = SumBranches(record);
  return totals.ahead > 0 || totals.behind > 0;
}

BranchTotals SumBranches(const RepoStatus& record) {
  BranchTotals totals;
  if (record.LocalBranches) {
    for (const BranchInfo& b : *record.LocalBranches) {
      totals.ahead += b.Ahead;
      totals.behind += b.Behind;
      totals.stale += b.IsStale ? 1 : 0;
    }
  }
  return totals;
}

}  // namespace korvane::report
