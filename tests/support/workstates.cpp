#include "support/workstates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

namespace korvane::testing {
namespace {

void commitFile(const Git& git, const std::string& dir, const std::string& file,
                const std::string& content, const std::string& message) {
  WriteFile(dir + "/" + file, content);
  git(dir, {"add", "--", file});
  git(dir, {"commit", "-q", "-m", message});
}

// main and feature both change a.txt from "base": bringing one onto the other conflicts.
void divergeOnOneFile(const Git& git, const std::string& dir) {
  MakeRepo(git, dir, {{"a.txt", "base\n"}, {"b.txt", "b\n"}});
  git(dir, {"checkout", "-q", "-b", "feature"});
  commitFile(git, dir, "a.txt", "feature\n", "feature changes a");
  git(dir, {"checkout", "-q", "main"});
  commitFile(git, dir, "a.txt", "main\n", "main changes a");
}

// main and feature both move the submodule "sub" from one commit of its repository (beside
// `dir`) to two commits on different branches there: git cannot choose, and a merge stops
// with the submodule as one conflicted path of three stages.
void divergeOnSubmodule(const Git& git, const std::string& dir) {
  const std::string lib = dir + "-lib";
  MakeRepo(git, lib, {{"lib.c", "base\n"}});
  MakeRepo(git, dir);
  git(dir, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "sub"});
  git(dir, {"commit", "-q", "-m", "add sub"});
  const std::string sub = dir + "/sub";
  git(dir, {"checkout", "-q", "-b", "feature"});
  git(sub, {"checkout", "-q", "-b", "feature"});
  commitFile(git, sub, "lib.c", "feature\n", "feature changes lib");
  git(dir, {"commit", "-q", "-am", "feature moves sub"});
  git(dir, {"checkout", "-q", "main"});
  git(sub, {"checkout", "-q", "main"});
  commitFile(git, sub, "lib.c", "main\n", "main changes lib");
  git(dir, {"commit", "-q", "-am", "main moves sub"});
}

// A git command that must stop half-way (a conflict, a patch that does not apply).
void stopsHalfWay(const Git& git, const std::string& dir, const std::vector<std::string>& args) {
  const ProcessResult r = git.Try(dir, args);
  if (r.exit_code == 0) {
    std::string cmd = "git";
    for (const auto& a : args) cmd += " " + a;
    ADD_FAILURE() << cmd << " in " << dir << " did not stop";
  }
}

// Three commits on top of `dir`'s branch, then `git rebase -i` told to stop at the second.
void rebaseStoppedAtEdit(const Git& git, const std::string& dir) {
  for (int i = 1; i <= 3; ++i) {
    commitFile(git, dir, "c" + std::to_string(i) + ".txt", "c\n", "c" + std::to_string(i));
  }
  git(dir, {"-c", "sequence.editor=sed -i 2s/^pick/edit/", "rebase", "-q", "-i", "HEAD~3"});
}

std::string inRoot(const std::function<void(const Git&, const std::string&)>& make, const Git& git,
                   const std::string& root) {
  make(git, root);
  return root;
}

// A bare origin beside `root`, and `root` a repository whose main is pushed with an upstream.
std::string withOrigin(const Git& git, const std::string& root) {
  const std::string origin = root + "-origin.git";
  MakeDirs(origin);
  git(origin, {"init", "-q", "--bare", "-b", "main"});
  MakeRepo(git, root);
  git(root, {"remote", "add", "origin", origin});
  git(root, {"push", "-q", "-u", "origin", "main"});
  return origin;
}

void branchWithCommits(const Git& git, const std::string& dir, const std::string& branch,
                       const std::string& start, int commits) {
  git(dir, {"checkout", "-q", "--no-track", "-b", branch, start});
  for (int i = 0; i < commits; ++i) {
    commitFile(git, dir, branch + std::to_string(i) + ".txt", "x\n",
               branch + " " + std::to_string(i));
  }
}

// topic: eight commits on main, then a release branch on top of them whose ten commits are
// dated 1973, pushed as origin/release and deleted here. Every commit of topic is on the
// remote, but a walk by date meets topic's commits long before the release commits that reach
// them. With `graph`, a commit-graph holds the history up to topic.
void pushedUnderOlderDates(const Git& git, const std::string& root, bool graph) {
  withOrigin(git, root);
  branchWithCommits(git, root, "topic", "main", 8);
  if (graph) git(root, {"commit-graph", "write", "--reachable"});
  Git dated = git;
  git(root, {"checkout", "-q", "-b", "release"});
  for (int i = 0; i < 10; ++i) {
    dated.SetDate(std::to_string(100000000 + i) + " +0000");
    WriteFile(root + "/release.txt", std::to_string(i));
    dated(root, {"add", "release.txt"});
    dated(root, {"commit", "-q", "-m", "release " + std::to_string(i)});
  }
  git(root, {"push", "-q", "origin", "release"});
  git(root, {"checkout", "-q", "main"});
  git(root, {"branch", "-q", "-D", "release"});
}

}  // namespace

std::vector<WorkState> OperationStates() {
  using Make = std::function<void(const Git&, const std::string&)>;
  auto here = [](Make make) {
    return [make](const Git& git, const std::string& root) { return inRoot(make, git, root); };
  };
  // The same made in a linked working tree of `root`, on a branch of its own; the main tree
  // stays clean.
  auto linked = [](Make make) {
    return [make](const Git& git, const std::string& root) {
      MakeRepo(git, root, {{"a.txt", "base\n"}, {"b.txt", "b\n"}});
      const std::string tree = root + "-linked";
      git(root, {"worktree", "add", "-q", "-b", "linked", tree});
      make(git, tree);
      return tree;
    };
  };
  return {
      {"clean", "", 0, "CLEAN (No Remote)", {}, here([](const Git& git, const std::string& dir) {
         MakeRepo(git, dir);
       })},
      {"merge-clean",
       "MERGING",
       0,
       "MERGING DIRTY (1.txt) 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         MakeRepo(git, dir, {{"a.txt", "base\n"}});
         git(dir, {"checkout", "-q", "-b", "feature"});
         commitFile(git, dir, "f.txt", "f\n", "feature adds f");
         git(dir, {"checkout", "-q", "main"});
         commitFile(git, dir, "m.txt", "m\n", "main adds m");
         git(dir, {"merge", "-q", "--no-ff", "--no-commit", "feature"});
       })},
      {"merge-conflict",
       "MERGING",
       1,
       "MERGING DIRTY (1.txt) 1 conflict 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnOneFile(git, dir);
         stopsHalfWay(git, dir, {"merge", "-q", "feature"});
       })},
      {"merge-submodule-conflict",
       "MERGING",
       1,
       "MERGING DIRTY (1(no ext)) 1 conflict 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnSubmodule(git, dir);
         stopsHalfWay(git, dir, {"merge", "-q", "feature"});
       })},
      {"rebase-edit",
       "REBASE 2/3",
       0,
       "REBASE 2/3 (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         MakeRepo(git, dir);
         rebaseStoppedAtEdit(git, dir);
       })},
      {"rebase-conflict",
       "REBASE 1/1",
       1,
       "REBASE 1/1 DIRTY (1.txt) 1 conflict 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnOneFile(git, dir);
         git(dir, {"checkout", "-q", "feature"});
         stopsHalfWay(git, dir, {"rebase", "-q", "main"});
       })},
      {"rebase-apply",
       "REBASE 1/1",
       1,
       "REBASE 1/1 DIRTY (1.txt) 1 conflict 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnOneFile(git, dir);
         git(dir, {"checkout", "-q", "feature"});
         stopsHalfWay(git, dir, {"rebase", "-q", "--apply", "main"});
       })},
      {"am",
       "AM 1/1",
       0,
       "AM 1/1 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnOneFile(git, dir);
         WriteFile(dir + "-patch", git(dir, {"format-patch", "-1", "--stdout", "feature"}));
         stopsHalfWay(git, dir, {"am", "-q", dir + "-patch"});
       })},
      {"cherry-pick",
       "CHERRY-PICKING",
       1,
       "CHERRY-PICKING DIRTY (1.txt) 1 conflict 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnOneFile(git, dir);
         stopsHalfWay(git, dir, {"cherry-pick", "feature"});
       })},
      // The first of two picks conflicted, and its resolution was committed with `git commit`:
      // only the sequencer's list says that a cherry-pick is under way.
      {"cherry-pick-sequence",
       "CHERRY-PICKING",
       0,
       "CHERRY-PICKING 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnOneFile(git, dir);
         git(dir, {"checkout", "-q", "feature"});
         commitFile(git, dir, "g.txt", "g\n", "feature adds g");
         git(dir, {"checkout", "-q", "main"});
         stopsHalfWay(git, dir, {"cherry-pick", "feature~1", "feature"});
         WriteFile(dir + "/a.txt", "resolved\n");
         git(dir, {"add", "a.txt"});
         git(dir, {"-c", "core.editor=true", "commit", "-q"});
       })},
      {"revert",
       "REVERTING",
       1,
       "REVERTING DIRTY (1.txt) 1 conflict (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         MakeRepo(git, dir, {{"a.txt", "base\n"}});
         commitFile(git, dir, "a.txt", "one\n", "one");
         commitFile(git, dir, "a.txt", "two\n", "two");
         stopsHalfWay(git, dir, {"revert", "--no-edit", "HEAD~1"});
       })},
      {"bisect",
       "BISECTING",
       0,
       "BISECTING (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         MakeRepo(git, dir);
         for (int i = 0; i < 3; ++i) commitFile(git, dir, "b.txt", std::to_string(i), "step");
         git(dir, {"bisect", "start", "HEAD", "HEAD~3"});
       })},
      // A merge stopped while bisecting: git's prompt names the merge.
      {"bisect-merge",
       "MERGING",
       1,
       "MERGING DIRTY (1.txt) 1 conflict 1 stale (No Remote)",
       {},
       here([](const Git& git, const std::string& dir) {
         divergeOnOneFile(git, dir);
         git(dir, {"bisect", "start"});
         stopsHalfWay(git, dir, {"merge", "-q", "feature"});
       })},
      {"linked-merge",
       "MERGING",
       1,
       "MERGING DIRTY (1.txt) 1 conflict 1 stale (No Remote)",
       {},
       linked([](const Git& git, const std::string& tree) {
         commitFile(git, tree, "a.txt", "linked\n", "linked changes a");
         git(tree, {"checkout", "-q", "-b", "other", "main"});
         commitFile(git, tree, "a.txt", "other\n", "other changes a");
         stopsHalfWay(git, tree, {"merge", "-q", "linked"});
       })},
      {"linked-rebase-edit",
       "REBASE 2/3",
       0,
       "REBASE 2/3 1 stale (No Remote)",
       {},
       linked([](const Git& git, const std::string& tree) { rebaseStoppedAtEdit(git, tree); })},
      {"linked-bisect",
       "BISECTING",
       0,
       "BISECTING 1 stale (No Remote)",
       {},
       linked([](const Git& git, const std::string& tree) {
         for (int i = 0; i < 3; ++i) commitFile(git, tree, "b.txt", std::to_string(i), "step");
         git(tree, {"bisect", "start", "HEAD", "HEAD~3"});
       })},
      // The main working tree of a repository whose linked tree is in the middle of a merge.
      {"main-of-linked",
       "",
       0,
       "CLEAN 2 stale (No Remote)",
       {},
       [](const Git& git, const std::string& root) {
         MakeRepo(git, root, {{"a.txt", "base\n"}});
         const std::string tree = root + "-linked";
         git(root, {"worktree", "add", "-q", "-b", "linked", tree});
         commitFile(git, tree, "a.txt", "linked\n", "linked changes a");
         git(tree, {"checkout", "-q", "-b", "other", "main"});
         commitFile(git, tree, "a.txt", "other\n", "other changes a");
         stopsHalfWay(git, tree, {"merge", "-q", "linked"});
         return root;
       }},
  };
}

std::vector<WorkState> UnpushedStates() {
  return {
      // Without a remote nothing was ever pushed: nothing is counted.
      {"no-remote",
       "",
       0,
       "CLEAN 1 stale (No Remote)",
       {},
       [](const Git& git, const std::string& root) {
         MakeRepo(git, root);
         branchWithCommits(git, root, "wip", "main", 2);
         git(root, {"checkout", "-q", "main"});
         return root;
       }},
      // wip is on no remote; shared is, as another branch of origin; tracked has an upstream
      // and is ahead of it, which the arrow shows instead.
      {"unpushed",
       "",
       0,
       "↑1 3 stale 1 unpushed",
       {{"wip", 2}},
       [](const Git& git, const std::string& root) {
         withOrigin(git, root);
         branchWithCommits(git, root, "wip", "main", 2);
         branchWithCommits(git, root, "shared", "main", 1);
         git(root, {"push", "-q", "origin", "shared:other"});
         branchWithCommits(git, root, "tracked", "main", 1);
         git(root, {"push", "-q", "-u", "origin", "tracked"});
         commitFile(git, root, "more.txt", "more\n", "tracked again");
         git(root, {"checkout", "-q", "main"});
         return root;
       }},
      // A remote that was never fetched from or pushed to: every commit is on no remote.
      {"never-pushed",
       "",
       0,
       "1 unpushed",
       {{"main", 2}},
       [](const Git& git, const std::string& root) {
         MakeRepo(git, root);
         commitFile(git, root, "b.txt", "b\n", "second");
         git(root, {"remote", "add", "origin", root + "-nowhere.git"});
         return root;
       }},
      // The upstream's branch was deleted on the remote: its commits are nowhere else.
      {"upstream-gone",
       "",
       0,
       "1 stale 1 unpushed",
       {{"feature", 1}},
       [](const Git& git, const std::string& root) {
         withOrigin(git, root);
         branchWithCommits(git, root, "feature", "main", 1);
         git(root, {"push", "-q", "-u", "origin", "feature"});
         git(root, {"push", "-q", "origin", "--delete", "feature"});
         git(root, {"checkout", "-q", "main"});
         return root;
       }},
      // A shallow clone: the walk ends where the clone's history does.
      {"shallow",
       "",
       0,
       "2 stale 1 unpushed",
       {{"wip", 2}},
       [](const Git& git, const std::string& root) {
         const std::string origin = root + "-source";
         MakeRepo(git, origin);
         for (int i = 0; i < 6; ++i) commitFile(git, origin, "h.txt", std::to_string(i), "h");
         git(origin + "/..", {"clone", "-q", "--depth", "2", "file://" + origin, root});
         branchWithCommits(git, root, "wip", "origin/main", 2);
         git(root, {"branch", "-q", "old", "origin/main~1"});
         git(root, {"checkout", "-q", "main"});
         return root;
       }},
      // Commit dates going backwards: the count is the exact one, whatever the dates say.
      {"pushed-under-older-dates",
       "",
       0,
       "CLEAN 1 stale",
       {},
       [](const Git& git, const std::string& root) {
         pushedUnderOlderDates(git, root, false);
         return root;
       }},
      {"pushed-under-older-dates-graph",
       "",
       0,
       "CLEAN 1 stale",
       {},
       [](const Git& git, const std::string& root) {
         pushedUnderOlderDates(git, root, true);
         return root;
       }},
      // The commit-graph holds part of the history; later commits are read from the objects.
      {"commit-graph",
       "",
       0,
       "1 stale 1 unpushed",
       {{"wip", 3}},
       [](const Git& git, const std::string& root) {
         withOrigin(git, root);
         branchWithCommits(git, root, "wip", "main", 2);
         git(root, {"checkout", "-q", "main"});
         commitFile(git, root, "m.txt", "m\n", "main moves on");
         git(root, {"push", "-q", "origin", "main"});
         git(root, {"commit-graph", "write", "--reachable"});
         git(root, {"checkout", "-q", "wip"});
         git(root, {"merge", "-q", "--no-edit", "main"});
         git(root, {"checkout", "-q", "main"});
         return root;
       }},
  };
}

std::optional<std::string> GitPromptOperation(const Git& git, const std::string& dir) {
  const std::string script = "/usr/lib/git-core/git-sh-prompt";
  if (::access(script.c_str(), R_OK) != 0) return std::nullopt;
  ProcessOptions opts;
  // The sparse-checkout marker is a state of its own, not an operation.
  opts.env = {{"HOME", git.home()},
              {"GIT_CONFIG_NOSYSTEM", "1"},
              {"GIT_PS1_OMITSPARSESTATE", "1"},
              {"LC_ALL", "C"}};
  opts.cwd = dir;
  const ProcessResult r = Run({"bash", "-c", ". " + script + " && __git_ps1 '%s'"}, opts);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "__git_ps1 in " << dir << " failed: " << r.err;
    return "";
  }
  // "main|MERGING", "(abc1234...)|REBASE 2/3", or the branch alone.
  const size_t bar = r.out.find('|');
  return bar == std::string::npos ? "" : r.out.substr(bar + 1);
}

int64_t GitUnpushed(const Git& git, const std::string& dir, const std::string& branch) {
  // Both listed in full: `rev-list BRANCH --not --remotes` walks by date and can stop early
  // when commit dates go backwards.
  auto listed = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command = {"-c", "core.commitGraph=false", "rev-list"};
    command.insert(command.end(), args.begin(), args.end());
    std::set<std::string> ids;
    std::istringstream lines(git(dir, command));
    for (std::string line; std::getline(lines, line);) ids.insert(line);
    return ids;
  };
  const std::set<std::string> remotes = listed({"--remotes"});
  int64_t count = 0;
  for (const std::string& id : listed({"refs/heads/" + branch})) count += remotes.count(id) == 0;
  return count;
}

int64_t GitConflicts(const Git& git, const std::string& dir) {
  std::set<std::string> paths;
  std::istringstream lines(git(dir, {"ls-files", "-u"}));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) paths.insert(line.substr(tab + 1));
  }
  return static_cast<int64_t>(paths.size());
}

}  // namespace korvane::testing
