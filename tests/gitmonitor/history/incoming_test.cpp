#include "gitmonitor/history/incoming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

class IncomingTest : public RepoTest {
 protected:
  /// The list of incoming commits from `head` to `upstream`, from a commit source of its own.
  std::vector<std::string> Incoming(const std::string& dir, const std::string& head,
                                    const std::string& upstream) {
    auto repo = openRepository(dir);
    EXPECT_TRUE(repo.ok());
    if (!repo) return {};
    git_oid h, u;
    git_oid_fromstr(&h, head.c_str());
    git_oid_fromstr(&u, upstream.c_str());
    CommitSource source(repo->get());
    auto lines = incomingCommits(source, h, u, kMaxIncoming);
    EXPECT_TRUE(lines.ok()) << (lines ? "" : lines.error().message);
    return lines ? *lines : std::vector<std::string>{};
  }

  /// What `git log` lists for head..upstream, at most kMaxIncoming lines.
  std::vector<std::string> GitIncoming(const std::string& dir, const std::string& head,
                                       const std::string& upstream, bool use_graph) {
    std::istringstream out(
        git(dir, {"-c", use_graph ? "core.commitGraph=true" : "core.commitGraph=false", "log",
                  "-" + std::to_string(kMaxIncoming), "--format=%h %s", head + ".." + upstream}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }
};

// The list read from the objects, from a commit-graph, with commits newer than the graph, from a
// graph whose parent pointer leads outside it (the walk puts the graph aside and reads the
// objects) and from a split chain: always git's list.
TEST_F(IncomingTest, ListsLikeGitWithAndWithoutTheCommitGraph) {
  const std::string dir = Path("graph");
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  int64_t t = kNow - 100 * 86400;
  const std::string root = CommitTree(dir, {}, ++t, "root");
  std::string mine = root;
  for (int i = 0; i < 3; ++i) mine = CommitTree(dir, {mine}, ++t, "mine " + std::to_string(i));
  std::string theirs = root;
  for (int i = 0; i < 6; ++i)
    theirs = CommitTree(dir, {theirs}, ++t, "theirs " + std::to_string(i));
  std::string side = root;
  for (int i = 0; i < 4; ++i) side = CommitTree(dir, {side}, ++t, "side " + std::to_string(i));
  theirs = CommitTree(dir, {theirs, side, mine}, ++t, "octopus");
  git(dir, {"update-ref", "refs/heads/main", mine});
  git(dir, {"update-ref", "refs/remotes/origin/main", theirs});

  // Every commit of the repository is in the walk from either end, so a damaged record of any
  // one of them is met.
  const std::string graph = dir + "/.git/objects/info/commit-graph";
  std::string newer = theirs;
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
         newer = CommitTree(dir, {theirs}, ++t, "newer");
         newer = CommitTree(dir, {newer, side}, ++t, "newer merge");
       }},
      {"damaged graph file", [&] { BreakFirstGraphParent(graph); }, true},
      {"split chain",
       [&] {
         std::filesystem::remove(graph);
         git(dir, {"commit-graph", "write", "--reachable", "--split=no-merge"});
       }},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    state.make();
    for (const std::string& upstream : {theirs, newer}) {
      for (const std::string& head : {root, mine, side}) {
        const auto want = GitIncoming(dir, head, upstream, !state.damaged);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(Incoming(dir, head, upstream), want) << head << ".." << upstream;
      }
    }
  }
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
