/*
 * Turns the recorded facts of a repository into a set of reasons for action, and a run's records
 * into totals. Judge is the centre: NeedsAction and CountSummary both go through it, so the
 * yes-or-no answer and the counters cannot disagree. It takes its ahead and behind facts from
 * SumBranches, and CountFor leads from a reason back to its counter. Nothing is cached, so a
 * record changed later must be judged again.
 */
#include "report/records.h"

namespace korvane::report {

std::string_view ReasonWord(Reason reason) {
  switch (reason) {
    case Reason::kOperation:
      return "operation";
    case Reason::kConflicts:
      return "conflicts";
    case Reason::kDirty:
      return "dirty";
    case Reason::kAhead:
      return "ahead";
    case Reason::kBehind:
      return "behind";
    case Reason::kStash:
      return "stash";
    case Reason::kUnpushed:
      return "unpushed";
    case Reason::kError:
      return "error";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new reason lacks a case.
  return "error";
}

std::vector<Reason> Verdict::Reasons() const {
  std::vector<Reason> out;
  // Walking kReasons makes the order independent of the order of Add calls; a reason left out of
  // that array would never be listed.
  for (Reason reason : kReasons) {
    if (Has(reason)) out.push_back(reason);
  }
  return out;
}

Verdict Judge(const RepoStatus& record) {
  Verdict verdict;
  if (!record.ErrorMsg.empty()) {
    verdict.Add(Reason::kError);
    return verdict;
  }
  if (!record.Operation.empty()) verdict.Add(Reason::kOperation);
  if (record.ConflictCount > 0) verdict.Add(Reason::kConflicts);
  // IsClean starts as false, so a record without an error counts as dirty until something sets it.
  if (!record.IsClean) verdict.Add(Reason::kDirty);
  // The branch list decides here, not the record's own Ahead and Behind. Branches ahead by 2 and 3
  // give a total of 5, yet one kAhead.
  const BranchTotals totals = SumBranches(record);
  if (totals.ahead > 0) verdict.Add(Reason::kAhead);
  if (totals.behind > 0) verdict.Add(Reason::kBehind);
  if (record.StashCount > 0) verdict.Add(Reason::kStash);
  if (record.UnpushedBranches > 0) verdict.Add(Reason::kUnpushed);
  return verdict;
}

Summary CountSummary(const std::vector<RepoStatus>& records) {
  Summary s;
  s.Total = static_cast<int64_t>(records.size());
  for (const RepoStatus& r : records) {
    // One verdict feeds all the counters: a dirty repository with a stash adds 1 each to
    // NeedsAction, Dirty and Stashed, so the reason counters can sum to more than NeedsAction.
    const Verdict verdict = Judge(r);
    s.NeedsAction += verdict.NeedsAction() ? 1 : 0;
    s.Errors += verdict.Has(Reason::kError) ? 1 : 0;
    s.Dirty += verdict.Has(Reason::kDirty) ? 1 : 0;
    s.Ahead += verdict.Has(Reason::kAhead) ? 1 : 0;
    s.Behind += verdict.Has(Reason::kBehind) ? 1 : 0;
    s.Stashed += verdict.Has(Reason::kStash) ? 1 : 0;
    s.Unpushed += verdict.Has(Reason::kUnpushed) ? 1 : 0;
    s.InOperation += verdict.Has(Reason::kOperation) ? 1 : 0;
    s.Conflicted += verdict.Has(Reason::kConflicts) ? 1 : 0;
  }
  return s;
}

int64_t CountFor(const Summary& summary, Reason reason) {
  switch (reason) {
    case Reason::kOperation:
      return summary.InOperation;
    case Reason::kConflicts:
      return summary.Conflicted;
    case Reason::kDirty:
      return summary.Dirty;
    case Reason::kAhead:
      return summary.Ahead;
    case Reason::kBehind:
      return summary.Behind;
    case Reason::kStash:
      return summary.Stashed;
    case Reason::kUnpushed:
      return summary.Unpushed;
    case Reason::kError:
      return summary.Errors;
  }
  return 0;
}

bool NeedsAction(const RepoStatus& record) { return Judge(record).NeedsAction(); }

BranchTotals SumBranches(const RepoStatus& record) {
  BranchTotals totals;
  // An absent list leaves every total at zero, the same as an empty one.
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
