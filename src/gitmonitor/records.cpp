/*
 * Adds up repository records into totals; one with an error counts only in Total and Errors.
 */
#include "gitmonitor/records.h"

namespace korvane::gitmonitor {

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
    // Counts repositories, not branches or commits: two branches ahead by 3 and 1 add 1.
    s.Ahead += ahead ? 1 : 0;
    s.Behind += behind ? 1 : 0;
  }
  return s;
}

}  // namespace korvane::gitmonitor
