/*
 * Builds repositories with the git CLI and checks what collectBranchDetails reports about their
 * local branches: the order, which one is head, which are stale, and how far each is from its
 * upstream. A test first shapes the commits and references and sets upstreams with Track, then
 * calls Collect, which opens the repository afresh, and looks up single entries with Find.
 * Expected counts are worked out from the drawn history and in several tests also compared with
 * git rev-list. Two tests go through ScanPath as well, to see that a listing that fails or is
 * empty leaves the list absent without an error.
 */
#include "gitmonitor/history/branches.h"

#include "gitmonitor/git/gitutil.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

class BranchesTest : public RepoTest {
 protected:
  // Only the path is chosen here. Each test must create the repository itself, by MakeRepo, init
  // or clone, before it calls Collect.
  BranchesTest() : dir(Path("r")) {}

  void SetBranch(const std::string& name, const std::string& id) {
    // update-ref creates or moves the branch without a checkout, so the index and files stay as
    // they are and a branch can point at a commit made by CommitTree.
    git(dir, {"update-ref", "refs/heads/" + name, id});
  }

  /// Sets a branch's upstream; a remote gets the fetch refspec `git remote add` writes, unless
  /// it has one already.
  void Track(const std::string& branch, const std::string& remote, const std::string& merge) {
    // The refspec is what maps refs/heads/x of origin to refs/remotes/origin/x here. The remote
    // "." means this repository and needs none. An empty remote or merge leaves that key unset,
    // which is how tests make incomplete upstreams.
    if (!remote.empty() && remote != "." &&
        git.Try(dir, {"config", "remote." + remote + ".fetch"}).exit_code != 0) {
      git(dir,
          {"config", "remote." + remote + ".fetch", "+refs/heads/*:refs/remotes/" + remote + "/*"});
    }
    if (!remote.empty()) git(dir, {"config", "branch." + branch + ".remote", remote});
    if (!merge.empty()) git(dir, {"config", "branch." + branch + ".merge", merge});
  }

  std::vector<BranchInfo> Collect() {
    // Each call opens the repository again and so sees what git has changed since the last one. A
    // failure is recorded and gives an empty list, which a following Find then reports as a
    // missing branch.
    auto repo = openRepository(dir);
    EXPECT_TRUE(repo.ok());
    if (!repo) return {};
    CommitSource commits(repo->get());
    auto branches = collectBranchDetails(NewScanContext(repo->get()), commits, clock);
    EXPECT_TRUE(branches.ok()) << (branches ? "" : branches.error().message);
    return branches ? *branches : std::vector<BranchInfo>{};
  }

  // The pointer leads into the list passed in. With a temporary, as in Find(Collect(),
  // "main")->Behind, it is good only until the end of that full expression and must not be stored.
  const BranchInfo* Find(const std::vector<BranchInfo>& list, const std::string& name) {
    for (const auto& b : list) {
      if (b.Name == name) return &b;
    }
    ADD_FAILURE() << "no branch " << name;
    return nullptr;
  }

  /// What git itself counts for BRANCH...UPSTREAM.
  std::pair<int64_t, int64_t> GitCounts(const std::string& branch, const std::string& upstream) {
    std::string out = git(dir, {"rev-list", "--left-right", "--count", branch + "..." + upstream});
    int64_t a = 0, b = 0;
    std::sscanf(out.c_str(), "%ld %ld", &a, &b);
    return {a, b};
  }

  std::string dir;
};

std::vector<std::string> Names(const std::vector<BranchInfo>& list) {
  std::vector<std::string> names;
  for (const auto& b : list) names.push_back(b.Name);
  return names;
}

TEST_F(BranchesTest, LooseBranchesDepthFirstThenPackedOnly) {
  MakeRepo(git, dir);
  git(dir, {"branch", "0"});
  git(dir, {"branch", "zz-packed"});
  // Packing moves main, 0 and zz-packed into one file and removes their loose files. The branches
  // made afterwards are loose, so both kinds exist.
  git(dir, {"pack-refs", "--all"});
  git(dir, {"branch", "b"});
  git(dir, {"branch", "a/x"});
  git(dir, {"branch", "a-b"});
  // Updating a packed branch writes a loose file; the branch is listed once, at its loose place,
  // with the loose value.
  Commit(dir, "f.txt", "f\n");
  auto list = Collect();
  // Loose branches come first, directory by directory: "a" sorts before "a-b", so a/x precedes
  // a-b, although comparing whole names would put a-b first because '-' is less than '/'. The
  // branch 0 sorts lowest of all but exists only packed, so it follows main.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a/x", "a-b", "b", "main", "0", "zz-packed"}));
  const BranchInfo* main = Find(list, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->IsHead);
  EXPECT_FALSE(Find(list, "0")->IsHead);  // same commit as HEAD before the last one: not head
}

// Two branches at one commit show that the head mark follows the name HEAD holds and not the
// commit. A detached HEAD holds no name, so no branch is marked.
TEST_F(BranchesTest, OnlyTheCheckedOutBranchIsHead) {
  MakeRepo(git, dir);
  git(dir, {"branch", "twin"});  // same commit as main
  auto list = Collect();
  EXPECT_TRUE(Find(list, "main")->IsHead);
  EXPECT_FALSE(Find(list, "twin")->IsHead);
  git(dir, {"checkout", "-q", "--detach"});
  for (const auto& b : Collect()) EXPECT_FALSE(b.IsHead) << b.Name;
}

// A branch that only points to another branch is listed, but with no commit date, although main's
// commit has one. The zero date must not be taken for a very old one and make the alias stale.
TEST_F(BranchesTest, SymbolicBranchReference) {
  MakeRepo(git, dir);
  git(dir, {"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
  Track("alias", "origin", "refs/heads/main");
  git(dir, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  auto list = Collect();
  const BranchInfo* alias = Find(list, "alias");
  ASSERT_NE(alias, nullptr);
  EXPECT_FALSE(alias->IsHead);
  EXPECT_TRUE(alias->LastCommitAt.IsZero());
  EXPECT_FALSE(alias->IsStale);
  EXPECT_EQ(alias->Ahead, 0);
  EXPECT_EQ(alias->Behind, 0);
}

// One unreadable reference makes the whole collection fail, the good main included. The scan as a
// whole still succeeds and only leaves the list out.
TEST_F(BranchesTest, BrokenBranchFailsTheWholeListing) {
  MakeRepo(git, dir);
  WriteFile(dir + "/.git/refs/heads/broken", "not a reference\n");
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
  CommitSource commits(repo->get());
  EXPECT_FALSE(collectBranchDetails(NewScanContext(repo->get()), commits, clock).ok());
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_FALSE(r.LocalBranches.has_value());
}

TEST_F(BranchesTest, NoLocalBranchesGivesAnAbsentList) {
  MakeRepo(git, dir);
  // Git refuses to delete the branch that is checked out, so HEAD is detached first.
  git(dir, {"checkout", "-q", "--detach"});
  git(dir, {"branch", "-q", "-D", "main"});
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_FALSE(r.LocalBranches.has_value());
}

struct CountCase {
  const char* name;
  int own;       // commits on the branch after the fork point
  int upstream;  // commits on the upstream after the fork point
};

TEST_F(BranchesTest, AheadBehindInLinearHistory) {
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  const CountCase cases[] = {
      {"two-ahead", 2, 0}, {"three-behind", 0, 3}, {"diverged", 1, 2}, {"same", 0, 0}};
  int64_t t = kNow - 100000;
  const std::string root = CommitTree(dir, {}, t, "root");
  for (const CountCase& c : cases) {
    std::string tip = root, up = root;
    // The time rises with every commit, so a commit is always newer than its parent. Both lines
    // start at the same root: "diverged" adds one commit here and two below, and so is 1 ahead and
    // 2 behind.
    for (int i = 0; i < c.own; ++i) tip = CommitTree(dir, {tip}, ++t, c.name + std::string(" own"));
    for (int i = 0; i < c.upstream; ++i)
      up = CommitTree(dir, {up}, ++t, c.name + std::string(" up"));
    SetBranch(c.name, tip);
    // The remote-tracking reference is written directly, as a fetch would leave it, so no real
    // remote is needed.
    git(dir, {"update-ref", std::string("refs/remotes/origin/") + c.name, up});
    Track(c.name, "origin", std::string("refs/heads/") + c.name);
  }
  auto list = Collect();
  for (const CountCase& c : cases) {
    const BranchInfo* b = Find(list, c.name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Ahead, c.own) << c.name;
    EXPECT_EQ(b->Behind, c.upstream) << c.name;
    EXPECT_EQ(std::make_pair(b->Ahead, b->Behind),
              GitCounts(c.name, std::string("origin/") + c.name));
  }
}

// Two merge histories where a first-parent-first walk to the merge base would count wrongly;
// korvane counts what git counts.
TEST_F(BranchesTest, AheadBehindWithMerges) {
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  int64_t t = kNow - 100000;
  // T's first parent P1 merges P2 (first parent) and S1, both children of the upstream tip B.
  const std::string b = CommitTree(dir, {}, ++t, "B");
  const std::string p2 = CommitTree(dir, {b}, ++t, "P2");
  const std::string s1 = CommitTree(dir, {b}, ++t, "S1");
  const std::string p1 = CommitTree(dir, {p2, s1}, ++t, "P1");
  const std::string tip = CommitTree(dir, {p1}, ++t, "T");
  SetBranch("first", tip);
  git(dir, {"update-ref", "refs/remotes/origin/first", b});
  Track("first", "origin", "refs/heads/first");
  // T merges X (child of R) with the upstream tip B2, also a child of R.
  const std::string r = CommitTree(dir, {}, ++t, "R");
  const std::string x = CommitTree(dir, {r}, ++t, "X");
  const std::string b2 = CommitTree(dir, {r}, ++t, "B2");
  const std::string tip2 = CommitTree(dir, {x, b2}, ++t, "T2");
  SetBranch("second", tip2);
  git(dir, {"update-ref", "refs/remotes/origin/second", b2});
  Track("second", "origin", "refs/heads/second");

  auto list = Collect();
  const BranchInfo* first = Find(list, "first");
  ASSERT_NE(first, nullptr);
  // Following first parents alone would find T, P1 and P2 and give 3. S1 is reached only through
  // the second parent of P1.
  EXPECT_EQ(first->Ahead, 4);  // T, P1, P2 and S1
  EXPECT_EQ(first->Behind, 0);
  EXPECT_EQ(std::make_pair(first->Ahead, first->Behind), GitCounts("first", "origin/first"));
  const BranchInfo* second = Find(list, "second");
  ASSERT_NE(second, nullptr);
  // Here first parents alone lead through T2, X and R and give 3. The upstream tip is reached only
  // through the second parent of T2, so that side has to be followed to learn that R is shared.
  EXPECT_EQ(second->Ahead, 2);  // T2 and X; R is on the upstream
  EXPECT_EQ(second->Behind, 0);
  EXPECT_EQ(std::make_pair(second->Ahead, second->Behind), GitCounts("second", "origin/second"));
}

TEST_F(BranchesTest, UnusableUpstreamsCountZero) {
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  int64_t t = kNow - 100000;
  const std::string base = CommitTree(dir, {}, ++t, "base");
  const std::string tip = CommitTree(dir, {base}, ++t, "tip");
  git(dir, {"update-ref", "refs/remotes/origin/x", base});
  // A remote whose fetch refspec stores its branches elsewhere than refs/remotes/bare/.
  git(dir, {"update-ref", "refs/remotes/bare/x", base});
  // This is set before Track runs, which then keeps it. The upstream of no-refspec becomes
  // refs/remotes/elsewhere/x, which does not exist; the reference refs/remotes/bare/x is there to
  // catch code that builds the name from the remote alone.
  git(dir, {"config", "remote.bare.fetch", "+refs/heads/*:refs/remotes/elsewhere/*"});
  struct Case {
    const char* branch;
    const char* remote;
    const char* merge;
  };
  // Each of these branches is at tip, one commit after base. If an unusable upstream were resolved
  // to base after all, the result would be 1 ahead and not 0, so the zeros do tell the cases
  // apart.
  const Case cases[] = {
      {"no-section", "", ""},
      {"no-merge", "origin", ""},
      {"no-remote", "", "refs/heads/x"},
      {"never-fetched", "origin", "refs/heads/not-there"},
      {"local-missing", ".", "refs/heads/not-there"},
      {"no-refspec", "bare", "refs/heads/x"},
  };
  SetBranch("main", base);
  for (const Case& c : cases) {
    SetBranch(c.branch, tip);
    Track(c.branch, c.remote, c.merge);
  }
  // The usable ones, for contrast; with the remote "." the upstream is the local main.
  SetBranch("tracked", tip);
  Track("tracked", "origin", "refs/heads/x");
  SetBranch("local-upstream", tip);
  Track("local-upstream", ".", "refs/heads/main");
  auto list = Collect();
  for (const Case& c : cases) {
    const BranchInfo* b = Find(list, c.branch);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Ahead, 0) << c.branch;
    EXPECT_EQ(b->Behind, 0) << c.branch;
  }
  EXPECT_EQ(Find(list, "tracked")->Ahead, 1);
  EXPECT_EQ(Find(list, "local-upstream")->Ahead, 1);
  EXPECT_EQ(
      std::make_pair(Find(list, "local-upstream")->Ahead, Find(list, "local-upstream")->Behind),
      GitCounts("local-upstream", "main"));
}

TEST_F(BranchesTest, UpstreamFromARealClone) {
  const std::string origin = Path("origin.git");
  const std::string seed = Path("seed");
  MakeRepo(git, seed);
  // The shared repository is bare because git by default refuses a push to the branch checked out
  // in a repository with files.
  git(tmp.path(), {"clone", "-q", "--bare", seed, origin});
  git(tmp.path(), {"clone", "-q", origin, dir});
  // Both clones are made before the push, so in dir the reference origin/main still stands at the
  // seed commit. Counting uses that local reference: 0 behind until the fetch moves it, then 2.
  git(tmp.path(), {"clone", "-q", origin, Path("other")});
  Commit(Path("other"), "o.txt", "1\n");
  Commit(Path("other"), "o.txt", "2\n");
  git(Path("other"), {"push", "-q", "origin", "main"});
  Commit(dir, "mine.txt", "mine\n");
  EXPECT_EQ(Find(Collect(), "main")->Behind, 0);  // nothing fetched yet
  git(dir, {"fetch", "-q"});
  auto list = Collect();
  EXPECT_EQ(Find(list, "main")->Ahead, 1);
  EXPECT_EQ(Find(list, "main")->Behind, 2);
}

TEST_F(BranchesTest, Staleness) {
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  const int64_t day = 86400;
  struct Case {
    const char* branch;
    int64_t authored;
    bool stale;
  };
  // The limit is 720 hours, 30 days, and a commit must be older than that: exactly 720 hours is
  // not stale, one second more is. Commits in the future are not stale. The names main and master
  // are exempt in exactly this spelling, so Main is not, and the current branch is exempt whatever
  // its age.
  const Case cases[] = {
      {"forty-days", kNow - 40 * day, true},
      {"ten-days", kNow - 10 * day, false},
      {"main", kNow - 40 * day, false},
      {"master", kNow - 40 * day, false},
      {"Main", kNow - 40 * day, true},
      {"exactly-720h", kNow - 720 * 3600, false},
      {"720h-and-a-second", kNow - 720 * 3600 - 1, true},
      {"future", kNow + 10 * day, false},
      {"current", kNow - 40 * day, false},
  };
  // Every branch gets its own commit without parents, so its age depends on nothing but the date
  // given.
  for (const Case& c : cases) SetBranch(c.branch, CommitTree(dir, {}, c.authored, c.branch));
  // HEAD is pointed at the branch without a checkout. This must come before Collect, since being
  // the current branch is all that keeps this one, 40 days old, from being stale.
  git(dir, {"symbolic-ref", "HEAD", "refs/heads/current"});
  auto list = Collect();
  for (const Case& c : cases) {
    const BranchInfo* b = Find(list, c.branch);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->IsStale, c.stale) << c.branch;
    EXPECT_EQ(b->LastCommitAt, util::TimePoint::At(c.authored, 0)) << c.branch;
  }
  EXPECT_TRUE(Find(list, "current")->IsHead);
  // Detached, the former current branch is just another old branch.
  git(dir, {"checkout", "-q", "--detach", "main"});
  EXPECT_TRUE(Find(Collect(), "current")->IsStale);
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
