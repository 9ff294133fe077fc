// Inspecting a repository writes nothing into it: every file and directory of each fixture,
// .git and index included, has the same content, mode and modification time afterwards.

#include <filesystem>
#include <map>

#include "gitmonitor/git/gitutil.h"
#include "support/gitfixture.h"
#include "support/repogen.h"
#include "support/snapshot.h"

namespace korvane::gitmonitor::testing {
namespace {

using korvane::testing::Snapshot;

class ReadOnlyTest : public RepoTest {};

TEST_F(ReadOnlyTest, ScanningChangesNothing) {
  std::vector<std::string> targets;
  // A working tree with every kind of change, freshly written so that entries are racy.
  const std::string dirty = Path("fixtures/dirty");
  MakeRepo(git, dirty,
           {{"a.txt", "a\n"}, {"b/c.go", "c\n"}, {"gone.md", "g\n"}, {".gitignore", "*.log\n"}});
  WriteFile(dirty + "/a.txt", "changed\n");
  WriteFile(dirty + "/b/new.go", "n\n");
  git(dirty, {"add", "b/new.go"});
  std::filesystem::remove(dirty + "/gone.md");
  WriteFile(dirty + "/untracked/x.txt", "u\n");
  WriteFile(dirty + "/ignored.log", "i\n");
  WriteFile(dirty + "/a.txt", "stashed\n");
  git(dirty, {"stash", "-q"});
  WriteFile(dirty + "/a.txt", "changed again\n");
  targets.push_back(dirty);
  // A conflicted merge, which libgit2's diff inspects.
  const std::string conflict = Path("fixtures/conflict");
  MakeRepo(git, conflict, {{"a.txt", "base\n"}});
  git(conflict, {"checkout", "-q", "-b", "other"});
  Commit(conflict, "a.txt", "other\n");
  git(conflict, {"checkout", "-q", "main"});
  Commit(conflict, "a.txt", "main\n");
  git.Try(conflict, {"merge", "-q", "other"});
  targets.push_back(conflict);
  // A parent with a moved submodule, the submodule checkout, a linked worktree.
  const std::string lib = Path("fixtures/lib");
  MakeRepo(git, lib, {{"lib.c", "1\n"}});
  const std::string app = Path("fixtures/app");
  MakeRepo(git, app);
  git(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "lib"});
  git(app, {"commit", "-q", "-m", "sub"});
  git(app + "/lib", {"commit", "-q", "--allow-empty", "-m", "moved"});
  git(app, {"worktree", "add", "-q", "-b", "wt", Path("fixtures/app-wt")});
  WriteFile(Path("fixtures/app-wt/new.txt"), "n\n");
  targets.push_back(app);
  targets.push_back(app + "/lib");
  targets.push_back(Path("fixtures/app-wt"));
  // An empty repository, a bare one, a detached HEAD, a split index.
  MakeDirs(Path("fixtures/empty"));
  git(Path("fixtures/empty"), {"init", "-q"});
  targets.push_back(Path("fixtures/empty"));
  git(tmp.path(), {"clone", "-q", "--bare", lib, Path("fixtures/bare.git")});
  targets.push_back(Path("fixtures/bare.git"));
  const std::string split = Path("fixtures/split");
  MakeRepo(git, split);
  git(split, {"update-index", "--split-index"});
  git(split, {"checkout", "-q", "--detach"});
  WriteFile(split + "/README.md", "staged over the shared index\n");
  WriteFile(split + "/added.txt", "a\n");
  git(split, {"add", "README.md", "added.txt"});
  WriteFile(split + "/README.md", "then edited\n");
  targets.push_back(split);
  // A shallow clone with a branch behind its upstream and one with work of its own.
  const std::string deep = Path("fixtures/deep");
  MakeRepo(git, deep);
  for (int i = 0; i < 6; ++i) Commit(deep, "n.txt", std::to_string(i) + "\n");
  const std::string shallow = Path("fixtures/shallow");
  git(tmp.path(), {"clone", "-q", "--depth", "3", "file://" + deep, shallow});
  git(shallow, {"branch", "-q", "--track", "behind", "origin/main"});
  git(shallow, {"reset", "-q", "--hard", "HEAD~1"});
  Commit(shallow, "own.txt", "own\n");
  targets.push_back(shallow);
  // Random repositories of the differential test.
  for (int i = 0; i < 8; ++i) {
    Generator gen(git, Path("fixtures/random" + std::to_string(i)), 777 + static_cast<uint32_t>(i));
    gen.Build();
    targets.push_back(gen.work());
  }
  ASSERT_FALSE(HasFailure());

  const auto before = Snapshot(Path("fixtures"));
  for (const std::string& dir : targets) {
    ScanPath(dir);
    // The status alone too, on one thread.
    if (auto repo = openRepository(dir)) (void)worktreeStatus(NewScanContext(repo->get()));
  }
  const auto after = Snapshot(Path("fixtures"));
  EXPECT_GT(before.size(), 500u);
  for (const auto& [path, digest] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      ADD_FAILURE() << "removed: " << path;
    } else if (it->second != digest) {
      ADD_FAILURE() << "changed: " << path << ": " << digest << " -> " << it->second;
    }
  }
  for (const auto& [path, digest] : after) {
    if (!before.count(path)) ADD_FAILURE() << "created: " << path;
  }
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
