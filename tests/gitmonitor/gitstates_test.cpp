// States that real machines have, built with the git CLI and compared with git's own answers:
// paths removed from the index, local upstreams, shallow clones, split indexes, conflicts.

#include <filesystem>
#include <functional>
#include <sstream>

#include "gitfixture.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/aheadbehind.h"
#include "gitmonitor/scanner_internal.h"
#include "repogen.h"

namespace korvane::gitmonitor::testing {
namespace {

// Fixture for tests that put a repository into an unusual state and then ask git, in that same
// repository, what the right answer is. Most expectations therefore come from git's output, and
// literal numbers stand beside them where a test must pin the exact result.
class GitStatesTest : public RepoTest {
 protected:
  /// The counts of the record must be those of git's status of `dir`.
  void ExpectStatusLikeGit(const RepoStatus& r, const std::string& dir, const std::string& what) {
    // The expected record is git's own list of paths put through evaluateStatus. It holds that
    // function's view of the list, so tests that care about how a state is counted also check
    // literal numbers.
    RepoStatus want;
    evaluateStatus(GitStatus(dir), want);
    EXPECT_EQ(r.ErrorMsg, "") << what;
    EXPECT_EQ(r.IsClean, want.IsClean) << what;
    EXPECT_EQ(r.ModifiedCount, want.ModifiedCount) << what;
    EXPECT_EQ(r.UntrackedCount, want.UntrackedCount) << what;
    EXPECT_EQ(r.DeletedCount, want.DeletedCount) << what;
    EXPECT_EQ(r.ChangedFiles, want.ChangedFiles) << what;
  }

  /// What git counts for BRANCH...UPSTREAM in `dir`.
  std::pair<int64_t, int64_t> GitCounts(const std::string& dir, const std::string& range) {
    // With --left-right --count git prints two numbers: the commits only the left side reaches,
    // then those only the right side reaches. For BRANCH...UPSTREAM that is ahead, then behind.
    std::istringstream out(git(dir, {"rev-list", "--left-right", "--count", range}));
    // Neither number can be -1 in git's answer. If the output is empty both stay -1, and if it
    // does not start with a number the second still does, so a failed read cannot pass for a real
    // pair of counts.
    int64_t a = -1, b = -1;
    out >> a >> b;
    return {a, b};
  }

  // The pointer returned leads into the record's own list, so the record must outlive it. A name
  // that is not listed, or an absent list, adds a failure without ending the test and gives null,
  // so a caller has to check before using the result.
  const BranchInfo* Branch(const RepoStatus& r, const std::string& name) {
    if (r.LocalBranches) {
      for (const BranchInfo& b : *r.LocalBranches) {
        if (b.Name == name) return &b;
      }
    }
    ADD_FAILURE() << "no branch " << name;
    return nullptr;
  }

  /// A linear history of `n` commits on main, each touching its own file, dated a day apart.
  void History(const std::string& dir, int n, int64_t start) {
    for (int i = 0; i < n; ++i) {
      // The date is set before each commit so that history grows older to newer by exactly one
      // day: with n = 12 the last commit is dated start plus 11 days.
      git.SetDate(std::to_string(start + i * 86400) + " +0000");
      Commit(dir, "f" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
    }
  }
};

// Both cases end in one state: HEAD has a.txt, the index does not, and the disk does. Git reports
// such a path on two lines, so a count of lines and a count of paths differ, and the test pins how
// each counter takes it.
TEST_F(GitStatesTest, PathRemovedFromTheIndexButOnDiskCountsOnceAsUntracked) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    bool recreate;
  };
  const Case cases[] = {
      {"rm --cached", {{"rm", "-q", "--cached", "a.txt"}}, false},
      {"rm then the file written again", {{"rm", "-q", "a.txt"}}, true},
  };
  for (const Case& c : cases) {
    const std::string dir = Path(c.name);
    MakeRepo(git, dir, {{"a.txt", "a\n"}, {"b.md", "b\n"}});
    for (const auto& args : c.commands) git(dir, args);
    // A plain git rm also deletes the file on disk. Without writing it again the path would be a
    // simple staged deletion and have no untracked half.
    if (c.recreate) WriteFile(dir + "/a.txt", "again\n");
    RepoStatus r = ScanPath(dir);
    // The one path gives one modified and one untracked, and its staged removal does not count as
    // deleted. The extension is counted once, and b.md, which nobody touched, adds no entry.
    EXPECT_EQ(r.ModifiedCount, 1) << c.name;
    EXPECT_EQ(r.UntrackedCount, 1) << c.name;
    EXPECT_EQ(r.DeletedCount, 0) << c.name;
    EXPECT_EQ(r.ChangedFiles, (std::map<std::string, int64_t>{{".txt", 1}})) << c.name;
    EXPECT_FALSE(r.IsClean) << c.name;
    // git prints the path twice: "D  a.txt" and "?? a.txt".
    const std::string porcelain = git(dir, {"status", "--porcelain"});
    EXPECT_NE(porcelain.find("D  a.txt"), std::string::npos) << porcelain;
    EXPECT_NE(porcelain.find("?? a.txt"), std::string::npos) << porcelain;
    ExpectStatusLikeGit(r, dir, c.name);
  }
}

// A branch may track another branch of the same repository, which git records with the remote ".".
// The upstream is then refs/heads/main itself and not a remote-tracking reference.
TEST_F(GitStatesTest, LocalUpstreamIsTheNamedBranch) {
  const std::string dir = Path("local");
  MakeRepo(git, dir);
  // Both branches start at main's first commit, before main moves on. After the commits below lf
  // is 0 ahead and 1 behind, and ahead is 2 ahead and 1 behind.
  git(dir, {"branch", "-q", "--track", "lf", "main"});
  git(dir, {"branch", "-q", "--track", "ahead", "main"});
  Commit(dir, "main.txt", "1\n");
  git(dir, {"checkout", "-q", "ahead"});
  Commit(dir, "a1.txt", "1\n");
  Commit(dir, "a2.txt", "2\n");
  git(dir, {"checkout", "-q", "main"});
  // These two checks establish the setup: git really wrote "." as the remote, and git itself sees
  // lf as one behind. If they fail, the comparison below says nothing about local upstreams.
  EXPECT_EQ(git(dir, {"config", "branch.lf.remote"}), ".\n");
  EXPECT_EQ(git(dir, {"for-each-ref", "--format=%(upstream:track)", "refs/heads/lf"}),
            "[behind 1]\n");
  RepoStatus r = ScanPath(dir);
  for (const char* name : {"lf", "ahead"}) {
    const BranchInfo* b = Branch(r, name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::make_pair(b->Ahead, b->Behind), GitCounts(dir, std::string(name) + "...main"))
        << name;
  }
  EXPECT_EQ(Branch(r, "ahead")->Ahead, 2);
  EXPECT_EQ(Branch(r, "ahead")->Behind, 1);
}

TEST_F(GitStatesTest, ShallowClonesCountLikeGit) {
  // origin: main with 12 commits; "side" forked from main 8 commits back with 6 of its own.
  const std::string origin = Path("origin");
  MakeRepo(git, origin);
  // The commits are dated from 100 to 89 days before kNow, so they run in order of date and the
  // test is about the cut history alone.
  History(origin, 12, kNow - 100 * 86400);
  git(origin, {"branch", "-q", "side", "main~8"});
  git(origin, {"checkout", "-q", "side"});
  for (int i = 0; i < 6; ++i) Commit(origin, "s" + std::to_string(i) + ".txt", "s\n");
  git(origin, {"checkout", "-q", "main"});

  const std::string clone = Path("clone");
  git(tmp.path(), {"clone", "-q", "--depth", "5", "--no-single-branch", "file://" + origin, clone});
  ASSERT_TRUE(std::filesystem::exists(clone + "/.git/shallow"));
  struct Case {
    const char* branch;
    const char* start;
    const char* upstream;
  };
  // With depth 5 the clone has the five newest commits of each branch. The fork point is main~8,
  // beyond both cuts, so "across" finds no common commit although the full histories share one.
  // "behind-two" has its merge base inside the five and gives 0 and 2.
  const Case cases[] = {
      {"behind-two", "origin/main~2", "refs/heads/main"},  // inside the shallow history
      {"across", "origin/side", "refs/heads/main"},        // two histories cut at their ends
      {"same", "origin/main", "refs/heads/main"},
      {"own-work", "origin/main~1", "refs/heads/main"},
  };
  // This branch needs a commit of its own, so it is made before the loop, which only renames it to
  // own-work. One commit on top of origin/main~1 makes it 1 ahead and 1 behind.
  git(clone, {"checkout", "-q", "-b", "work", "origin/main~1"});
  Commit(clone, "own.txt", "own\n");
  for (const Case& c : cases) {
    if (std::string(c.branch) == "own-work") {
      git(clone, {"branch", "-q", "-m", "work", c.branch});
    } else {
      git(clone, {"branch", "-q", c.branch, c.start});
    }
    // The upstream is written by hand because git would not choose the wanted one: a start such as
    // origin/main~2 is a commit and not a branch, and starting from origin/side would make side
    // the upstream. Here each branch is to be compared with origin/main.
    git(clone, {"config", "branch." + std::string(c.branch) + ".remote", "origin"});
    git(clone, {"config", "branch." + std::string(c.branch) + ".merge", c.upstream});
  }
  RepoStatus r = ScanPath(clone);
  for (const Case& c : cases) {
    const BranchInfo* b = Branch(r, c.branch);
    ASSERT_NE(b, nullptr);
    const auto want = GitCounts(clone, std::string(c.branch) + "...origin/main");
    EXPECT_EQ(std::make_pair(b->Ahead, b->Behind), want) << c.branch;
  }
  EXPECT_EQ(Branch(r, "behind-two")->Behind, 2);
  EXPECT_GT(Branch(r, "across")->Ahead, 0);
  EXPECT_EQ(Branch(r, "own-work")->Ahead, 1);
}

TEST_F(GitStatesTest, AheadBehindWithDatesGoingBackwards) {
  // Histories whose committer dates jump back by years, so a walk by date meets commits out
  // of order; every count must still be the exact one. (git without a commit-graph walks by
  // date and counts after...side as 4 and 1 here, where the commits only one side reaches are
  // 3 and 1.)
  const std::string dir = Path("skew");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  auto commit = [&](const std::vector<std::string>& parents, int64_t when, const std::string& m) {
    // commit-tree writes a commit object from a tree, parents and a message without touching a
    // branch, the index or the files. That allows any shape of history and any date. The tree is
    // git's well-known empty tree, so the commits differ only in parents, date and message.
    std::vector<std::string> args = {"commit-tree", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"};
    for (const auto& p : parents) args.insert(args.end(), {"-p", p});
    args.insert(args.end(), {"-m", m});
    git.SetDate(std::to_string(when) + " +0000");
    // The id is printed with a newline, which has to go because the string is used later as a
    // parent argument and parsed as an object id.
    return Trim(git(dir, args));
  };
  const int64_t t = kNow - 1000 * 86400;
  std::string base = commit({}, t, "base");
  std::string old = base;
  for (int i = 0; i < 12; ++i) old = commit({old}, 100000000 + i, "dated 1973");  // backwards
  std::string recent = commit({base}, t + 10, "recent");
  std::string merged = commit({recent, old}, t + 20, "merge of the 1973 line");
  std::string after = commit({merged}, 100000050, "dated 1973 again");
  std::string side = commit({old}, t + 30, "side on the 1973 line");
  // The pairs take the odd line from several sides, in both directions. For merged...old only the
  // merge and "recent" are on the left, giving 2 and 0. For old...recent the twelve old commits
  // stand against one, giving 12 and 1. The pair base...after has an ancestor on the left, so it
  // gives 0 and 15.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {after, side}, {merged, old}, {side, recent}, {after, base}, {old, recent}, {base, after}};
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
  for (const auto& [left, right] : pairs) {
    git_oid l, rr;
    git_oid_fromstr(&l, left.c_str());
    git_oid_fromstr(&rr, right.c_str());
    size_t ahead = 0, behind = 0;
    ASSERT_TRUE(countAheadBehind(repo->get(), l, rr, &ahead, &behind));
    const auto want = ExactCounts(dir, left, right);
    EXPECT_EQ(std::make_pair(static_cast<int64_t>(ahead), static_cast<int64_t>(behind)), want)
        << left << "..." << right;
  }
}

// Sets the first parent of the first commit in the commit-graph file at `path` to a position
// past its end, as a damaged file might.
void BreakFirstParent(const std::string& path) {
  std::string g = ReadFile(path);
  // The numbers in the file are stored high byte first. Each byte is cast to uint8_t before the
  // shift because char may be signed, and a byte of 0x80 or more would otherwise become negative
  // and spoil the upper bits.
  auto be32 = [&](size_t at) {
    return uint32_t{uint8_t(g[at])} << 24 | uint32_t{uint8_t(g[at + 1])} << 16 |
           uint32_t{uint8_t(g[at + 2])} << 8 | uint32_t{uint8_t(g[at + 3])};
  };
  ASSERT_GT(g.size(), 8u);
  // Byte 6 of the header holds the number of chunks. The table of chunks follows the 8-byte header
  // in entries of 12 bytes, a 4-byte name and an 8-byte offset, so the entry for i = 2 starts at
  // byte 32.
  for (size_t i = 0; i < uint8_t(g[6]); ++i) {
    const size_t entry = 8 + 12 * i;
    if (g.compare(entry, 4, "CDAT") != 0) continue;
    // Only the low half of the 8-byte offset is read, which is enough for a file as small as the
    // one this test writes. Each record starts with a 20-byte tree id, and the first parent comes
    // right after it.
    const size_t at = be32(entry + 8) + 20;  // after the tree id of the first record
    ASSERT_LT(at + 4, g.size());
    // The four bytes replace four, so everything after them keeps its offset. None of them is
    // zero, which matters because replace takes a C string here and would stop at a zero byte,
    // shortening the file. Read back, the number is 268435455, far above the number of commits in
    // the graph.
    g.replace(at, 4, "\x0f\xff\xff\xff");
    WriteFile(path, g);
    return;
  }
  // Without this a changed file layout would leave the graph intact and the damaged case would
  // test nothing. Here, as with the asserts above, a fatal failure leaves only this helper and the
  // calling test goes on.
  FAIL() << "no CDAT chunk in " << path;
}

TEST_F(GitStatesTest, AheadBehindReadsTheCommitGraph) {
  // The same counts from objects alone, from a commit-graph file, from a split chain of them,
  // with commits newer than the graph, and from damaged files (the walk then reads objects).
  const std::string dir = Path("graph");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  auto commit = [&](const std::vector<std::string>& parents, int64_t when, const std::string& m) {
    std::vector<std::string> args = {"commit-tree", "4b825dc642cb6eb9a060e54bf8d69288fbee4904"};
    for (const auto& p : parents) args.insert(args.end(), {"-p", p});
    args.insert(args.end(), {"-m", m});
    git.SetDate(std::to_string(when) + " +0000");
    return Trim(git(dir, args));
  };
  const int64_t t = kNow - 1000 * 86400;
  std::string base = commit({}, t, "base");
  std::string old = base;
  for (int i = 0; i < 12; ++i) old = commit({old}, 100000000 + i, "dated 1973");
  std::vector<std::string> heads;
  for (int i = 0; i < 4; ++i)
    heads.push_back(commit({base}, t + 10 + i, "head " + std::to_string(i)));
  // Five parents are more than the two a commit-graph record has room for, so the file keeps the
  // others in a separate list. This commit makes the walk read that list as well.
  std::string octopus = commit({heads[0], heads[1], heads[2], heads[3], old}, t + 20, "octopus");
  std::string after = commit({octopus}, 100000050, "dated 1973 again");
  // commit-tree leaves the commits without a branch, and commit-graph write --reachable takes only
  // what references reach. Without these two references the graph would not contain them.
  git(dir, {"update-ref", "refs/heads/main", after});
  git(dir, {"update-ref", "refs/heads/side", old});
  // In after...old the left side alone has after, the octopus and the four heads, so the counts
  // are 6 and 0. Two heads compared with each other give 1 and 1, and base...octopus gives 0 and
  // 17: the octopus, four heads and twelve old commits.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {after, old}, {octopus, heads[2]}, {heads[0], heads[3]}, {old, after}, {base, octopus}};

  const std::string graph = dir + "/.git/objects/info/commit-graph";
  const std::string chain = dir + "/.git/objects/info/commit-graphs";
  std::string newer;  // commits made after the graph, so read from objects
  struct State {
    const char* name;
    std::function<void()> make;
    bool damaged = false;  // git is told to leave the graph aside; the walk must notice
  };
  // The states run in this order on one repository, and each step starts from the files the one
  // before it left. The truncated file, for example, is a shortened copy of the one already
  // damaged, so moving an entry changes what the later ones test.
  const State states[] = {
      {"objects only", [] {}},
      {"one graph file",
       [&] {
         git(dir, {"commit-graph", "write", "--reachable"});
       }},
      {"commits newer than the graph",
       [&] {
         // The branch moves on but the graph is not written again, so the two new commits are
         // found only as objects while their parents are in the graph. A walk has to pass from one
         // source to the other.
         newer = commit({after}, t + 40, "newer");
         newer = commit({newer, heads[1]}, t + 50, "newer merge");
         git(dir, {"update-ref", "refs/heads/main", newer});
       }},
      {"damaged graph file", [&] { BreakFirstParent(graph); }, true},
      {"truncated graph file", [&] { WriteFile(graph, ReadFile(graph).substr(0, 600)); }, true},
      {"split chain",
       [&] {
         // The damaged single file must go before the chain is written, and the last assert of
         // this step checks that it has not come back, so the counts that follow cannot come from
         // it.
         std::filesystem::remove(graph);
         // The branch steps back to after, so the first layer holds only the 19 older commits.
         // Moving it forward and writing again with no-merge puts the two newer commits in a
         // second layer, whose parents lie in the first. Without the step back a single layer
         // could hold everything.
         git(dir, {"update-ref", "refs/heads/main", after});
         git(dir, {"commit-graph", "write", "--reachable", "--split=no-merge"});
         git(dir, {"update-ref", "refs/heads/main", newer});
         git(dir, {"commit-graph", "write", "--reachable", "--split=no-merge"});
         ASSERT_TRUE(std::filesystem::exists(chain + "/commit-graph-chain"));
         ASSERT_FALSE(std::filesystem::exists(graph));
       }},
  };
  for (const State& state : states) {
    state.make();
    // Pairs with the newer commit can be added only once a state has made it. The test for size 5
    // makes this happen a single time: the list grows to 8 and stays there for the remaining
    // states.
    if (!newer.empty() && pairs.size() == 5) {
      for (const auto& other : {old, heads[3], base}) pairs.push_back({newer, other});
    }
    // The exact counts, whatever the files: without generation numbers git goes by dates,
    // which can stop its walk early in such a history; with a graph it counts the same.
    std::vector<std::pair<int64_t, int64_t>> want;
    for (const auto& [l, r] : pairs) {
      want.push_back(ExactCounts(dir, l, r));
      // Git's own count is compared only while the single graph file is there and intact, which is
      // the case for "one graph file" and "commits newer than the graph". In the other states
      // ExactCounts alone gives the expected numbers.
      if (!state.damaged && std::filesystem::exists(graph)) {
        EXPECT_EQ(GitCounts(dir, l + "..." + r), want.back()) << state.name;
      }
    }
    // The repository is opened after make has run and anew for each state, so the handle starts
    // from the files as this state left them.
    auto repo = openRepository(dir);
    ASSERT_TRUE(repo.ok());
    for (size_t i = 0; i < pairs.size(); ++i) {
      git_oid l, r;
      git_oid_fromstr(&l, pairs[i].first.c_str());
      git_oid_fromstr(&r, pairs[i].second.c_str());
      size_t ahead = 0, behind = 0;
      ASSERT_TRUE(countAheadBehind(repo->get(), l, r, &ahead, &behind)) << state.name;
      EXPECT_EQ(std::make_pair(static_cast<int64_t>(ahead), static_cast<int64_t>(behind)), want[i])
          << state.name << ": " << pairs[i].first << "..." << pairs[i].second;
    }
    // One counter for every pair, as an inspection counts all of its branches: the files it
    // opened once (and a damaged graph it put aside) serve the later counts.
    CommitSource commits(repo->get());
    AheadBehindCounter counter(commits);
    for (size_t i = 0; i < pairs.size(); ++i) {
      git_oid l, r;
      git_oid_fromstr(&l, pairs[i].first.c_str());
      git_oid_fromstr(&r, pairs[i].second.c_str());
      size_t ahead = 0, behind = 0;
      ASSERT_TRUE(counter.Count(l, r, &ahead, &behind)) << state.name;
      EXPECT_EQ(std::make_pair(static_cast<int64_t>(ahead), static_cast<int64_t>(behind)), want[i])
          << state.name << " (one counter): " << pairs[i].first << "..." << pairs[i].second;
    }
  }
}

// In a split index most entries sit in a sharedindex file, and .git/index holds only what changed
// since: replacements, deletions and additions. Each case makes one kind of change, or all of them
// together, and the merged result must give git's status.
TEST_F(GitStatesTest, SplitIndexReadsLikeGit) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {{"just split", [](const std::string&) {}},
                        {"a staged change replaces a shared entry",
                         [&](const std::string& d) {
                           // The shared file still has the old entry for b/c.go. The replacement
                           // in .git/index must win, or the staged change would go unseen.
                           WriteFile(d + "/b/c.go", "changed\n");
                           git(d, {"add", "b/c.go"});
                         }},
                        {"a removal deletes one",
                         [&](const std::string& d) {
                           // The entry stays in the shared file and is only marked as deleted in
                           // .git/index. With --cached the file also stays on disk, so the path
                           // must show up as a staged deletion and as untracked.
                           git(d, {"rm", "-q", "--cached", "gone.md"});
                         }},
                        {"additions are merged in order",
                         [&](const std::string& d) {
                           // The three names sort before every shared entry, between a.txt and
                           // b/c.go, and after gone.md. Adding new entries at the end without
                           // merging by name would leave the index out of order.
                           WriteFile(d + "/0first.txt", "0\n");
                           WriteFile(d + "/b/b.go", "b\n");
                           WriteFile(d + "/z.txt", "z\n");
                           git(d, {"add", "."});
                         }},
                        {"everything, then unstaged edits",
                         [&](const std::string& d) {
                           // A replacement, an addition and a deletion are staged together. The
                           // edit of a.txt after that makes its index entry differ both from HEAD
                           // and from the file on disk.
                           WriteFile(d + "/a.txt", "staged\n");
                           WriteFile(d + "/new.txt", "n\n");
                           git(d, {"add", "a.txt", "new.txt"});
                           git(d, {"rm", "-q", "gone.md"});
                           WriteFile(d + "/a.txt", "then edited\n");
                           WriteFile(d + "/untracked.c", "u\n");
                         }},
                        {"core.splitIndex", [&](const std::string& d) {
                           // The split made by the common setup is undone first, so that the
                           // setting alone is what makes the next write of the index, by git add,
                           // split it again.
                           git(d, {"update-index", "--no-split-index"});
                           git(d, {"config", "core.splitIndex", "true"});
                           WriteFile(d + "/b/c.go", "changed\n");
                           git(d, {"add", "b/c.go"});
                         }}};
  for (const Case& c : cases) {
    // The directory is named by the case's position, such as split-0, since the names contain
    // spaces and commas. The subtraction works only because c is a reference into the array; with
    // a copy it would have no meaning.
    const std::string dir = Path(std::string("split-") + std::to_string(&c - cases));
    MakeRepo(git, dir,
             {{"a.txt", "a\n"}, {"b/c.go", "c\n"}, {"b/d.go", "d\n"}, {"gone.md", "g\n"}});
    git(dir, {"update-index", "--split-index"});
    c.change(dir);
    // Only the last case may have the setting on. If the machine's configuration turned it on for
    // the others, they would no longer test a split made by update-index alone.
    ASSERT_EQ(git(dir, {"config", "--type=bool", "--default=false", "core.splitIndex"}) == "true\n",
              std::string(c.name) == "core.splitIndex");
    bool shared = false;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/.git")) {
      shared |= e.path().filename().string().rfind("sharedindex.", 0) == 0;
    }
    EXPECT_TRUE(shared) << c.name;
    auto repo = openRepository(dir);
    ASSERT_TRUE(repo.ok());
    auto status = worktreeStatus(NewScanContext(repo->get()));
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().message;
    // The lists are compared path by path and in order, which is stricter than the counts checked
    // next: two errors that cancel out in a count still show here.
    EXPECT_EQ(*status, GitStatus(dir)) << c.name;
    ExpectStatusLikeGit(ScanPath(dir), dir, c.name);
  }
}

TEST_F(GitStatesTest, MissingOrDamagedSharedIndexIsAClearFailure) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* message;
  };
  // A missing file has its own wording, while a file cut to 30 bytes and one with other content
  // share the same beginning. In each case the scan must report the shared file by name and not
  // treat its entries as absent.
  const Case cases[] = {
      {"missing", [](const std::string& f) { std::filesystem::remove(f); },
       "failed to get status: missing shared index sharedindex."},
      {"truncated", [](const std::string& f) { std::filesystem::resize_file(f, 30); },
       "failed to get status: shared index sharedindex."},
      {"another file", [](const std::string& f) { WriteFile(f, std::string(100, 'x')); },
       "failed to get status: shared index sharedindex."},
  };
  for (const Case& c : cases) {
    const std::string dir = Path(std::string("damaged-") + c.name);
    MakeRepo(git, dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    git(dir, {"update-index", "--split-index"});
    std::string shared;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/.git")) {
      if (e.path().filename().string().rfind("sharedindex.", 0) == 0) shared = e.path();
    }
    ASSERT_FALSE(shared.empty());
    c.damage(shared);
    RepoStatus r = ScanPath(dir);
    // Only the beginning is compared, because the file name goes on with a hash after
    // "sharedindex.".
    EXPECT_EQ(r.ErrorMsg.rfind(c.message, 0), 0u) << c.name << ": " << r.ErrorMsg;
  }
}

TEST_F(GitStatesTest, ConflictedPathsCountOnceEach) {
  const std::string dir = Path("conflict");
  // The names tell which side deletes the file; the other side changes it. Together with both.txt,
  // changed on both sides, and added.txt, added on both with different content, this gives the
  // four kinds of conflict: UU, AA, UD and DU.
  MakeRepo(git, dir, {{"both.txt", "base\n"}, {"theirs-gone.md", "x\n"}, {"ours-gone.c", "y\n"}});
  git(dir, {"checkout", "-q", "-b", "other"});
  WriteFile(dir + "/both.txt", "other\n");
  WriteFile(dir + "/added.txt", "other\n");
  WriteFile(dir + "/ours-gone.c", "changed by them\n");
  git(dir, {"rm", "-q", "theirs-gone.md"});
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "other"});
  git(dir, {"checkout", "-q", "main"});
  WriteFile(dir + "/both.txt", "main\n");
  WriteFile(dir + "/added.txt", "main\n");
  WriteFile(dir + "/theirs-gone.md", "changed by us\n");
  git(dir, {"rm", "-q", "ours-gone.c"});
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "main"});
  // The merge has to stop with conflicts, so a non-zero exit is what the test needs. Try hands
  // back the exit code for that check.
  EXPECT_NE(git.Try(dir, {"merge", "-q", "other"}).exit_code, 0);
  // This copy is compared with the file after the scan: reading the status must not write the
  // index. It is taken before git's own status calls too, so these must also leave the file as it
  // is.
  const std::string index_before = ReadFile(dir + "/.git/index");
  const std::string porcelain = git(dir, {"status", "--porcelain"});
  EXPECT_NE(porcelain.find("UU both.txt"), std::string::npos) << porcelain;
  RepoStatus r = ScanPath(dir);
  // The fields are compared one by one and not through ExpectStatusLikeGit, which would also ask
  // for git's deleted count.
  RepoStatus want;
  evaluateStatus(GitStatus(dir), want);
  // One changed path per line git prints (UU, AA, DU, UD). git's DU and UD carry a 'D' that
  // the deleted count would take; korvane's status marks conflicts as modified.
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_EQ(r.ModifiedCount, want.ModifiedCount);
  EXPECT_EQ(r.ModifiedCount, 4);
  EXPECT_EQ(r.UntrackedCount, want.UntrackedCount);
  EXPECT_EQ(r.ChangedFiles, want.ChangedFiles);
  EXPECT_FALSE(r.IsClean);
  EXPECT_EQ(ReadFile(dir + "/.git/index"), index_before);
}

// A repository before its first commit, and an orphan branch, are healthy: the branch HEAD
// names, no last commit, the index compared with an empty tree, the branches that exist.
TEST_F(GitStatesTest, BranchWithoutCommitsIsHealthy) {
  struct Case {
    std::string name;
    std::string branch;
    std::function<void(const std::string&)> make;
    std::vector<std::string> branches;  // the local branches listed; none means absent
  };
  const std::vector<Case> cases = {
      {"new-main",
       "main",
       [&](const std::string& dir) {
         MakeDirs(dir);
         git(dir, {"init", "-q", "-b", "main"});
       },
       {}},
      {"new-trunk",
       "trunk",
       [&](const std::string& dir) {
         // The branch name comes from the configuration here and not from -b. The setting is
         // global, so it is removed again right after init to keep it away from the next case.
         git(tmp.path(), {"config", "--global", "init.defaultBranch", "trunk"});
         MakeDirs(dir);
         git(dir, {"init", "-q"});
         git(tmp.path(), {"config", "--global", "--unset", "init.defaultBranch"});
       },
       {}},
      {"orphan",
       "fresh",
       [&](const std::string& dir) {
         MakeRepo(git, dir, {{"old.txt", "old\n"}});
         git(dir, {"branch", "-q", "side"});
         git(dir, {"checkout", "-q", "--orphan", "fresh"});
         // checkout --orphan keeps the index and files of the branch it leaves. Without clearing
         // them old.txt would count as an added file and the common expectations below would not
         // hold.
         git(dir, {"rm", "-rfq", "."});
       },
       {"main", "side"}},
  };
  for (const Case& c : cases) {
    const std::string dir = Path(c.name);
    c.make(dir);
    WriteFile(dir + "/staged.cpp", "int x;\n");
    WriteFile(dir + "/notes.txt", "later\n");
    git(dir, {"add", "staged.cpp"});
    RepoStatus r = ScanPath(dir);
    ExpectStatusLikeGit(r, dir, c.name);
    EXPECT_EQ(r.CurrentBranch, c.branch) << c.name;
    EXPECT_EQ(r.LastCommitID, "") << c.name;
    EXPECT_EQ(r.LastCommitMsg, "") << c.name;
    EXPECT_TRUE(r.LastCommitAt.IsZero()) << c.name;
    EXPECT_FALSE(r.IsClean) << c.name;
    EXPECT_EQ(r.DeletedCount, 0) << c.name;
    std::vector<std::string> names;
    if (r.LocalBranches) {
      for (const BranchInfo& b : *r.LocalBranches) {
        names.push_back(b.Name);
        // HEAD names a branch that does not exist yet. In the orphan case main and side are
        // listed, but neither may be marked as the current branch.
        EXPECT_FALSE(b.IsHead) << c.name;
      }
    }
    EXPECT_EQ(names, c.branches) << c.name;
    // With no branches the list must be absent, which is not the same as present and empty.
    EXPECT_EQ(r.LocalBranches.has_value(), !c.branches.empty()) << c.name;
    // The added path and the untracked one, as git prints them.
    EXPECT_EQ(GitStatus(dir),
              (std::vector<PathStatus>{P("notes.txt", "??"), P("staged.cpp", "A ")}))
        << c.name;
  }
}

// A HEAD whose branch reference is damaged or names a missing commit still fails.
TEST_F(GitStatesTest, DamagedBranchOfHeadStillFails) {
  // The reference file exists here, unlike on a branch without commits, but its text is no object
  // id. Such a repository must not pass for a new one.
  const std::string corrupt = Path("corrupt");
  MakeRepo(git, corrupt);
  WriteFile(corrupt + "/.git/refs/heads/main", "not an id\n");
  EXPECT_NE(ScanPath(corrupt).ErrorMsg, "");

  const std::string missing = Path("missing");
  MakeRepo(git, missing);
  // Forty digits make a well-formed id, so the reference can be read and the failure comes only
  // when its commit is looked up.
  WriteFile(missing + "/.git/refs/heads/main", std::string(40, '1') + "\n");
  EXPECT_NE(ScanPath(missing).ErrorMsg, "");
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
