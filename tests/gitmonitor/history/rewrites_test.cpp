// Replace references and the grafts file rewrite the history that git counts along: the
// counts against the upstream, the commits on no remote and the incoming list follow them, in
// repositories made with the git CLI and compared with what git lists.

#include "gitmonitor/history/rewrites.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "gitmonitor/gitfixture.h"
#include "gitmonitor/repogen.h"
#include "support/workstates.h"

namespace korvane::gitmonitor::testing {
namespace {

// Builds a fresh set of repositories for each table row, records the commit ids, applies the row's
// rewrite, and then takes the same numbers twice: once as set differences over git's own listings,
// once from a scan. Both are held against the row, so a wrong row shows up apart from a wrong
// scan. The rows share one id map that is refilled per repository, which is why the ids must be
// read before the rewrite runs. A separate test feeds graft text straight to the parser, with no
// repository.
const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

class RewritesTest : public RepoTest {
 protected:
  // origin has main at B; the clone's main is two commits past it (L1, L2) and tracks
  // origin/main, which has two more commits (U1, U2) fetched; wip, with no upstream, is two
  // commits (W1, W2) on B.
  std::string Clone(const std::string& name) {
    // The order of steps makes the fork: the second clone is taken while origin still stands at B,
    // so U1 and U2 land beside L1 and L2, and wip branches off before main moves on.
    const std::string origin = Path(name + "-origin.git");
    const std::string other = Path(name + "-other");
    const std::string dir = Path(name);
    git(tmp.path(), {"init", "-q", "--bare", "-b", "main", origin});
    MakeRepo(git, dir);
    git(dir, {"remote", "add", "origin", origin});
    git(dir, {"push", "-q", "-u", "origin", "main"});
    git(tmp.path(), {"clone", "-q", origin, other});
    Commit(other, "u.txt", "1\n", "U1");
    Commit(other, "u.txt", "2\n", "U2");
    git(other, {"push", "-q", "origin", "main"});
    git(dir, {"fetch", "-q", "origin"});
    git(dir, {"checkout", "-q", "-b", "wip"});
    Commit(dir, "w.txt", "1\n", "W1");
    Commit(dir, "w.txt", "2\n", "W2");
    git(dir, {"checkout", "-q", "main"});
    Commit(dir, "l.txt", "1\n", "L1");
    Commit(dir, "l.txt", "2\n", "L2");
    return dir;
  }
};

TEST_F(RewritesTest, CountsFollowReplaceReferencesAndGrafts) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> make;
    bool no_replace_env = false;  // GIT_NO_REPLACE_OBJECTS set for korvane and git
    int64_t ahead, behind, unpushed;
    std::vector<std::string> incoming;  // subjects
  };
  // The commits by name, read before anything rewrites them.
  std::map<std::string, std::string> id;
  // Appends one line, the commit and then its new parent, and keeps the earlier lines, so a row
  // can graft several commits or the same one twice. The ids are looked up when the row runs, so
  // they belong to that row's repository.
  const auto graft = [&](const std::string& dir, const std::string& commit,
                         const std::string& parent) {
    WriteFile(dir + "/.git/info/grafts",
              ReadFile(dir + "/.git/info/grafts") + id[commit] + " " + id[parent] + "\n");
  };
  const auto replace = [&](const std::string& dir, const std::string& commit,
                           const std::string& parent) {
    git(dir, {"replace", "--graft", id[commit], id[parent]});
  };
  const std::vector<Case> cases = {
      {"nothing rewritten", [](const std::string&) {}, false, 2, 2, 2, {"U2", "U1"}},
      {"replace refs",
       [&](const std::string& dir) {
         // L2 now sits on U2, so main holds L2, U2, U1 and B: one ahead, none behind. W2 sits
         // directly on B, which drops W1 and leaves one unpushed commit.
         replace(dir, "L2", "U2");
         replace(dir, "W2", "B");
       },
       false,
       1,
       0,
       1,
       {}},
      {"a replace ref on the upstream", [&](const std::string& dir) { replace(dir, "U2", "B"); },
       false, 2, 1, 2, std::vector<std::string>{"U2"}},
      {"replace refs with a commit-graph written after them",
       [&](const std::string& dir) {
         replace(dir, "L2", "U2");
         replace(dir, "W2", "B");
         git(dir, {"commit-graph", "write", "--reachable"});
       },
       false,
       1,
       0,
       1,
       {}},
      {"replace refs left aside by GIT_NO_REPLACE_OBJECTS",
       [&](const std::string& dir) {
         replace(dir, "L2", "U2");
         replace(dir, "W2", "B");
       },
       true,
       2,
       2,
       2,
       {"U2", "U1"}},
      {"replace refs left aside by core.useReplaceRefs",
       [&](const std::string& dir) {
         replace(dir, "L2", "U2");
         git(dir, {"config", "core.useReplaceRefs", "false"});
       },
       false,
       2,
       2,
       2,
       {"U2", "U1"}},
      {"a replaced message",
       [&](const std::string& dir) {
         const std::string other = Trim(git(dir, {"commit-tree", Rev(dir, id["U2"] + "^{tree}"),
                                                  "-p", id["U1"], "-m", "U2 again"}));
         git(dir, {"replace", id["U2"], other});
       },
       false,
       2,
       2,
       2,
       {"U2 again", "U1"}},
      {"grafts",
       [&](const std::string& dir) {
         graft(dir, "L2", "U2");
         graft(dir, "W2", "B");
         // If this line won, main would be L2 on B and two commits behind; the expected 0 behind
         // proves that the first graft holds.
         graft(dir, "L2", "B");  // a second graft of one commit: the first one counts
       },
       false,
       1,
       0,
       1,
       {}},
      {"grafts with a commit-graph written before them",
       [&](const std::string& dir) {
         // The graph is written first and so records U1 as U2's parent. Counting from it would
         // give 2 behind, while the graft leaves U2 directly on B and gives 1.
         git(dir, {"commit-graph", "write", "--reachable"});
         graft(dir, "U2", "B");
       },
       false,
       2,
       1,
       2,
       {"U2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index in the vector names its repository, so no rewrite carries over into another
    // row.
    const std::string dir = Clone(std::string("r") + std::to_string(&c - cases.data()));
    for (const char* name : {"main", "main~1", "origin/main", "origin/main~1", "wip", "main~2"}) {
      const std::string rev = name;
      // Once a row has put L2 on U2, main~1 would resolve to U2 instead of L1, so these names are
      // resolved to fixed ids beforehand.
      id[rev] = Rev(dir, rev);
    }
    id["L2"] = id["main"];
    id["U2"] = id["origin/main"];
    id["U1"] = id["origin/main~1"];
    id["W2"] = id["wip"];
    id["B"] = id["main~2"];
    c.make(dir);
    std::vector<std::string> git_args;
    if (c.no_replace_env) git_args = {"--no-replace-objects"};
    // git counts as the table says.
    auto listed = [&](const std::string& rev) {
      std::vector<std::string> args = git_args;
      // The commit-graph is switched off so that git's listing comes from the commit objects,
      // whatever graph the row has written.
      args.insert(args.end(), {"-c", "core.commitGraph=false", "rev-list", rev});
      const auto ids = Split(git(dir, args), '\n');
      return std::set<std::string>(ids.begin(), ids.end());
    };
    const auto main = listed("main"), upstream = listed("origin/main"), wip = listed("wip"),
               remotes = listed("--remotes");
    int64_t ahead = 0, behind = 0, unpushed = 0;
    // A commit adds one when the other set lacks it. With L2 replaced onto U2, L2 alone is missing
    // from the upstream's set, so ahead is 1.
    for (const auto& id : main) ahead += upstream.count(id) == 0;
    for (const auto& id : upstream) behind += main.count(id) == 0;
    for (const auto& id : wip) unpushed += remotes.count(id) == 0;
    // Tests the table against git before the scan is looked at.
    EXPECT_EQ(std::make_tuple(ahead, behind, unpushed),
              std::make_tuple(c.ahead, c.behind, c.unpushed));
    std::vector<std::string> log_args = git_args;
    log_args.insert(log_args.end(), {"log", "--format=%s", "main..origin/main"});
    const auto subjects = Split(git(dir, log_args), '\n');
    EXPECT_EQ(subjects, c.incoming);

    // git was given a command-line option, but the scan runs in this process and needs the
    // variable. It is cleared before the checks, because a failing ASSERT leaves the test at once
    // and would leave it set.
    if (c.no_replace_env) setenv("GIT_NO_REPLACE_OBJECTS", "1", 1);
    const RepoStatus r = ScanPath(dir);
    if (c.no_replace_env) unsetenv("GIT_NO_REPLACE_OBJECTS");
    EXPECT_EQ(r.ErrorMsg, "");
    EXPECT_EQ(r.Ahead, c.ahead);
    EXPECT_EQ(r.Behind, c.behind);
    ASSERT_TRUE(r.LocalBranches);
    for (const BranchInfo& b : *r.LocalBranches) {
      if (b.Name == "wip") {
        EXPECT_EQ(b.Unpushed, c.unpushed);
      }
    }
    std::vector<std::string> incoming;
    if (r.IncomingCommits) {
      // Eight characters come before the subject on a line and are cut off; a line shorter than
      // that would make substr throw. A record without a list compares as an empty one.
      for (const std::string& line : *r.IncomingCommits) incoming.push_back(line.substr(8));
    }
    EXPECT_EQ(incoming, c.incoming);
  }
}

TEST(Grafts, LinesAsGitReadsThem) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  // The first line for a mixes a space, a tab and trailing blanks and still gives two parents. The
  // later line for a names one parent, so the size checked below tells which was kept.
  const auto grafts = parseGrafts("# a comment\n\n" + a + " " + b + "\t" + c + "  \n" + b + "\n" +
                                  c + " " + a + "x\n" + a + " " + c + "\n" + c + "  " + a + "\n");
  // Stops here on a wrong count, since at() throws for a commit that has no entry.
  ASSERT_EQ(grafts.size(), 2u);
  git_oid id;
  git_oid_fromstr(&id, a.c_str());
  EXPECT_EQ(grafts.at(id).size(), 2u);  // the first line of a wins
  git_oid_fromstr(&id, b.c_str());
  // An entry with an empty list makes b a root commit, which differs from having no entry, where
  // the commit keeps its own parents.
  EXPECT_TRUE(grafts.at(id).empty());  // no parents
  git_oid_fromstr(&id, c.c_str());
  EXPECT_EQ(grafts.count(id), 0u);  // a bad id, then two spaces: not grafts
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
