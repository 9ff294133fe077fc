// The search for untracked files with git's untracked cache: repositories whose cache git
// filled, then changed in every way that must make korvane list a directory again (or leave
// the cache alone), compared with what git lists.

#include "gitmonitor/status/untracked.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/gitfixture.h"
#include "support/repogen.h"

namespace korvane::gitmonitor::testing {
namespace {

namespace fs = std::filesystem;

// The directories the search walks in the repository of MakeCached: the top, src, src/lib,
// docs, deep and deep/er (build is ignored and nested is a repository of its own).
constexpr size_t kWalked = 6;

class UntrackedSearchTest : public RepoTest {
 protected:
  // A repository with untracked files at several depths, a .gitignore at the top and one below
  // it, an ignored directory holding a tracked file, and a repository of its own; then git's
  // untracked cache filled by `git status`, with every untracked file listed (`all`) or with
  // git's default. The directories' times are set back first, so that none is as new as the
  // index git writes.
  std::string MakeCached(const std::string& name, bool all = true) {
    const std::string dir = Path(name);
    MakeRepo(git, dir,
             {{"README.md", "r\n"},
              {"src/main.c", "m\n"},
              {"src/lib/util.c", "u\n"},
              {"docs/.gitignore", "*.tmp\n"},
              {".gitignore", "build/\n"}});
    WriteFile(dir + "/build/keep.txt", "k\n");
    git(dir, {"add", "-f", "build/keep.txt"});
    git(dir, {"commit", "-q", "-m", "kept"});
    for (const char* f :
         {"new.txt", "src/lib/new.h", "docs/a.tmp", "docs/b.md", "deep/er/x.md", "build/out.o"}) {
      WriteFile(dir + "/" + f, "u\n");
    }
    git(dir, {"init", "-q", "nested"});
    git(dir, {"config", "core.untrackedCache", "true"});
    if (all) git(dir, {"config", "status.showUntrackedFiles", "all"});
    const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(100);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_directory() && entry.path().filename() != ".git") {
        fs::last_write_time(entry.path(), past);
      }
    }
    fs::last_write_time(dir, past);
    git(dir, {"status", "--porcelain"});
    return dir;
  }

  // korvane's untracked paths, and how the search answered.
  std::vector<std::string> KorvaneUntracked(const std::string& dir, UntrackedStats* stats) {
    auto repo = openRepository(dir);
    EXPECT_TRUE(repo.ok());
    if (!repo.ok()) return {};
    auto status = worktreeStatus(NewScanContext(repo->get(), 1), nullptr, stats);
    EXPECT_TRUE(status.ok()) << status.error().message;
    std::vector<std::string> out;
    if (!status.ok()) return out;
    for (const PathStatus& s : *status) {
      if (s.worktree == Code::kUntracked) out.push_back(s.path);
    }
    return out;
  }

  std::vector<std::string> GitUntracked(const std::string& dir) {
    std::vector<std::string> out;
    for (const PathStatus& s : GitStatus(dir)) {
      if (s.worktree == Code::kUntracked) out.push_back(s.path);
    }
    return out;
  }
};

// Nothing changed: every directory is answered by the cache, none is listed.
TEST_F(UntrackedSearchTest, UnchangedTreeIsAnsweredByTheCache) {
  const std::string dir = MakeCached("r");
  UntrackedStats stats;
  const auto korvane = KorvaneUntracked(dir, &stats);
  EXPECT_TRUE(stats.cache_usable);
  EXPECT_EQ(stats.listed, 0u);
  EXPECT_EQ(stats.cached, kWalked);
  EXPECT_EQ(korvane, GitUntracked(dir));
  EXPECT_EQ(korvane, (std::vector<std::string>{"deep/er/x.md", "docs/b.md", "nested/", "new.txt",
                                               "src/lib/new.h"}));
}

TEST_F(UntrackedSearchTest, ChangesAfterTheCacheAgreeWithGit) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> change;
    bool usable;    // the cache answers for some directories
    size_t listed;  // directories korvane lists from the disk
    bool all = true;
  };
  const Case cases[] = {
      {"a new file in a directory",
       [](const std::string& d) { WriteFile(d + "/src/lib/more.c", "x\n"); }, true, 1},
      {"an untracked file removed", [](const std::string& d) { fs::remove(d + "/new.txt"); }, true,
       1},
      {"a new directory with a file",
       [](const std::string& d) { WriteFile(d + "/src/fresh/f.c", "x\n"); }, true, 2},
      {"a directory's change time moved",
       [](const std::string& d) { chmod((d + "/deep").c_str(), 0700); }, true, 1},
      {"a .gitignore edited in place",
       [](const std::string& d) { WriteFile(d + "/docs/.gitignore", "*.md\n"); }, true, 1},
      {"the top .gitignore edited in place: nothing below is trusted",
       [](const std::string& d) { WriteFile(d + "/.gitignore", "build/\n*.h\n"); }, true, kWalked},
      {"a tracked file taken out of the index",
       [this](const std::string& d) {
         git(d, {"rm", "-q", "--cached", "src/main.c"});
       },
       true, 1},
      {"an untracked file added to the index",
       [this](const std::string& d) {
         git(d, {"add", "src/lib/new.h"});
       },
       true, 1},
      {"info/exclude changed",
       [](const std::string& d) { WriteFile(d + "/.git/info/exclude", "*.md\n"); }, false, kWalked},
      {"the user's excludes file changed",
       [this](const std::string& d) {
         WriteFile(d + "/../excludes", "*.h\n");
         git(d, {"config", "core.excludesFile", d + "/../excludes"});
       },
       false, kWalked},
      {"the cache turned off",
       [this](const std::string& d) {
         git(d, {"config", "core.untrackedCache", "false"});
       },
       false, kWalked},
      {"a cache made by git's default search", [](const std::string&) {}, false, kWalked, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeCached("c" + std::to_string(i++), c.all);
    c.change(dir);
    UntrackedStats stats;
    const auto korvane = KorvaneUntracked(dir, &stats);
    EXPECT_EQ(stats.cache_usable, c.usable);
    EXPECT_EQ(stats.listed, c.listed);
    EXPECT_EQ(korvane, GitUntracked(dir));
  }
}

// A cache made in another place, or on another system, is not this working tree's.
TEST_F(UntrackedSearchTest, MovedRepositoryListsEverything) {
  const std::string dir = MakeCached("before");
  const std::string moved = Path("after");
  fs::rename(dir, moved);
  UntrackedStats stats;
  const auto korvane = KorvaneUntracked(moved, &stats);
  EXPECT_FALSE(stats.cache_usable);
  EXPECT_EQ(stats.listed, kWalked);
  EXPECT_EQ(korvane, GitUntracked(moved));
}

// The cache says what git saw; with core.trustCtime off, a file added to a directory whose
// modification time is then put back goes unseen by git, and by korvane: proof that the
// directory was not listed.
TEST_F(UntrackedSearchTest, CachedDirectoryIsNotListed) {
  const std::string dir = MakeCached("r");
  git(dir, {"config", "core.trustCtime", "false"});
  struct stat before;
  ASSERT_EQ(stat((dir + "/deep/er").c_str(), &before), 0);
  WriteFile(dir + "/deep/er/sneaked-in.md", "x\n");
  struct stat after;
  ASSERT_EQ(stat((dir + "/deep/er").c_str(), &after), 0);
  if (after.st_size != before.st_size) GTEST_SKIP() << "this file system sizes directories";
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/deep/er").c_str(), times, 0), 0);
  UntrackedStats stats;
  const auto korvane = KorvaneUntracked(dir, &stats);
  EXPECT_EQ(stats.listed, 0u);
  EXPECT_EQ(korvane, GitUntracked(dir));
  EXPECT_EQ(std::count(korvane.begin(), korvane.end(), "deep/er/sneaked-in.md"), 0);
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
