// Many counts made by one CommitCounter: more tips than one walk gives bits to, on a history
// whose dates go back and forth, read from the objects and from a commit-graph.

#include "gitmonitor/history/counts.h"

#include <cstdio>

#include "gitmonitor/gitfixture.h"
#include "gitmonitor/repogen.h"

namespace korvane::gitmonitor::testing {
namespace {

const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

using CommitCounterTest = RepoTest;

git_oid Id(const std::string& hex) {
  git_oid oid;
  git_oid_fromstr(&oid, hex.c_str());
  return oid;
}

TEST_F(CommitCounterTest, SixHundredBranchesInBatches) {
  const std::string dir = Path("many");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  // A line of 40 commits whose dates jump between 2024 and 1973, and 600 branches of one commit
  // each off it: more tips than one walk has bits for. fast-import makes them in one go.
  std::string stream;
  auto commit = [&](const std::string& ref, int mark, int64_t when, int parent_mark) {
    stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\ncommitter C <c@x> " +
              std::to_string(when) + " +0000\ndata 1\nc\n";
    if (parent_mark > 0) stream += "from :" + std::to_string(parent_mark) + "\n";
    stream += "\n";
  };
  for (int i = 0; i < 40; ++i) {
    commit("refs/heads/main", i + 1, i % 3 == 0 ? 100000000 + i : kNow - 86400 + i, i);
  }
  for (int k = 0; k < 600; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "refs/heads/s%03d", k);
    commit(name, 100 + k, 100001000 - k, k % 40 + 1);
  }
  stream += "reset refs/remotes/origin/main\nfrom :31\n\n";
  git.Feed(dir, {"fast-import", "--quiet"}, stream);
  const std::vector<std::string> line = Split(git(dir, {"rev-list", "--reverse", "main"}), '\n');
  ASSERT_EQ(line.size(), 40u);
  const std::vector<std::string> side =
      Split(git(dir, {"for-each-ref", "--format=%(objectname)", "refs/heads/s*"}), '\n');
  ASSERT_EQ(side.size(), 600u);

  for (const bool graph : {false, true}) {
    SCOPED_TRACE(graph ? "commit-graph" : "objects");
    if (graph) git(dir, {"commit-graph", "write", "--reachable"});
    auto repo = openRepository(dir);
    ASSERT_TRUE(repo.ok());
    CommitSource source(repo->get());
    CommitCounter counter(source);
    counter.SetRemoteTips({Id(line[30])});
    struct Want {
      size_t question;
      int64_t a, b;  // ahead and behind, or unpushed and 0
      bool pair;
    };
    std::vector<Want> wants;
    for (int k = 0; k < 600; ++k) {
      const int at = k % 40;
      const bool on_side = k % 10 != 0;  // some branches stand on the line itself
      const std::string tip = on_side ? side[k] : line[at];
      // On a line, what one tip has and another lacks is the stretch between them.
      const int64_t unpushed = std::max(0, at - 30) + (on_side ? 1 : 0);
      wants.push_back({counter.AddUnpushed(Id(tip)), unpushed, 0, false});
      const int other = (k * 7) % 40;
      const int64_t ahead = std::max(0, at - other) + (on_side ? 1 : 0);
      const int64_t behind = std::max(0, other - at);
      wants.push_back({counter.AddPair(Id(tip), Id(line[other])), ahead, behind, true});
    }
    auto counted = counter.Run();
    ASSERT_TRUE(counted) << counted.error().message;
    for (size_t i = 0; i < wants.size(); ++i) {
      const Want& w = wants[i];
      if (w.pair) {
        EXPECT_EQ(counter.Ahead(w.question), static_cast<size_t>(w.a)) << i;
        EXPECT_EQ(counter.Behind(w.question), static_cast<size_t>(w.b)) << i;
      } else {
        EXPECT_EQ(counter.Unpushed(w.question), static_cast<size_t>(w.a)) << i;
      }
    }
  }
  // git lists the same for a few of them (s075 stands on line[35]).
  EXPECT_EQ(ExactCounts(dir, side[75], line[10]), std::make_pair(int64_t{26}, int64_t{0}));
  EXPECT_EQ(ExactCounts(dir, line[5], line[33]), std::make_pair(int64_t{0}, int64_t{28}));
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
