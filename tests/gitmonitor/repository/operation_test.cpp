// The operation a working tree is in the middle of, for states made with the git CLI and for
// state files written by hand, compared with what git's own prompt shows.

#include "gitmonitor/repository/operation.h"

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "support/gitfixture.h"
#include "support/workstates.h"

namespace korvane::gitmonitor::testing {
namespace {

using korvane::testing::GitConflicts;
using korvane::testing::GitPromptOperation;
using korvane::testing::OperationStates;
using korvane::testing::WorkState;

class OperationTest : public RepoTest {};

TEST_F(OperationTest, EveryOperationLikeGitsPrompt) {
  int prompted = 0;
  for (const WorkState& s : OperationStates()) {
    SCOPED_TRACE(s.name);
    const std::string tree = s.make(git, Path(s.name));
    const RepoStatus r = ScanPath(tree);
    EXPECT_EQ(r.ErrorMsg, "");
    EXPECT_EQ(r.Operation, s.operation);
    EXPECT_EQ(r.ConflictCount, s.conflicts);
    EXPECT_EQ(r.ConflictCount, GitConflicts(git, tree));
    EXPECT_EQ(r.InMergeConflict, s.conflicts > 0);
    if (const auto prompt = GitPromptOperation(git, tree)) {
      EXPECT_EQ(r.Operation, *prompt);
      ++prompted;
    }
  }
  RecordProperty("compared with git's prompt", prompted);
}

// State files written by hand into a real repository's git directory: the order among them,
// the counts, and what is not a file or a directory where one is expected.
TEST_F(OperationTest, StateFilesInGitsOrder) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // path below .git -> content
    std::vector<std::string> dirs;             // directories below .git
    std::string want;
    bool like_prompt = true;  // the prompt shows whatever the count files hold
  };
  const Case cases[] = {
      {"nothing", {}, {}, ""},
      {"interactive rebase",
       {{"rebase-merge/msgnum", "3\n"}, {"rebase-merge/end", "7\n"}},
       {},
       "REBASE 3/7"},
      {"line ends with a carriage return",
       {{"rebase-merge/msgnum", "3\r\n"}, {"rebase-merge/end", "7\r\n"}},
       {},
       "REBASE 3/7"},
      {"rebase without its counts", {}, {"rebase-merge"}, "REBASE"},
      {"rebase with one count", {{"rebase-merge/msgnum", "3\n"}}, {}, "REBASE"},
      {"counts that are no numbers",
       {{"rebase-merge/msgnum", "3\x1b[31m\n"}, {"rebase-merge/end", "7\n"}},
       {},
       "REBASE",
       false},
      {"rebase-merge as a file", {{"rebase-merge", "x\n"}}, {}, ""},
      {"apply backend",
       {{"rebase-apply/next", "1\n"}, {"rebase-apply/last", "2\n"}, {"rebase-apply/rebasing", ""}},
       {},
       "REBASE 1/2"},
      {"am",
       {{"rebase-apply/next", "2\n"}, {"rebase-apply/last", "5\n"}, {"rebase-apply/applying", ""}},
       {},
       "AM 2/5"},
      {"am or rebase",
       {{"rebase-apply/next", "1\n"}, {"rebase-apply/last", "2\n"}},
       {},
       "AM/REBASE 1/2"},
      {"rebase before merge",
       {{"rebase-merge/msgnum", "1\n"}, {"MERGE_HEAD", "x\n"}},
       {},
       "REBASE"},
      {"merge before cherry-pick",
       {{"MERGE_HEAD", "x\n"}, {"CHERRY_PICK_HEAD", "x\n"}},
       {},
       "MERGING"},
      {"cherry-pick before revert",
       {{"CHERRY_PICK_HEAD", "x\n"}, {"REVERT_HEAD", "x\n"}},
       {},
       "CHERRY-PICKING"},
      {"revert before the sequencer",
       {{"REVERT_HEAD", "x\n"}, {"sequencer/todo", "pick 1234 x\n"}},
       {},
       "REVERTING"},
      {"sequencer picking", {{"sequencer/todo", "pick 1234 x\n"}}, {}, "CHERRY-PICKING"},
      {"sequencer reverting", {{"sequencer/todo", "revert\t1234 x\n"}}, {}, "REVERTING"},
      {"sequencer with a short pick alone", {{"sequencer/todo", "p \n"}}, {}, "CHERRY-PICKING"},
      {"sequencer with a short pick and more", {{"sequencer/todo", "p 1234 x\n"}}, {}, ""},
      {"sequencer with another command before bisect",
       {{"sequencer/todo", "exec make\n"}, {"BISECT_LOG", "x\n"}},
       {},
       "BISECTING"},
      {"bisect", {{"BISECT_LOG", "# bad: x\n"}}, {}, "BISECTING"},
      {"a directory is no merge", {}, {"MERGE_HEAD"}, ""},
      {"empty files count", {{"MERGE_HEAD", ""}}, {}, "MERGING"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = Path("r" + std::to_string(i++));
    MakeRepo(git, dir);
    for (const std::string& d : c.dirs) MakeDirs(dir + "/.git/" + d);
    for (const auto& [path, content] : c.files) WriteFile(dir + "/.git/" + path, content);
    EXPECT_EQ(operationInProgress(dir + "/.git/"), c.want);
    if (!c.like_prompt) continue;
    if (const auto prompt = GitPromptOperation(git, dir)) {
      EXPECT_EQ(*prompt, c.want);
    }
  }
}

// A long series left half-done writes long state files: a cherry-pick or revert of 1,500
// commits keeps one todo line per commit left, a bisect that skipped a range one log line pair
// per skipped commit. Their size says nothing about whether the operation is in progress.
TEST_F(OperationTest, LongStateFilesStillShowTheOperation) {
  constexpr int kCommits = 1500;
  constexpr size_t kLong = 64 * 1024;
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> steps;  // git commands after the series is made
    const char* file;                             // the state file that grows, below .git
    std::string want;
  };
  // The first pick or revert conflicts with the local change to f.txt; resolving it with a
  // commit leaves the sequencer's todo list alone to tell the operation.
  const Case cases[] = {
      {"a cherry-pick stopped between two commits",
       {{"cherry-pick", "main..side"}, {"add", "f.txt"}, {"commit", "-q", "--no-edit"}},
       "sequencer/todo",
       "CHERRY-PICKING"},
      {"a revert stopped between two commits",
       {{"revert", "--no-edit", "side~" + std::to_string(kCommits - 1) + "..side"},
        {"add", "f.txt"},
        {"commit", "-q", "--no-edit"}},
       "sequencer/todo",
       "REVERTING"},
      {"a bisect that skipped a range",
       {{"bisect", "start", "side", "side~1400"}, {"bisect", "skip", "side~1399..side~100"}},
       "BISECT_LOG",
       "BISECTING"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = Path("long" + std::to_string(i++));
    MakeRepo(git, dir);
    // A branch of long-titled commits, each changing f.txt, made in one fast-import.
    std::string stream;
    for (int n = 1; n <= kCommits; ++n) {
      const std::string title = "change number " + std::to_string(n) +
                                " of a long series of commits to be taken one by one\n";
      stream += "commit refs/heads/side\ncommitter A <a@example.com> " +
                std::to_string(1700000000 + n) + " +0000\ndata " + std::to_string(title.size()) +
                "\n" + title + (n == 1 ? "from refs/heads/main\n" : "") +
                "M 100644 inline f.txt\ndata <<END\nv" + std::to_string(n) + "\nEND\n\n";
    }
    git.Feed(dir, {"fast-import", "--quiet"}, stream);
    Commit(dir, "f.txt", "local\n", "local");
    for (const auto& step : c.steps) (void)git.Try(dir, step);
    struct stat st;
    ASSERT_EQ(stat((dir + "/.git/" + c.file).c_str(), &st), 0);
    ASSERT_GT(static_cast<size_t>(st.st_size), kLong);
    EXPECT_EQ(ScanPath(dir).Operation, c.want);
    if (const auto prompt = GitPromptOperation(git, dir)) {
      EXPECT_EQ(*prompt, c.want);
    }
  }
}

// A named pipe where a state file belongs is never read, so the inspection cannot block on it.
TEST_F(OperationTest, NamedPipesAreNeverRead) {
  struct Case {
    const char* pipe;
    std::map<std::string, std::string> files;
    std::string want;
  };
  const Case cases[] = {
      {"MERGE_HEAD", {}, ""},
      {"rebase-merge/msgnum", {{"rebase-merge/end", "7\n"}}, "REBASE"},
      {"sequencer/todo", {{"BISECT_LOG", "x\n"}}, "BISECTING"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipe);
    const std::string dir = Path("p" + std::to_string(i++));
    MakeRepo(git, dir);
    for (const auto& [path, content] : c.files) WriteFile(dir + "/.git/" + path, content);
    const std::string pipe = dir + "/.git/" + c.pipe;
    MakeDirs(pipe.substr(0, pipe.rfind('/')));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    auto answer = std::async(std::launch::async, [&] { return ScanPath(dir).Operation; });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the inspection blocked on the pipe";
    EXPECT_EQ(answer.get(), c.want);
  }
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
