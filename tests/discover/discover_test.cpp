/*
 * Runs Find and isRepo against real directory trees built under a temporary directory. A FindTest
 * case usually lays out repositories with repo(), searches, and compares the result either
 * relative to the root through found() or as full paths where their exact spelling matters. The
 * git runner is built on a second temporary directory, so the searched tree holds just what the
 * test put there. The permission case switches to another user in a forked child when the tests
 * run as root.
 */
#include "discover/discover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/testutil.h"
#include "util/paths.h"

namespace korvane::discover {
namespace {

using korvane::testing::Git;
using korvane::testing::MakeDirs;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace fs = std::filesystem;

class FindTest : public ::testing::Test {
 protected:
  FindTest() : git_(home_.path()) {}

  std::string path(const std::string& rel) const { return tmp_ / rel; }

  // A real repository made by git, without commits: discovery only looks for the .git entry.
  void repo(const std::string& rel) {
    MakeDirs(path(rel));
    git_(path(rel), {"init", "-q"});
  }

  // The paths of a result relative to `root`, for readable expectations.
  std::vector<std::string> found(const std::string& root_rel, int64_t max_depth = 4) {
    // A failed search is recorded as a test failure before the empty list is returned, so a test
    // that expects no repositories cannot pass because of an error.
    auto got = Find(path(root_rel), max_depth);
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().message);
    if (!got.ok()) return {};
    std::vector<std::string> rel;
    for (const auto& p : *got) {
      auto r = util::RelPath(path(root_rel), p);
      rel.push_back(r.ok() ? *r : p);
    }
    return rel;
  }

  TempDir home_;
  TempDir tmp_;
  // Must stay declared after home_: members are initialised in declaration order, and the
  // constructor reads home_.path() for this one.
  Git git_;
};

TEST_F(FindTest, DepthLimit) {
  repo("t/r1");
  repo("t/a/b/r3");
  repo("t/a/b/c/r4");
  repo("t/a/b/c/d/r5");
  struct Case {
    int64_t max_depth;
    std::vector<std::string> want;
  };
  // Depth counts the path components below the root: r1 is at 1, a/b/r3 at 3, a/b/c/r4 at 4. Zero
  // and negative limits find nothing here, and the two extreme values show that the depth
  // arithmetic does not wrap.
  const Case cases[] = {
      {INT64_MIN, {}},
      {-1, {}},
      {0, {}},
      {1, {"r1"}},
      {3, {"a/b/r3", "r1"}},
      {4, {"a/b/c/r4", "a/b/r3", "r1"}},
      {5, {"a/b/c/d/r5", "a/b/c/r4", "a/b/r3", "r1"}},
      {INT64_MAX, {"a/b/c/d/r5", "a/b/c/r4", "a/b/r3", "r1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found("t", c.max_depth), c.want) << c.max_depth;
}

TEST_F(FindTest, RootThatIsARepositoryIsTheWholeResult) {
  repo("r");
  repo("r/inner");
  // The root is tested whatever the limit, even a negative one, and as it is a repository the
  // search ends there without listing r/inner.
  for (int64_t max_depth : {INT64_MIN, int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{4}}) {
    auto got = Find(path("r"), max_depth);
    ASSERT_TRUE(got.ok());
    EXPECT_THAT(*got, ElementsAre(path("r"))) << max_depth;
  }
}

TEST_F(FindTest, SkipsHiddenAndDependencyDirectoriesByExactName) {
  repo("t/.cache/r");
  // This one is itself a repository, so its absence from the result shows that the name is checked
  // before the .git entry.
  repo("t/.hidden-repo");
  repo("t/node_modules/r");
  repo("t/vendor/r");
  repo("t/a/vendor/r");
  repo("t/NODE_MODULES/r");
  repo("t/Vendor/r");
  repo("t/vendors/r");
  // Names match by case and in full: NODE_MODULES, Vendor and vendors are searched, while vendor
  // is skipped at the top and below t/a alike. The layout needs a case-sensitive file system.
  EXPECT_EQ(found("t"), (std::vector<std::string>{"NODE_MODULES/r", "Vendor/r", "vendors/r"}));
}

TEST_F(FindTest, RootIsNeverSkippedForItsName) {
  repo(".config/r");
  repo("node_modules/r");
  EXPECT_EQ(found(".config"), std::vector<std::string>{"r"});
  EXPECT_EQ(found("node_modules"), std::vector<std::string>{"r"});
}

TEST_F(FindTest, NestedRepositoriesAreNotFound) {
  repo("code/app");
  repo("code/app/sub");
  repo("code/app/deeper/sub");
  EXPECT_EQ(found("code"), std::vector<std::string>{"app"});
}

TEST_F(FindTest, GitFileCountsAsRepository) {
  testing::MakeRepo(git_, path("t/main"));
  git_(path("t/main"), {"worktree", "add", "-q", path("t/linked")});
  // Guards the premise: a linked worktree has a .git file instead of a directory, and without that
  // the test would prove nothing new.
  ASSERT_TRUE(fs::is_regular_file(path("t/linked/.git")));
  EXPECT_EQ(found("t"), (std::vector<std::string>{"linked", "main"}));
}

TEST_F(FindTest, LinksBelowTheRootAreNeitherTestedNorEntered) {
  repo("elsewhere/r");
  repo("elsewhere/dir/r");
  MakeDirs(path("t"));
  // Both targets lie outside t, so anything found could only have come through a link: one leads
  // straight to a repository, the other to a directory holding one.
  fs::create_directory_symlink(path("elsewhere/r"), path("t/link-to-repo"));
  fs::create_directory_symlink(path("elsewhere/dir"), path("t/link-to-dir"));
  EXPECT_THAT(found("t"), IsEmpty());
}

TEST_F(FindTest, RootGivenAsLinkToDirectoryIsFollowed) {
  repo("real/a");
  repo("real/b/c");
  fs::create_directory_symlink(path("real"), path("link"));
  auto got = Find(path("link"), 4);
  ASSERT_TRUE(got.ok()) << got.error().message;
  // The paths keep the name the user gave, as find -H prints them.
  EXPECT_THAT(*got, ElementsAre(path("link/a"), path("link/b/c")));
  // A chain of links to a repository is followed to the end.
  fs::create_directory_symlink(path("link"), path("link2"));
  got = Find(path("link2/a"), 4);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(*got, ElementsAre(path("link2/a")));
}

TEST_F(FindTest, ResultIsSortedOnTheWholePath) {
  // The walk visits a before a-b, but "-" sorts before the separator in the result.
  repo("t/a/x");
  repo("t/a-b");
  repo("t/B");
  repo("t/b");
  // The order is bytewise: B (0x42) comes before a (0x61), and the hyphen (0x2d) before the slash
  // (0x2f), which puts a-b ahead of a/x.
  EXPECT_EQ(found("t"), (std::vector<std::string>{"B", "a-b", "a/x", "b"}));
  auto got = Find(path("t"), 4);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(std::is_sorted(got->begin(), got->end()));
}

TEST_F(FindTest, RelativeRootGivesAbsolutePaths) {
  repo("t/r");
  auto rel = util::RelPath(fs::current_path().string(), path("t"));
  ASSERT_TRUE(rel.ok());
  // The added slash checks that the root is normalised too; the expected path has neither the
  // relative steps nor a doubled separator.
  auto got = Find(*rel + "/", 4);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_THAT(*got, ElementsAre(path("t/r")));
}

TEST_F(FindTest, EmptyTreeIsAnEmptyResult) {
  MakeDirs(path("t/a/b"));
  WriteFile(path("t/a/file"), "x");
  auto got = Find(path("t"), 4);
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(*got, IsEmpty());
}

TEST_F(FindTest, RootErrorsNameTheRootAsGiven) {
  WriteFile(path("file"), "x");
  fs::create_symlink(path("missing"), path("dangling"));

  auto missing = Find(path("missing"), 4);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message, StartsWith("open " + path("missing") + ": "));
  EXPECT_TRUE(missing.error().not_found);

  // The message must name the link the caller gave, not the missing target behind it.
  auto dangling = Find(path("dangling"), 4);
  ASSERT_FALSE(dangling.ok());
  EXPECT_THAT(dangling.error().message, StartsWith("open " + path("dangling") + ": "));

  auto file = Find(path("file"), 4);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, path("file") + " is not a directory");
  // Depth 0 reads no entries, yet a root that is no directory is still an error.
  auto file_dots = Find(path("file") + "/.", 0);
  ASSERT_FALSE(file_dots.ok());
  // The root is cleaned first, so "file/." is the file itself.
  EXPECT_EQ(file_dots.error().message, path("file") + "/. is not a directory");
}

// Runs `fn` as the user nobody in a forked child and returns what it wrote. Root bypasses the
// permission bits, so unreadable directories can only be shown by another user.
std::string runAsNobody(const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const passwd* pw = getpwnam("nobody");
    std::string out;
    // The group has to change first: once the user ID is given up, the process may no longer set
    // its group.
    if (pw == nullptr || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
      out = "cannot become nobody";
    } else {
      out = fn();
    }
    if (write(fds[1], out.data(), out.size()) < 0) _exit(1);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed a second time in the child.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe is drained; a child with more output than the pipe holds would
  // otherwise block in write while the parent waits for it.
  waitpid(pid, &status, 0);
  return out;
}

// Flattens a result to text because a string is all that comes back from the child. No
// repositories gives an empty string, distinct from the "error: " form.
std::string describe(const Expected<std::vector<std::string>>& got) {
  if (!got.ok()) return "error: " + got.error().message;
  std::string out;
  for (const auto& p : *got) out += p + "\n";
  return out;
}

TEST_F(FindTest, UnreadableDirectories) {
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody to drop privileges to";
  repo("t/ok");
  repo("t/locked/r");
  repo("t/open/r");
  // Lets the other user pass through the temporary root, so that t/locked is the only barrier
  // under test.
  chmod(tmp_.path().c_str(), 0755);
  chmod(path("t/locked").c_str(), 0700);  // owned by another user than nobody
  auto as_user = [&](const std::function<std::string()>& fn) {
    // Without root there is no switching users, so the test removes all permission bits from its
    // own directory and calls fn directly.
    return geteuid() == 0 ? runAsNobody(fn) : (chmod(path("t/locked").c_str(), 0), fn());
  };

  std::string sub = as_user([&] { return describe(Find(path("t"), 4)); });
  // Below the root an unreadable directory is passed over and its siblings are still found; the
  // same directory given as the root is an error, as checked next.
  EXPECT_EQ(sub, path("t/ok") + "\n" + path("t/open/r") + "\n");

  std::string root = as_user([&] { return describe(Find(path("t/locked"), 4)); });
  EXPECT_THAT(root,
              StartsWith("error: scan " + path("t/locked") + ": open " + path("t/locked") + ": "));

  // With depth 0 the root is only tested, never read, so it is no error.
  std::string shallow = as_user([&] { return describe(Find(path("t/locked"), 0)); });
  EXPECT_EQ(shallow, "");
}

TEST(IsRepo, KindsOfGitEntry) {
  TempDir tmp;
  MakeDirs(tmp / "dir/.git");
  // The target does not exist, so the expected true shows that the entry's presence counts, not
  // where it points.
  WriteFile(tmp / "file/.git", "gitdir: /nowhere\n");
  MakeDirs(tmp / "target");
  MakeDirs(tmp / "link");
  fs::create_directory_symlink(tmp / "target", tmp / "link/.git");
  MakeDirs(tmp / "dangling");
  fs::create_symlink(tmp / "missing", tmp / "dangling/.git");
  MakeDirs(tmp / "plain");
  EXPECT_TRUE(isRepo(tmp / "dir"));
  EXPECT_TRUE(isRepo(tmp / "file"));
  EXPECT_TRUE(isRepo(tmp / "link"));
  // The .git link is followed: one to an existing directory counts, one to a missing target does
  // not.
  EXPECT_FALSE(isRepo(tmp / "dangling"));
  EXPECT_FALSE(isRepo(tmp / "plain"));
  EXPECT_FALSE(isRepo(tmp / "absent"));
}

}  // namespace
}  // namespace korvane::discover
