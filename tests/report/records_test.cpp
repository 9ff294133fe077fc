#include "report/records.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace korvane::report {
namespace {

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

TEST(CountSummary, Table) {
  const auto rec = Record;
  EXPECT_EQ(CountSummary({}), (Summary{0, 0, 0, 0, 0}));
  EXPECT_EQ(CountSummary({rec(false, {{1, 1}}, "boom")}), (Summary{1, 0, 0, 0, 1}));
  EXPECT_EQ(CountSummary({rec(true, {{1, 0}, {2, 0}, {3, 0}}, "")}), (Summary{1, 0, 1, 0, 0}));
  EXPECT_EQ(CountSummary({rec(true, {{0, 0}, {0, 4}}, "")}), (Summary{1, 0, 0, 1, 0}));
  EXPECT_EQ(CountSummary({rec(false, {{2, 3}}, "")}), (Summary{1, 1, 1, 1, 0}));
  EXPECT_EQ(CountSummary({rec(true, {{0, 0}}, ""), rec(true, {}, "")}), (Summary{2, 0, 0, 0, 0}));
  RepoStatus with_record_level;
  with_record_level.IsClean = true;
  with_record_level.Ahead = 5;  // record-level counts play no part
  EXPECT_EQ(CountSummary({with_record_level}), (Summary{1, 0, 0, 0, 0}));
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
