/*
 * Checks how repository records turn into reasons for action and into summary counts. Record
 * builds simple records by hand; Judge finds the reasons in one of them, NeedsAction gives the yes
 * or no, and CountSummary adds up the repositories for each reason. A failed record is expected to
 * count as an error and as nothing else, whatever else was set on it. The two routes are also
 * compared: the summary's figure for a reason must equal the number of records in which Judge
 * finds it.
 */
#include "report/records.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace korvane::report {
namespace {

// With no branches LocalBranches stays unset, which is not the same as an empty list; emplace
// creates the list that the loop then appends to. The error text is written straight to ErrorMsg,
// without going through Fail.
RepoStatus Record(bool clean, std::vector<std::pair<int64_t, int64_t>> branches,
                  std::string err = "") {
  RepoStatus r;
  r.IsClean = clean;
  r.ErrorMsg = std::move(err);
  if (!branches.empty()) {
    r.LocalBranches.emplace();
    for (auto [a, b] : branches) {
      BranchInfo bi;
      bi.Ahead = a;
      bi.Behind = b;
      r.LocalBranches->push_back(bi);
    }
  }
  return r;
}

// The five counters every report has always shown: total, dirty, ahead, behind, errors.
std::array<int64_t, 5> Classic(const Summary& s) {
  return {s.Total, s.Dirty, s.Ahead, s.Behind, s.Errors};
}

TEST(CountSummary, Table) {
  // A function pointer carries no default arguments, so calls through rec have to pass the error
  // text even when it is empty.
  const auto rec = Record;
  using C = std::array<int64_t, 5>;
  EXPECT_EQ(Classic(CountSummary({})), (C{0, 0, 0, 0, 0}));
  EXPECT_EQ(Classic(CountSummary({rec(false, {{1, 1}}, "boom")})), (C{1, 0, 0, 0, 1}));
  // The figures count repositories, not branches or commits: three branches ahead by 1, 2 and 3
  // make one ahead. One repository can still count in several columns, as the dirty one with the
  // {2, 3} branch does below.
  EXPECT_EQ(Classic(CountSummary({rec(true, {{1, 0}, {2, 0}, {3, 0}}, "")})), (C{1, 0, 1, 0, 0}));
  EXPECT_EQ(Classic(CountSummary({rec(true, {{0, 0}, {0, 4}}, "")})), (C{1, 0, 0, 1, 0}));
  EXPECT_EQ(Classic(CountSummary({rec(false, {{2, 3}}, "")})), (C{1, 1, 1, 1, 0}));
  EXPECT_EQ(Classic(CountSummary({rec(true, {{0, 0}}, ""), rec(true, {}, "")})),
            (C{2, 0, 0, 0, 0}));
  RepoStatus with_record_level;
  with_record_level.IsClean = true;
  with_record_level.Ahead = 5;  // record-level counts play no part
  EXPECT_EQ(Classic(CountSummary({with_record_level})), (C{1, 0, 0, 0, 0}));
}

TEST(CountSummary, RepositoriesByReason) {
  RepoStatus stashed = Record(true, {});
  stashed.StashCount = 2;
  RepoStatus rebasing = Record(false, {{1, 0}});
  rebasing.Operation = "REBASE 1/2";
  rebasing.ConflictCount = 3;
  RepoStatus unpushed = Record(true, {{0, 0}, {0, 0}});
  unpushed.UnpushedBranches = 2;
  RepoStatus failed = Record(false, {{0, 1}});
  failed.StashCount = 1;
  failed.UnpushedBranches = 1;
  failed.Operation = "MERGING";
  failed.Fail(Error("failed to open repo: boom"));
  const Summary s =
      CountSummary({stashed, rebasing, unpushed, failed, Record(true, {}), Record(true, {})});
  EXPECT_EQ(s.Total, 6);
  // The four are stashed, rebasing, unpushed and failed; the other two are clean. Unpushed is 1
  // although that repository has two such branches, and Behind is 0 because the only branch that
  // is behind belongs to the failed record.
  EXPECT_EQ(s.NeedsAction, 4);
  EXPECT_EQ(s.Stashed, 1);  // the failed record counts only as an error
  EXPECT_EQ(s.Unpushed, 1);
  EXPECT_EQ(s.InOperation, 1);
  EXPECT_EQ(s.Conflicted, 1);
  EXPECT_EQ(s.Dirty, 1);
  EXPECT_EQ(s.Ahead, 1);
  EXPECT_EQ(s.Behind, 0);
  EXPECT_EQ(s.Errors, 1);
  for (Reason reason : kReasons) {
    int64_t judged = 0;
    for (const RepoStatus& r : {stashed, rebasing, unpushed, failed}) {
      judged += Judge(r).Has(reason) ? 1 : 0;
    }
    EXPECT_EQ(CountFor(s, reason), judged) << ReasonWord(reason);
  }
}

TEST(Judge, ReasonsInOrder) {
  struct Case {
    const char* what;
    RepoStatus record;
    std::vector<std::string> want;
  };
  RepoStatus everything = Record(false, {{2, 0}, {0, 1}});
  everything.Operation = "MERGING";
  everything.ConflictCount = 1;
  everything.StashCount = 1;
  everything.UnpushedBranches = 1;
  // The copy is taken before Fail, so everything keeps its seven reasons, while failed has the
  // same fields and is judged by its error alone.
  RepoStatus failed = everything;
  failed.Fail(Error("failed to get head: reference not found"));
  RepoStatus quiet = Record(true, {{0, 0}});
  quiet.LocalBranches->front().IsStale = true;
  quiet.HasNoRemote = true;
  quiet.FetchError = "fatal: unable to access";
  const Case cases[] = {
      {"clean", Record(true, {}), {}},
      {"every reason",
       everything,
       {"operation", "conflicts", "dirty", "ahead", "behind", "stash", "unpushed"}},
      {"a failed inspection is the error alone", failed, {"error"}},
      {"stale, no remote and a failed fetch are shown, not counted", quiet, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (Reason r : Judge(c.record).Reasons()) got.emplace_back(ReasonWord(r));
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(Judge(c.record).NeedsAction(), !c.want.empty()) << c.what;
  }
}

TEST(NeedsAction, Table) {
  struct Case {
    const char* what;
    RepoStatus record;
    bool want;
  };
  RepoStatus stashed = Record(true, {});
  stashed.StashCount = 1;
  RepoStatus stale_no_remote = Record(true, {{0, 0}});
  stale_no_remote.LocalBranches->front().IsStale = true;
  stale_no_remote.HasNoRemote = true;
  RepoStatus failed_clean = Record(true, {});
  failed_clean.Fail(Error("failed to get head: reference not found"));
  RepoStatus merging = Record(true, {});
  merging.Operation = "MERGING";
  RepoStatus unpushed = Record(true, {{0, 0}});
  unpushed.LocalBranches->front().Unpushed = 2;
  unpushed.UnpushedBranches = 1;
  RepoStatus record_level = Record(true, {});
  // Only the counts on the branches matter; the record's own Ahead and Behind give no reason for
  // action.
  record_level.Ahead = 3;
  record_level.Behind = 2;
  const Case cases[] = {
      {"clean", Record(true, {}), false},
      {"clean with even branches", Record(true, {{0, 0}, {0, 0}}), false},
      {"dirty", Record(false, {}), true},
      {"ahead", Record(true, {{0, 0}, {2, 0}}), true},
      {"behind", Record(true, {{0, 1}}), true},
      {"stashed", stashed, true},
      {"failed", failed_clean, true},
      {"stale branch and no remote", stale_no_remote, false},
      {"record-level counts", record_level, false},
      {"operation in progress", merging, true},
      {"unpushed branch", unpushed, true},
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsAction(c.record), c.want) << c.what;
}

TEST(RepoStatus, FailKeepsTheMessageAndTheFieldsSetBefore) {
  RepoStatus r;
  r.CurrentBranch = "main";
  r.Fail(Error("failed to get status: boom"));
  EXPECT_EQ(r.ErrorMsg, "failed to get status: boom");
  EXPECT_EQ(r.CurrentBranch, "main");
}

}  // namespace
}  // namespace korvane::report
