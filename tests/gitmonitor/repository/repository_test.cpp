// Opening a repository for an inspection: the common layout is opened from what the pre-check
// read, any other by the library's opener; either way the handle, its configuration and its
// working tree must be the ones the library's opener gives, and so must every refusal.

#include "gitmonitor/repository/repository.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/repository/context.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

// ExpectSameAsLibrary carries these tests: it opens one directory through openForInspection and
// through openRepository, compares errors, configuration, working tree, directories and HEAD, and
// returns whether the common layout's opener did the work. The static helpers turn each of these
// into text, so that a mismatch can be read in the test output.
class OpenForInspectionTest : public RepoTest {
 protected:
  // Every entry of a configuration as "name=value@level".
  static std::vector<std::string> Lines(const ConfigTable& table) {
    std::vector<std::string> out;
    for (const auto& e : table.entries()) {
      // An entry without "=" stays apart from one with an empty value: "name@5" against "name=@5".
      // The order is kept too, since a later entry can override an earlier one.
      out.push_back(e.name + (e.has_value ? "=" + e.value : "") + "@" + std::to_string(e.level));
    }
    return out;
  }

  static std::vector<std::string> LibraryLines(git_repository* repo) {
    git_config* raw = nullptr;
    EXPECT_EQ(git_repository_config(&raw, repo), 0);
    // git_repository_config hands over a reference that the caller must free; ConfigPtr does so on
    // return.
    ConfigPtr config(raw);
    auto table = ConfigTable::Read(raw);
    EXPECT_TRUE(table.ok());
    return table ? Lines(*table) : std::vector<std::string>{};
  }

  static std::string Canonical(const std::string& path) {
    if (path.empty()) return "";
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    // A path that cannot be resolved is put in parentheses, so it cannot equal a resolved one.
    // Resolving also removes differences in symbolic links and trailing slashes.
    return ec ? "(" + path + ")" : resolved.string();
  }

  // HEAD as an inspection reads it: the branch, and the commit it resolves to.
  static std::string Head(const ScanContext& context) {
    // An unborn or unreadable HEAD has no reference to take an id from and gives "none"; the last
    // word tells whether the commit object was loaded as well.
    const git_oid* id = context.head ? git_reference_target(context.head.get()) : nullptr;
    return context.head_branch + " " + (id != nullptr ? oidHex(*id) : "none") + " " +
           (context.head_commit ? "read" : "unread");
  }

  // Opens `dir` both ways and compares; whether the common layout's opener took it.
  bool ExpectSameAsLibrary(const std::string& dir) {
    auto st = util::Stat(dir);
    EXPECT_TRUE(st.ok());
    if (!st) return false;
    auto opened = openForInspection(dir, *st, ReadOpenShared());
    auto library = openRepository(dir);
    EXPECT_EQ(opened.ok(), library.ok());
    // When both refuse, the messages must match. When just one does, the comparison of ok() above
    // has already recorded the failure. Either way the result is false: no common layout was
    // opened.
    if (!library) {
      if (!opened) {
        EXPECT_EQ(opened.error().message, library.error().message);
      }
      return false;
    }
    if (!opened) {
      ADD_FAILURE() << opened.error().message;
      return false;
    }
    // The configuration comes along only when the common layout's opener parsed it; otherwise it
    // has to be read through the handle.
    const bool common = opened->config.has_value();
    git_repository* repo = opened->repo.get();
    EXPECT_EQ(common ? Lines(*opened->config) : LibraryLines(repo), LibraryLines(library->get()));
    // The library's handle answers from the same configuration.
    EXPECT_EQ(LibraryLines(repo), LibraryLines(library->get()));
    // The library returns null for a repository without a working tree, which has to match an
    // empty opened->workdir.
    const char* workdir = git_repository_workdir(library->get());
    EXPECT_EQ(Canonical(opened->workdir), Canonical(workdir ? workdir : ""));
    // The first context is built from what opening has already read, the second from the bare
    // handle, so the directories and HEAD are compared across both ways.
    const ScanContext context = NewScanContext(*opened, 1);
    const ScanContext expected = NewScanContext(library->get(), 1);
    EXPECT_EQ(Canonical(context.git_dir), Canonical(expected.git_dir));
    EXPECT_EQ(Canonical(context.common_dir), Canonical(expected.common_dir));
    EXPECT_EQ(Head(context), Head(expected));
    return common;
  }
};

// Where a case makes its repository: git, the temporary directory and the repository "r" in it.
struct Where {
  // Held by reference, so a Where must not outlive the fixture's git; the test passes a temporary
  // that lasts for one make call.
  const Git& git;
  std::string root;
  std::string At(const std::string& rel) const { return root + "/" + rel; }
  std::string home() const { return git.home(); }
};

TEST_F(OpenForInspectionTest, LayoutsOpenAsTheLibraryOpensThem) {
  const struct {
    const char* name;
    // Returns the directory to open, which for clones, linked trees and separate directories is
    // not the repository r.
    std::function<std::string(const Where&, const std::string&)> make;
    bool common;  // opened without the library's opener
  } cases[] = {
      {"plain", [](const Where&, const std::string& dir) { return dir; }, true},
      {"user configuration",
       [](const Where& t, const std::string& dir) {
         // git reads both of these user files, at different levels, which the "@level" part of
         // Lines keeps apart.
         WriteFile(t.home() + "/.gitconfig", "[user]\n\tname = U\n[core]\n\tabbrev = 9\n");
         WriteFile(t.home() + "/.config/git/config", "[color]\n\tui = never\n");
         return dir;
       },
       true},
      {"an include",
       [](const Where& t, const std::string& dir) {
         WriteFile(t.At("extra"), "[x]\n\tfrom = include\n");
         t.git(dir, {"config", "include.path", t.At("extra")});
         // Added after include.path, so the included x.from must come before y.after; an include
         // read at the end of the file would change the order.
         t.git(dir, {"config", "y.after", "1"});
         return dir;
       },
       true},
      {"a conditional include",
       [](const Where& t, const std::string& dir) {
         WriteFile(t.At("extra"), "[x]\n\tfrom = includeIf\n");
         // git splits the key at its first and last dot: section includeIf, subsection gitdir:
         // with the path up to .git, and variable path.
         t.git(dir, {"config", "includeIf.gitdir:" + dir + "/.git.path", t.At("extra")});
         return dir;
       },
       false},
      {"escapes",
       [](const Where& t, const std::string& dir) {
         // The value holds a backslash, quotes and a tab. git writes them as escapes, which the
         // parser has to undo to match the library's entry.
         t.git(dir, {"config", "x.path", "C:\\dir \"quoted\"\tend"});
         return dir;
       },
       true},
      {"format 1 with a known extension",
       [](const Where& t, const std::string& dir) {
         t.git(dir, {"config", "core.repositoryformatversion", "1"});
         t.git(dir, {"config", "extensions.noop", "true"});
         return dir;
       },
       true},
      {"worktree configuration",
       [](const Where& t, const std::string& dir) {
         // The format version is left alone here and the common opener takes the repository; the
         // same extension under version 1 further down is left to the library.
         t.git(dir, {"config", "extensions.worktreeConfig", "true"});
         WriteFile(dir + "/.git/config.worktree", "[core]\n\tsparseCheckout = false\n");
         return dir;
       },
       true},
      {"packed objects",
       [](const Where& t, const std::string& dir) {
         // The objects now lie in a pack, so Head says "read" only if the commit was found there.
         t.git(dir, {"gc", "-q"});
         return dir;
       },
       true},
      {"alternates",
       [](const Where& t, const std::string& dir) {
         // A shared clone keeps no copy of the objects but names r's object directory in its
         // alternates file, so r must stay in place while the clone is read.
         t.git(t.root, {"clone", "-q", "--shared", dir, t.At("shared")});
         return t.At("shared");
       },
       true},
      {"format 1 with an unknown extension",
       [](const Where& t, const std::string& dir) {
         t.git(dir, {"config", "core.repositoryformatversion", "1"});
         t.git(dir, {"config", "extensions.worktreeConfig", "true"});
         return dir;
       },
       false},
      {"format 2",
       [](const Where& t, const std::string& dir) {
         t.git(dir, {"config", "core.repositoryformatversion", "2"});
         return dir;
       },
       false},
      {"a format that is no number",
       [](const Where& t, const std::string& dir) {
         t.git(dir, {"config", "core.repositoryformatversion", "one"});
         return dir;
       },
       false},
      {"core.bare",
       [](const Where& t, const std::string& dir) {
         // The .git directory is still there, but the setting takes the working tree away.
         t.git(dir, {"config", "core.bare", "true"});
         return dir;
       },
       false},
      {"core.worktree",
       [](const Where& t, const std::string& dir) {
         MakeDirs(t.At("elsewhere"));
         t.git(dir, {"config", "core.worktree", t.At("elsewhere")});
         return dir;
       },
       false},
      {"a broken configuration",
       [](const Where&, const std::string& dir) {
         // Written directly, since git config would not produce a section header without its
         // closing bracket.
         WriteFile(dir + "/.git/config", "[core\n\tbare = false\n");
         return dir;
       },
       false},
      {"a linked working tree",
       [](const Where& t, const std::string& dir) {
         // In a linked tree .git is a file that points into r/.git/worktrees, so git_dir and
         // common_dir differ and are compared separately.
         t.git(dir, {"worktree", "add", "-q", "-b", "other", t.At("linked")});
         return t.At("linked");
       },
       false},
      {"a separate git directory",
       [](const Where& t, const std::string&) {
         // This repository is new and has no commit, so HEAD names a branch that is not born yet.
         t.git(t.root, {"init", "-q", "--separate-git-dir", t.At("gitdir"), t.At("sep")});
         return t.At("sep");
       },
       false},
      {"a bare repository",
       [](const Where& t, const std::string& dir) {
         t.git(t.root, {"clone", "-q", "--bare", dir, t.At("bare.git")});
         return t.At("bare.git");
       },
       false},
      {"a conditional include in the user's configuration",
       [](const Where& t, const std::string& dir) {
         WriteFile(t.At("extra"), "[x]\n\tfrom = user\n");
         // The trailing slash makes the condition match whatever lies below the directory, r's
         // .git included.
         WriteFile(t.home() + "/.gitconfig",
                   "[includeIf \"gitdir:" + dir + "/\"]\n\tpath = " + t.At("extra") + "\n");
         return dir;
       },
       false},
      {"no repository",
       [](const Where& t, const std::string&) {
         MakeDirs(t.At("plain"));
         return t.At("plain");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clones, linked trees and include targets of the previous case must be gone, or the next
    // could not create its own. The home directory has to exist again before git runs in MakeRepo.
    std::filesystem::remove_all(tmp.path());
    MakeDirs(git.home());
    const std::string dir = Path("r");
    MakeRepo(git, dir);
    const std::string opened = c.make(Where{git, tmp.path()}, dir);
    EXPECT_EQ(ExpectSameAsLibrary(opened), c.common);
  }
}

// A repository another user owns is the library's to refuse, and to allow when safe.directory
// names it; under sudo the invoking user's repositories count as the user's own, as in git.
TEST_F(OpenForInspectionTest, AnotherUsersRepositoryIsCheckedAsTheLibraryChecksIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a repository to another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string dir = Path("r");
  MakeRepo(git, dir);
  // The working tree and the git directory change owner one at a time, so the check has to look at
  // both.
  for (const char* path : {"", "/.git"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(chown((dir + path).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The refusal is the library's, in its words.
    const std::string refused = ScanPath(dir).ErrorMsg;
    EXPECT_TRUE(refused.starts_with("failed to open repo: ")) << refused;
    EXPECT_FALSE(ExpectSameAsLibrary(dir));
    WriteFile(git.home() + "/.gitconfig", "[safe]\n\tdirectory = " + dir + "\n");
    EXPECT_EQ(ScanPath(dir).ErrorMsg, "");
    // safe.directory lets the repository open, but through the library: false now means "not the
    // common opener", where before it meant "refused".
    EXPECT_FALSE(ExpectSameAsLibrary(dir));
    // Removed before the sudo checks, which would otherwise pass because of safe.directory.
    std::filesystem::remove(git.home() + "/.gitconfig");
    // sudo from the owner: the repository is the invoking user's.
    ASSERT_EQ(setenv("SUDO_UID", std::to_string(nobody->pw_uid).c_str(), 1), 0);
    EXPECT_EQ(ScanPath(dir).ErrorMsg, "");
    // With the invoking user accepted as owner, the common opener takes the repository, although
    // the other of the two paths still belongs to root.
    EXPECT_TRUE(ExpectSameAsLibrary(dir));
    // A SUDO_UID that is no plain number names nobody.
    ASSERT_EQ(setenv("SUDO_UID", ("x" + std::to_string(nobody->pw_uid)).c_str(), 1), 0);
    EXPECT_EQ(ScanPath(dir).ErrorMsg, refused);
    // The variable and the ownership are put back so that the second round starts with one foreign
    // path, not two.
    ASSERT_EQ(unsetenv("SUDO_UID"), 0);
    ASSERT_EQ(chown((dir + path).c_str(), 0, 0), 0);
  }
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
