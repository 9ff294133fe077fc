// Commits on no remote, counted by the walker and compared with the commits `git rev-list B`
// lists that `git rev-list --remotes` does not.

#include "gitmonitor/history/unpushed.h"

#include <filesystem>
#include <functional>

#include "gitmonitor/gitfixture.h"
#include "support/workstates.h"

namespace korvane::gitmonitor::testing {
namespace {

using korvane::testing::GitUnpushed;
using korvane::testing::UnpushedStates;
using korvane::testing::WorkState;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class UnpushedTest : public RepoTest {
 protected:
  /// What git counts for the branch, or 0 when korvane measures it against its upstream or
  /// the repository has no remote.
  int64_t Want(const std::string& dir, const std::string& branch) {
    if (Trimmed(git(dir, {"remote"})).empty()) return 0;
    const std::string upstream =
        Trimmed(git(dir, {"for-each-ref", "--format=%(upstream)", "refs/heads/" + branch}));
    if (!upstream.empty() &&
        git.Try(dir, {"rev-parse", "-q", "--verify", upstream}).exit_code == 0) {
      return 0;
    }
    return GitUnpushed(git, dir, branch);
  }

  /// A commit on the empty tree with exact parents and date.
  std::string CommitTree(const std::string& dir, const std::vector<std::string>& parents,
                         int64_t when, const std::string& message) {
    std::vector<std::string> args = {"commit-tree", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"};
    for (const auto& p : parents) args.insert(args.end(), {"-p", p});
    args.insert(args.end(), {"-m", message});
    git.SetDate(std::to_string(when) + " +0000");
    return Trimmed(git(dir, args));
  }

  /// The counts of `tips` in this order from one counter, whose walk serves them all.
  std::vector<int64_t> CountInTurn(const std::string& dir, const std::vector<std::string>& tips) {
    std::vector<int64_t> counts;
    auto repo = openRepository(dir);
    EXPECT_TRUE(repo.ok());
    if (!repo) return counts;
    CommitSource source(repo->get());
    UnpushedCounter counter(source);
    for (const std::string& tip : tips) {
      git_oid id;
      git_oid_fromstr(&id, tip.c_str());
      auto n = counter.Count(id);
      EXPECT_TRUE(n.ok()) << (n ? "" : n.error().message);
      counts.push_back(n ? static_cast<int64_t>(*n) : -1);
    }
    return counts;
  }

  int64_t Count(const std::string& dir, const std::string& tip) {
    auto repo = openRepository(dir);
    EXPECT_TRUE(repo.ok());
    if (!repo) return -1;
    git_oid id;
    git_oid_fromstr(&id, tip.c_str());
    auto n = countUnpushed(repo->get(), id);
    EXPECT_TRUE(n.ok()) << (n ? "" : n.error().message);
    return n ? static_cast<int64_t>(*n) : -1;
  }
};

TEST_F(UnpushedTest, RepositoryStatesLikeGit) {
  for (const WorkState& s : UnpushedStates()) {
    SCOPED_TRACE(s.name);
    const std::string tree = s.make(git, Path(s.name));
    const RepoStatus r = ScanPath(tree);
    EXPECT_EQ(r.ErrorMsg, "");
    ASSERT_TRUE(r.LocalBranches.has_value());
    std::map<std::string, int64_t> got;
    for (const BranchInfo& b : *r.LocalBranches) {
      EXPECT_EQ(b.Unpushed, Want(tree, b.Name)) << b.Name;
      if (b.Unpushed > 0) got[b.Name] = b.Unpushed;
    }
    EXPECT_EQ(got, s.unpushed);
    EXPECT_EQ(r.UnpushedBranches, static_cast<int64_t>(s.unpushed.size()));
  }
}

TEST_F(UnpushedTest, BranchWithUpstreamKeepsItsAheadCount) {
  const std::string dir = Path("r");
  const std::string origin = Path("origin.git");
  MakeDirs(origin);
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  MakeRepo(git, dir);
  git(dir, {"remote", "add", "origin", origin});
  git(dir, {"push", "-q", "-u", "origin", "main"});
  Commit(dir, "a.txt", "a\n");
  Commit(dir, "b.txt", "b\n");
  const RepoStatus r = ScanPath(dir);
  ASSERT_TRUE(r.LocalBranches.has_value());
  EXPECT_EQ(r.LocalBranches->front().Ahead, 2);
  EXPECT_EQ(r.LocalBranches->front().Unpushed, 0);
  EXPECT_EQ(r.UnpushedBranches, 0);
  EXPECT_EQ(GitUnpushed(git, dir, "main"), 2) << "git counts it, korvane shows it as ahead";
}

// A branch that stands where a remote-tracking branch does is answered from its tip, as git
// answers it: nothing below the tip is read, so a commit missing there changes nothing.
TEST_F(UnpushedTest, BranchAtARemoteTipReadsNothingBelowIt) {
  const std::string dir = Path("at-tip");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  const int64_t t = kNow - 30 * 86400;
  std::vector<std::string> line = {CommitTree(dir, {}, t, "c0")};
  for (int i = 1; i < 8; ++i) line.push_back(CommitTree(dir, {line.back()}, t + i * 60, "c"));
  git(dir, {"update-ref", "refs/heads/main", line[7]});
  git(dir, {"update-ref", "refs/remotes/origin/main", line[7]});
  git(dir, {"update-ref", "refs/remotes/origin/old", line[2]});
  const std::string parent = line[6];
  std::filesystem::remove(dir + "/.git/objects/" + parent.substr(0, 2) + "/" + parent.substr(2));
  // git counts without reading below the tip either (a full listing would meet the hole).
  EXPECT_EQ(Trimmed(git(dir, {"rev-list", "--count", "main", "--not", "--remotes"})), "0");
  EXPECT_EQ(Count(dir, line[7]), 0);
}

// Many old branches, merged into what the remote has long ago, counted by one walk in the
// order the branches are listed, some twice.
TEST_F(UnpushedTest, OneWalkServesManyBranches) {
  const std::string dir = Path("many");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  const int64_t t = kNow - 400 * 86400;
  std::vector<std::string> line = {CommitTree(dir, {}, t, "root")};
  for (int i = 1; i < 120; ++i) line.push_back(CommitTree(dir, {line.back()}, t + i * 3600, "c"));
  git(dir, {"update-ref", "refs/remotes/origin/main", line[100]});
  std::vector<std::string> tips;
  for (int at : {90, 10, 100, 50, 119, 0, 60, 105, 10}) tips.push_back(line[at]);
  // A side branch off an old commit, with work of its own.
  std::string side = CommitTree(dir, {line[20]}, t + 200 * 3600, "side");
  side = CommitTree(dir, {side}, t + 201 * 3600, "side again");
  tips.push_back(side);
  std::vector<int64_t> want;
  for (const std::string& tip : tips) {
    want.push_back(std::stoll(git(dir, {"rev-list", "--count", tip, "--not", "--remotes"})));
  }
  EXPECT_EQ(CountInTurn(dir, tips), want);
  EXPECT_EQ(want, (std::vector<int64_t>{0, 0, 0, 0, 19, 0, 0, 5, 0, 2}));
  git(dir, {"commit-graph", "write", "--reachable"});
  EXPECT_EQ(CountInTurn(dir, tips), want);
}

// Remote-tracking references of every kind: packed, symbolic, an annotated tag, a blob and a
// commit that is missing. Those that name no commit exclude nothing.
TEST_F(UnpushedTest, EveryKindOfRemoteTrackingReference) {
  const std::string dir = Path("kinds");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  const int64_t t = kNow - 100 * 86400;
  std::vector<std::string> line = {CommitTree(dir, {}, t, "c0")};
  for (int i = 1; i < 8; ++i) line.push_back(CommitTree(dir, {line.back()}, t + i, "c"));
  git(dir, {"update-ref", "refs/heads/main", line[7]});
  git(dir, {"update-ref", "refs/remotes/origin/main", line[1]});
  git(dir, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  EXPECT_EQ(Count(dir, line[7]), GitUnpushed(git, dir, "main"));
  EXPECT_EQ(Count(dir, line[7]), 6);

  git.SetDate(std::to_string(t + 100) + " +0000");
  git(dir, {"tag", "-a", "-m", "tag", "v1", line[3]});
  git(dir, {"update-ref", "refs/remotes/tags/v1", Trimmed(git(dir, {"rev-parse", "v1"}))});
  EXPECT_EQ(Count(dir, line[7]), GitUnpushed(git, dir, "main"));
  EXPECT_EQ(Count(dir, line[7]), 4);

  const std::string blob = Trimmed(git.Feed(dir, {"hash-object", "-w", "--stdin"}, "blob\n"));
  git(dir, {"update-ref", "refs/remotes/odd/blob", blob});
  git(dir, {"pack-refs", "--all"});
  ASSERT_FALSE(std::filesystem::exists(dir + "/.git/refs/remotes/origin/main"));
  EXPECT_EQ(Count(dir, line[7]), GitUnpushed(git, dir, "main"));
  EXPECT_EQ(Count(dir, line[7]), 4);

  // A reference to a commit that is not there: git leaves it out as broken.
  WriteFile(dir + "/.git/refs/remotes/odd/missing", std::string(40, 'e') + "\n");
  EXPECT_EQ(Count(dir, line[7]), 4);
  EXPECT_EQ(Count(dir, line[3]), 0);
  EXPECT_EQ(Count(dir, line[0]), 0);
}

// Histories whose committer dates jump back by years, read from the objects, from a
// commit-graph, with commits newer than the graph and from damaged graphs (the walk then reads
// objects): every count is git's.
TEST_F(UnpushedTest, WalksLikeGitWithAndWithoutTheCommitGraph) {
  const std::string dir = Path("graph");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  const int64_t t = kNow - 1000 * 86400;
  const std::string base = CommitTree(dir, {}, t, "base");
  std::string old = base;
  for (int i = 0; i < 12; ++i) old = CommitTree(dir, {old}, 100000000 + i, "dated 1973");
  const std::string recent = CommitTree(dir, {base}, t + 10, "recent");
  const std::string merged = CommitTree(dir, {recent, old}, t + 20, "merge of the 1973 line");
  const std::string after = CommitTree(dir, {merged}, 100000050, "dated 1973 again");
  const std::string side = CommitTree(dir, {old}, t + 30, "side on the 1973 line");
  std::string old_half = base;
  for (int i = 0; i < 6; ++i) old_half = CommitTree(dir, {old_half}, 100000000 + i, "dated 1973");
  git(dir, {"update-ref", "refs/heads/main", after});
  git(dir, {"update-ref", "refs/heads/side", side});
  git(dir, {"update-ref", "refs/remotes/origin/recent", recent});
  git(dir, {"update-ref", "refs/remotes/other/old", CommitTree(dir, {old}, t + 40, "on old")});
  std::vector<std::string> tips = {after, side, merged, recent, base, old};

  const std::string graph = dir + "/.git/objects/info/commit-graph";
  std::string newer;
  struct State {
    const char* name;
    std::function<void()> make;
    bool damaged = false;
  };
  const State states[] = {
      {"objects only", [] {}},
      {"one graph file",
       [&] {
         git(dir, {"commit-graph", "write", "--reachable"});
       }},
      {"commits newer than the graph",
       [&] {
         newer = CommitTree(dir, {after}, t + 50, "newer");
         newer = CommitTree(dir, {newer, side}, 100000070, "newer merge, dated back");
         git(dir, {"update-ref", "refs/heads/main", newer});
         tips.push_back(newer);
       }},
      {"damaged graph file", [&] { WriteFile(graph, ReadFile(graph).substr(0, 600)); }, true},
      {"split chain",
       [&] {
         std::filesystem::remove(graph);
         git(dir, {"commit-graph", "write", "--reachable", "--split=no-merge"});
       }},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    state.make();
    std::vector<int64_t> want;
    for (const std::string& tip : tips) {
      want.push_back(std::stoll(
          git(dir, {"-c", state.damaged ? "core.commitGraph=false" : "core.commitGraph=true",
                    "rev-list", "--count", tip, "--not", "--remotes"})));
      EXPECT_EQ(Count(dir, tip), want.back()) << tip;
    }
    // One walk for every branch, in either order: what one count learnt of the remotes' history
    // must not change the next one's answer.
    EXPECT_EQ(CountInTurn(dir, tips), want);
    std::vector<std::string> reversed(tips.rbegin(), tips.rend());
    std::vector<int64_t> want_reversed(want.rbegin(), want.rend());
    EXPECT_EQ(CountInTurn(dir, reversed), want_reversed);
  }
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
