/*
 * Checks how a record becomes the short status labels shown to the reader, and two helpers for the
 * text around them. Each record in the first table is built by copying an earlier one and changing
 * a few fields, so a change to "clean" or "dirty" reaches the records derived from it. The
 * expected lists fix the order of the labels as well as their wording, and the flag beside them
 * says whether the repository needs action.
 */
#include "render/status.h"

#include <gtest/gtest.h>

namespace korvane::render {
namespace {

using report::BranchInfo;
using report::RepoStatus;

BranchInfo Branch(int64_t ahead, int64_t behind, bool stale = false) {
  BranchInfo b;
  b.Ahead = ahead;
  b.Behind = behind;
  b.IsStale = stale;
  return b;
}

TEST(StatusParts, Table) {
  struct Case {
    const char* what;
    RepoStatus record;
    std::vector<statusPart> want;
    bool needs_action;
  };
  RepoStatus failed;
  failed.ErrorMsg = "failed to open repo: x";
  failed.IsClean = false;
  // The branch is 3 ahead, but a failed record shows ERROR alone, so no arrow may appear.
  failed.LocalBranches = std::vector<BranchInfo>{Branch(3, 0)};

  RepoStatus clean;
  clean.IsClean = true;
  clean.LocalBranches = std::vector<BranchInfo>{Branch(0, 0)};

  // Stale branches, a missing remote and a failed fetch are shown, but none of them makes the
  // repository need action or takes away CLEAN.
  RepoStatus stale_no_remote = clean;
  stale_no_remote.LocalBranches = std::vector<BranchInfo>{Branch(0, 0, true), Branch(0, 0, true)};
  stale_no_remote.HasNoRemote = true;

  RepoStatus stash_only = clean;
  stash_only.StashCount = 1;

  RepoStatus dirty;
  dirty.IsClean = false;
  dirty.ChangedFiles = std::map<std::string, int64_t>{{".md", 1}, {".go", 3}};
  // Ahead and behind are summed separately over the branches, so 2 on one and 1 on the other give
  // both arrows.
  dirty.LocalBranches = std::vector<BranchInfo>{Branch(2, 0), Branch(0, 1)};

  RepoStatus summed = clean;
  summed.LocalBranches = std::vector<BranchInfo>{Branch(0, 0), Branch(0, 0), Branch(5, 0)};

  // Without a file map the label is a bare "DIRTY", with no empty parentheses.
  RepoStatus dirty_no_map;
  dirty_no_map.IsClean = false;

  RepoStatus fetch_failed = stale_no_remote;
  fetch_failed.LocalBranches = std::vector<BranchInfo>{Branch(0, 0, true)};
  fetch_failed.FetchError = "fatal: could not read Username";

  RepoStatus dirty_fetch_failed = dirty_no_map;
  dirty_fetch_failed.FetchError = "fatal: unable to access";

  RepoStatus failed_fetch_failed = failed;
  failed_fetch_failed.FetchError = "fatal: unable to access";

  // A rebase stopped at an edit step: a clean tree, but not CLEAN.
  RepoStatus rebase_clean = clean;
  rebase_clean.Operation = "REBASE 2/3";

  RepoStatus merge_conflict = dirty_no_map;
  merge_conflict.Operation = "MERGING";
  merge_conflict.ConflictCount = 2;
  merge_conflict.StashCount = 1;

  RepoStatus one_conflict = dirty_no_map;
  one_conflict.ConflictCount = 1;

  RepoStatus unpushed = stale_no_remote;
  unpushed.HasNoRemote = false;
  unpushed.LocalBranches = std::vector<BranchInfo>{Branch(0, 0, true), Branch(0, 0)};
  // The label counts branches, not commits: 3 commits on one branch read "1 unpushed". The tree is
  // still marked as clean here, yet the unpushed branch keeps CLEAN away.
  unpushed.LocalBranches->back().Unpushed = 3;
  unpushed.UnpushedBranches = 1;
  unpushed.FetchError = "fatal: unable to access";

  // Starts from "dirty", so its arrows stay at 2 and 1; the branch added below is level with its
  // upstream and contributes only "1 stale".
  RepoStatus everything = dirty;
  everything.Operation = "CHERRY-PICKING";
  everything.ConflictCount = 3;
  everything.StashCount = 2;
  everything.UnpushedBranches = 2;
  everything.LocalBranches->push_back(Branch(0, 0, true));
  everything.HasNoRemote = true;

  // Neither the operation nor the unpushed branch may show beside the error.
  RepoStatus failed_in_operation = failed;
  failed_in_operation.Operation = "BISECTING";
  failed_in_operation.UnpushedBranches = 1;

  const Case cases[] = {
      {"failed", failed, {{partError, "ERROR"}}, true},
      {"clean", clean, {{partClean, "CLEAN"}}, false},
      {"stale and no remote",
       stale_no_remote,
       {{partClean, "CLEAN"}, {partStale, "2 stale"}, {partNoRemote, "(No Remote)"}},
       false},
      {"stash only", stash_only, {{partStash, "1 stash"}}, true},
      {"dirty ahead behind",
       dirty,
       {{partDirty, "DIRTY (3.go, 1.md)"}, {partAhead, "↑2"}, {partBehind, "↓1"}},
       true},
      {"sums branches", summed, {{partAhead, "↑5"}}, true},
      {"dirty without map", dirty_no_map, {{partDirty, "DIRTY"}}, true},
      {"fetch failed between stale and no remote, needing no action",
       fetch_failed,
       {{partClean, "CLEAN"},
        {partStale, "1 stale"},
        {partFetchFailed, "fetch failed"},
        {partNoRemote, "(No Remote)"}},
       false},
      {"dirty and fetch failed",
       dirty_fetch_failed,
       {{partDirty, "DIRTY"}, {partFetchFailed, "fetch failed"}},
       true},
      {"failed record shows only the error", failed_fetch_failed, {{partError, "ERROR"}}, true},
      {"operation on a clean tree", rebase_clean, {{partOperation, "REBASE 2/3"}}, true},
      {"merge with conflicts and a stash",
       merge_conflict,
       {{partOperation, "MERGING"},
        {partDirty, "DIRTY"},
        {partConflicts, "2 conflicts"},
        {partStash, "1 stash"}},
       true},
      {"one conflict", one_conflict, {{partDirty, "DIRTY"}, {partConflicts, "1 conflict"}}, true},
      {"unpushed after stale, before the failed fetch, and never CLEAN",
       unpushed,
       {{partStale, "1 stale"}, {partUnpushed, "1 unpushed"}, {partFetchFailed, "fetch failed"}},
       true},
      {"every part in its place",
       everything,
       {{partOperation, "CHERRY-PICKING"},
        {partDirty, "DIRTY (3.go, 1.md)"},
        {partConflicts, "3 conflicts"},
        {partAhead, "↑2"},
        {partBehind, "↓1"},
        {partStash, "2 stash"},
        {partStale, "1 stale"},
        {partUnpushed, "2 unpushed"},
        {partNoRemote, "(No Remote)"}},
       true},
      {"failed record hides its operation", failed_in_operation, {{partError, "ERROR"}}, true},
  };
  for (const Case& c : cases) {
    auto [parts, needs] = statusParts(c.record);
    EXPECT_EQ(parts, c.want) << c.what;
    EXPECT_EQ(needs, c.needs_action) << c.what;
  }
}

// Entries follow the byte order of the map's keys, not their counts: "(no ext)" comes before ".go"
// and ".Z" before ".a". At most four are named, and the rest are given as a number of extensions,
// not of files: .e with 2 and .f with 7 make "+2". A non-empty result starts with a space so that
// it can follow "DIRTY" directly.
TEST(ChangedFilesSummary, Table) {
  using Map = std::map<std::string, int64_t>;
  EXPECT_EQ(changedFilesSummary(std::nullopt), "");
  EXPECT_EQ(changedFilesSummary(Map{}), "");
  EXPECT_EQ(
      changedFilesSummary(Map{{".a", 1}, {".b", 1}, {".c", 1}, {".d", 1}, {".e", 2}, {".f", 7}}),
      " (1.a, 1.b, 1.c, 1.d, +2)");
  EXPECT_EQ(changedFilesSummary(Map{{".a", 1}, {".b", 1}, {".c", 1}, {".d", 1}}),
            " (1.a, 1.b, 1.c, 1.d)");
  EXPECT_EQ(changedFilesSummary(Map{{".a", 1}, {".b", 1}, {".c", 1}, {".d", 1}, {".e", 1}}),
            " (1.a, 1.b, 1.c, 1.d, +1)");
  EXPECT_EQ(changedFilesSummary(Map{{".go", 2}, {"(no ext)", 1}}), " (1(no ext), 2.go)");
  EXPECT_EQ(changedFilesSummary(Map{{".Z", 1}, {".a", 1}}), " (1.Z, 1.a)");
}

// The home directory is replaced only at the start of the path, so "/srv/home/me/x" stays whole.
// An empty home leaves the path alone, although an empty string is a prefix of any path. The
// separators after it are kept as they are, backslashes included.
TEST(ShortenPath, Table) {
  EXPECT_EQ(ShortenPath("/home/me/code/api", "/home/me", "~"), "~/code/api");
  EXPECT_EQ(ShortenPath("/home/meg/x", "/home/me", "~"), "~g/x");
  EXPECT_EQ(ShortenPath("/srv/home/me/x", "/home/me", "~"), "/srv/home/me/x");
  EXPECT_EQ(ShortenPath("/home/me/x", "", "~"), "/home/me/x");
  EXPECT_EQ(ShortenPath("C:\\Users\\me\\code\\api", "C:\\Users\\me", "~"), "~\\code\\api");
}

}  // namespace
}  // namespace korvane::render
