// `korvane -json` from the command line on fixture repositories, compared byte for byte.
#include <gtest/gtest.h>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

// Builds two real repositories with pinned commit dates, names a third path that is never created,
// runs the binary with -json and compares standard output with a literal document. The literal
// carries @DIR@, @ALPHA@ and @BETA@ where the text depends on the temporary directory or on a
// commit id. These marks are filled in after the run, the ids from git itself, so a wrong id in
// the report shows up as a difference. The replacing helper needs a non-empty pattern, because an
// empty one is found at every position and the loop would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the pattern is not
  // expanded again: "a" to "aa" turns "aba" into "aabaa" and stops.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// git ends the output of rev-parse with a newline, which would otherwise land inside the JSON
// string.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

const char* kExpected = R"json({
  "version": "1.3.0",
  "results": [
    {
      "name": "alpha",
      "path": "@DIR@/alpha",
      "current_branch": "main",
      "last_commit_id": "@ALPHA@",
      "last_commit_msg": "initial \u003cone\u003e \u0026 more\n\nbody line\n",
      "last_commit_at": "2024-01-02T03:04:05+02:00",
      "local_branches": [
        {
          "name": "main",
          "is_head": true,
          "ahead": 0,
          "behind": 0,
          "last_commit_at": "2024-01-02T03:04:05+02:00",
          "is_stale": false,
          "unpushed": 0
        },
        {
          "name": "old",
          "is_head": false,
          "ahead": 0,
          "behind": 0,
          "last_commit_at": "2024-01-02T03:04:05+02:00",
          "is_stale": true,
          "unpushed": 0
        }
      ],
      "is_clean": true,
      "modified_count": 0,
      "untracked_count": 0,
      "deleted_count": 0,
      "stash_count": 0,
      "changed_files": {},
      "remote_url": "",
      "remote_branch_name": "",
      "is_tracking": false,
      "ahead": 0,
      "behind": 0,
      "incoming_commits": null,
      "is_diverged": false,
      "last_fetch_at": "0001-01-01T00:00:00Z",
      "has_remote_updates": false,
      "in_merge_conflict": false,
      "has_no_remote": true,
      "main_language": "",
      "operation": "",
      "conflict_count": 0,
      "unpushed_branches": 0,
      "needs_action": false,
      "reasons": [],
      "staged_count": 0,
      "operation_branch": "",
      "fetch_error": ""
    },
    {
      "name": "beta",
      "path": "@DIR@/beta",
      "current_branch": "main",
      "last_commit_id": "@BETA@",
      "last_commit_msg": "initial\n",
      "last_commit_at": "2024-01-02T03:04:05Z",
      "local_branches": [
        {
          "name": "main",
          "is_head": true,
          "ahead": 0,
          "behind": 0,
          "last_commit_at": "2024-01-02T03:04:05Z",
          "is_stale": false,
          "unpushed": 0
        }
      ],
      "is_clean": false,
      "modified_count": 3,
      "untracked_count": 2,
      "deleted_count": 0,
      "stash_count": 0,
      "changed_files": {
        "(no ext)": 1,
        ".md": 1,
        ".txt": 1
      },
      "remote_url": "",
      "remote_branch_name": "",
      "is_tracking": false,
      "ahead": 0,
      "behind": 0,
      "incoming_commits": null,
      "is_diverged": false,
      "last_fetch_at": "0001-01-01T00:00:00Z",
      "has_remote_updates": false,
      "in_merge_conflict": false,
      "has_no_remote": true,
      "main_language": "",
      "operation": "",
      "conflict_count": 0,
      "unpushed_branches": 0,
      "needs_action": true,
      "reasons": [
        "dirty"
      ],
      "staged_count": 0,
      "operation_branch": "",
      "fetch_error": ""
    },
    {
      "name": "gamma",
      "path": "@DIR@/gamma",
      "current_branch": "",
      "last_commit_id": "",
      "last_commit_msg": "",
      "last_commit_at": "0001-01-01T00:00:00Z",
      "local_branches": null,
      "is_clean": false,
      "modified_count": 0,
      "untracked_count": 0,
      "deleted_count": 0,
      "stash_count": 0,
      "changed_files": {},
      "remote_url": "",
      "remote_branch_name": "",
      "is_tracking": false,
      "ahead": 0,
      "behind": 0,
      "incoming_commits": null,
      "is_diverged": false,
      "last_fetch_at": "0001-01-01T00:00:00Z",
      "has_remote_updates": false,
      "in_merge_conflict": false,
      "has_no_remote": false,
      "main_language": "",
      "error": "path does not exist: @DIR@/gamma",
      "operation": "",
      "conflict_count": 0,
      "unpushed_branches": 0,
      "needs_action": true,
      "reasons": [
        "error"
      ],
      "staged_count": 0,
      "operation_branch": "",
      "fetch_error": ""
    }
  ],
  "summary": {
    "total": 3,
    "dirty": 1,
    "ahead": 0,
    "behind": 0,
    "errors": 1,
    "needs_action": 2,
    "stashed": 0,
    "unpushed": 0,
    "in_operation": 0,
    "conflicted": 0
  }
}
)json";

TEST(JsonRun, DeterministicFixtureByteForByte) {
  TempDir tmp;
  Git git(tmp / "home");
  MakeDirs(tmp / "home");
  const std::string repos = tmp / "repos";

  // The +02:00 offset must come back in the report although the run has TZ=UTC: times keep the
  // zone of the commit.
  git.SetDate("2024-01-02T03:04:05+02:00");
  MakeDirs(repos + "/alpha");
  git(repos + "/alpha", {"init", "-q", "-b", "main"});
  WriteFile(repos + "/alpha/a.txt", "a\n");
  git(repos + "/alpha", {"add", "a.txt"});
  git(repos + "/alpha",
      {"commit", "-q", "--cleanup=verbatim", "-m", "initial <one> & more\n\nbody line\n"});
  // This only creates the branch, so main stays checked out. Both point at the same old commit,
  // yet just "old" is expected to be stale.
  git(repos + "/alpha", {"branch", "old"});

  git.SetDate("2024-01-02T03:04:05Z");
  MakeRepo(git, repos + "/beta", {{"README.md", "hello\n"}});
  // One changed tracked file and the two new ones below give modified_count 3 and untracked_count
  // 2, with one entry each for .md, .txt and "(no ext)".
  WriteFile(repos + "/beta/README.md", "changed\n");
  // The whole notes directory is untracked, and the file inside it must still be counted by its
  // extension.
  WriteFile(repos + "/beta/notes/todo.txt", "x\n");
  WriteFile(repos + "/beta/Makefile", "all:\n");

  // Listed out of order on purpose: the report is sorted by name.
  WriteFile(tmp / "repos.ini", "[projects]\ngamma = " + repos + "/gamma\nbeta = " + repos +
                                   "/beta\nalpha = " + repos + "/alpha\n");

  ProcessOptions opts;
  opts.env = {{"HOME", tmp / "home"}, {"TZ", "UTC"}};
  ProcessResult r = testing::Run({KorvaneBinary(), "-config", tmp / "repos.ini", "-json"}, opts);
  EXPECT_EQ(r.exit_code, 0);  // failed repositories do not fail the run
  EXPECT_EQ(r.err, "");

  std::string want = ReplaceAll(kExpected, "@DIR@", repos);
  want = ReplaceAll(want, "@ALPHA@", Trim(git(repos + "/alpha", {"rev-parse", "HEAD"})));
  want = ReplaceAll(want, "@BETA@", Trim(git(repos + "/beta", {"rev-parse", "HEAD"})));
  EXPECT_EQ(r.out, want);
}

}  // namespace
}  // namespace korvane::testing
