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
  int64_t ahead = 0;
  int64_t behind = 0;
  if (record.LocalBranches) {
    for (const BranchInfo& b : *record.LocalBranches) {
      ahead += b.Ahead;
      behind += b.Behind;
    }
  }
  return ahead > 0 || behind > 0;
}

}  // namespace korvane::report
