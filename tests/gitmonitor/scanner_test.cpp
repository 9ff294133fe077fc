/*
 * Checks what a scan reports for directories and repositories on disk: the fixture tests build
 * them in a temporary directory, mostly with the git command line, scan them and compare the
 * record's fields. The steps of a scan run in a fixed order and a failure ends it, so the failure
 * tests also check which fields were filled before the failing step and which stayed unset. Later
 * tests cover counts by extension, ignore rules, configuration scope, stashes, fetch time,
 * worktrees and submodules. The last three call the helper functions and NewScanner directly,
 * without the fixture.
 */
#include "gitmonitor/scanner.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/scanner_internal.h"
#include "support/gitfixture.h"
#include "util/env_internal.h"
#include "util/paths.h"

namespace korvane::gitmonitor::testing {
namespace {

// Registered while static variables are set up, before any test runs. GoogleTest owns the
// environment, calls its SetUp before the first test and its TearDown after the last, and deletes
// it, so nothing here may free it.
const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

using ScannerTest = RepoTest;

// Every row of the failure table, with the fields that were set before the failing step.
TEST_F(ScannerTest, PathDoesNotExist) {
  RepoStatus r = ScanPath(Path("missing"));
  EXPECT_EQ(r.ErrorMsg, "path does not exist: " + Path("missing"));
  EXPECT_EQ(r.Name, "repo");
  EXPECT_EQ(r.Path, Path("missing"));
  ASSERT_TRUE(r.ChangedFiles.has_value());
  EXPECT_TRUE(r.ChangedFiles->empty());
  EXPECT_FALSE(r.LocalBranches.has_value());
}

TEST_F(ScannerTest, PathThatCannotBeExamined) {
  WriteFile(Path("file"), "x");
  // A path below a regular file makes stat fail with ENOTDIR, not ENOENT, so the error carries the
  // system's text instead of "path does not exist".
  RepoStatus r = ScanPath(Path("file/sub"));
  EXPECT_EQ(r.ErrorMsg, "error accessing path: stat " + Path("file/sub") + ": not a directory");
}

TEST_F(ScannerTest, TildeIsNotExpanded) {
  RepoStatus r = ScanPath("~/korvane-no-such-directory");
  EXPECT_EQ(r.ErrorMsg,
            "path does not exist: ~/korvane-no-such-directory (a leading ~ is not expanded)");
  // The hint is for a leading ~ alone.
  EXPECT_EQ(ScanPath(Path("a~b")).ErrorMsg, "path does not exist: " + Path("a~b"));
}

// The listing is refused while the directory itself can be examined. Root may list anything,
// so as root the scan runs in a child that has become `nobody`.
TEST_F(ScannerTest, DirectoryThatCannotBeListed) {
  MakeRepo(git, Path("locked"));
  // The user nobody must be able to pass through the temporary directory; otherwise the child
  // could fail on the way there instead of at the listing.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  // 0311 gives owner, group and others execute without read: stat and entry work, listing is
  // refused. A test run as an ordinary user is refused as the owner.
  ASSERT_EQ(chmod(Path("locked").c_str(), 0311), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(ScanPath(Path("locked")).ErrorMsg, "permission denied");
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody to drop privileges to";
  // A failed assertion in the child would not reach the parent's results, so the child sends its
  // message through a pipe and reports trouble by exit code: 3 for dropping privileges, 4 for an
  // incomplete write.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Group first: once the user id is given up, the process has no right left to change its
    // group.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
    std::string msg = scan->Scan("repo", Path("locked"), 1).ErrorMsg;
    ssize_t n = write(fds[1], msg.data(), msg.size());
    // _exit skips exit handlers and static destructors, which are the parent's to run.
    _exit(n == static_cast<ssize_t>(msg.size()) ? 0 : 4);
  }
  // While the parent holds its own copy of the write end, the read loop would never see end of
  // file.
  close(fds[1]);
  std::string msg;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(msg, "permission denied");
}

TEST_F(ScannerTest, DirectoryThatIsNoRepository) {
  MakeDirs(Path("plain/sub"));
  EXPECT_EQ(ScanPath(Path("plain")).ErrorMsg, "failed to open repo: repository does not exist");
  // A file is examined, cannot be listed for another reason than permission, and is no repository.
  WriteFile(Path("file.txt"), "x");
  EXPECT_EQ(ScanPath(Path("file.txt")).ErrorMsg, "failed to open repo: repository does not exist");
  // The parent directories are not searched.
  MakeRepo(git, Path("outer"));
  MakeDirs(Path("outer/inner"));
  EXPECT_EQ(ScanPath(Path("outer/inner")).ErrorMsg,
            "failed to open repo: repository does not exist");
}

TEST_F(ScannerTest, RepositoryWithoutCommits) {
  MakeDirs(Path("empty"));
  git(Path("empty"), {"init", "-q", "-b", "main"});
  RepoStatus r = ScanPath(Path("empty"));
  // A repository before its first commit is healthy: its branch has a name and no commit yet.
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_TRUE(r.HasNoRemote);
  EXPECT_EQ(r.CurrentBranch, "main");
  EXPECT_EQ(r.LastCommitID, "");
  EXPECT_TRUE(r.LastCommitAt.IsZero());
  EXPECT_TRUE(r.IsClean);
  EXPECT_FALSE(r.LocalBranches.has_value());
}

TEST_F(ScannerTest, BareRepository) {
  MakeRepo(git, Path("src"));
  git(tmp.path(), {"clone", "-q", "--bare", Path("src"), Path("bare.git")});
  RepoStatus r = ScanPath(Path("bare.git"));
  // The scan fails only when it asks for the worktree. Branch, last commit and remotes are read
  // before that and are in the record; the local branches come later and stay unset.
  EXPECT_EQ(r.ErrorMsg, "failed to get worktree: worktree not available in a bare repository");
  EXPECT_EQ(r.CurrentBranch, "main");
  EXPECT_EQ(r.LastCommitID, Rev(Path("src"), "HEAD"));
  EXPECT_EQ(r.LastCommitMsg, "initial\n");
  EXPECT_FALSE(r.HasNoRemote);  // the clone remembers its origin
  EXPECT_FALSE(r.LocalBranches.has_value());
}

TEST_F(ScannerTest, HeadCommitObjectMissing) {
  MakeRepo(git, Path("r"));
  // FETCH_HEAD exists here, so the zero LastFetchAt checked below shows that the scan stopped
  // before reading the fetch time, not that there was none to find.
  WriteFile(Path("r/.git/FETCH_HEAD"), "");
  git(Path("r"), {"stash", "list"});
  const std::string id = Rev(Path("r"), "HEAD");
  // Removes the commit's loose object, which git stores with the first two digits of the id as
  // directory and the rest as file name. The branch's ref still holds the id, so LastCommitID is
  // known, while message and time sit in the object and are lost.
  std::filesystem::remove(Path("r/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2)));
  RepoStatus r = ScanPath(Path("r"));
  EXPECT_EQ(r.ErrorMsg, "failed to get status: object not found");
  EXPECT_EQ(r.CurrentBranch, "main");
  EXPECT_EQ(r.LastCommitID, id);
  EXPECT_EQ(r.LastCommitMsg, "");
  EXPECT_TRUE(r.LastCommitAt.IsZero());
  EXPECT_TRUE(r.HasNoRemote);
  EXPECT_FALSE(r.LocalBranches.has_value());
  EXPECT_TRUE(r.LastFetchAt.IsZero());
  EXPECT_EQ(r.StashCount, 0);
}

TEST_F(ScannerTest, RelativePathIsTakenFromTheCurrentDirectory) {
  MakeRepo(git, Path("rel"));
  auto cwd = util::AbsPath(".");
  ASSERT_TRUE(cwd.ok());
  auto rel = util::RelPath(*cwd, Path("rel"));
  ASSERT_TRUE(rel.ok());
  RepoStatus r = ScanPath(*rel);
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_EQ(r.Path, *rel);
  EXPECT_EQ(r.CurrentBranch, "main");
}

TEST_F(ScannerTest, CleanRepositoryAndLastCommit) {
  const std::string dir = Path("clean");
  MakeRepo(git, dir);
  git.SetDate("2024-02-03T04:05:06+05:30");
  // Kept outside the repository, or it would count as an untracked file and IsClean would be
  // false.
  WriteFile(Path("msg.txt"), "Subject line\n\nBody line one\nBody line two\n");
  WriteFile(dir + "/b.txt", "b\n");
  git(dir, {"add", "b.txt"});
  git(dir, {"commit", "-q", "-F", Path("msg.txt")});
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_EQ(r.CurrentBranch, "main");
  EXPECT_EQ(r.LastCommitID, Rev(dir, "HEAD"));
  EXPECT_EQ(r.LastCommitMsg, "Subject line\n\nBody line one\nBody line two\n");
  // 04:05:06 at +05:30 is 22:35:06 UTC on the day before, 1706913306 in Unix seconds, and 5.5
  // hours are 19800 seconds. The commit's own offset is kept with the instant.
  EXPECT_EQ(r.LastCommitAt, util::TimePoint::At(1706913306, 19800));
  EXPECT_TRUE(r.IsClean);
  EXPECT_EQ(r.ModifiedCount, 0);
  EXPECT_EQ(r.UntrackedCount, 0);
  EXPECT_EQ(r.DeletedCount, 0);
  ASSERT_TRUE(r.ChangedFiles.has_value());
  EXPECT_TRUE(r.ChangedFiles->empty());
  EXPECT_TRUE(r.HasNoRemote);
  EXPECT_EQ(r.StashCount, 0);
  ASSERT_TRUE(r.LocalBranches.has_value());
  ASSERT_EQ(r.LocalBranches->size(), 1u);
  EXPECT_EQ(r.LocalBranches->at(0).Name, "main");
  EXPECT_TRUE(r.LocalBranches->at(0).IsHead);
}

TEST_F(ScannerTest, DetachedHead) {
  const std::string dir = Path("d");
  MakeRepo(git, dir);
  Commit(dir, "a.txt", "a\n");
  git(dir, {"checkout", "-q", "--detach", "HEAD~1"});
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  // A detached HEAD names no branch, so the record says "HEAD", and main, which still exists, is
  // not marked as checked out.
  EXPECT_EQ(r.CurrentBranch, "HEAD");
  EXPECT_EQ(r.LastCommitID, Rev(dir, "HEAD"));
  ASSERT_TRUE(r.LocalBranches.has_value());
  EXPECT_FALSE(r.LocalBranches->at(0).IsHead);
}

TEST_F(ScannerTest, RemoteWithoutTrackingBranchesStillCounts) {
  const std::string dir = Path("r");
  MakeRepo(git, dir);
  EXPECT_TRUE(ScanPath(dir).HasNoRemote);
  // This only writes the configuration: nothing is fetched and no remote-tracking refs exist, so
  // HasNoRemote has to follow the configured remotes.
  git(dir, {"remote", "add", "origin", "https://example.com/never-fetched.git"});
  EXPECT_FALSE(ScanPath(dir).HasNoRemote);
}

// A remote defined only in the user's configuration is not one of the repository's remotes.
TEST_F(ScannerTest, RemotesComeFromTheRepositoryConfigOnly) {
  const std::string dir = Path("r");
  MakeRepo(git, dir);
  WriteFile(git.home() + "/.gitconfig", "[remote \"everywhere\"]\n\turl = https://example.com/x\n");
  EXPECT_TRUE(ScanPath(dir).HasNoRemote);
}

TEST_F(ScannerTest, StagedModifiedDeletedAndUntrackedFiles) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"keep.go", "k\n"}, {"gone.md", "g\n"}, {"Makefile", "all:\n"}});
  WriteFile(dir + "/new.go", "n\n");
  git(dir, {"add", "new.go"});
  WriteFile(dir + "/keep.go", "changed\n");
  std::filesystem::remove(dir + "/gone.md");
  WriteFile(dir + "/tmp/one.txt", "1\n");
  WriteFile(dir + "/tmp/deeper/two", "2\n");
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_FALSE(r.IsClean);
  // ModifiedCount covers changed paths of every kind: new.go staged, keep.go edited, gone.md
  // deleted, tmp/one.txt and tmp/deeper/two untracked. An untracked directory counts by its files,
  // not as one entry. The single "(no ext)" is the file two; the unchanged Makefile adds nothing.
  EXPECT_EQ(r.ModifiedCount, 5);
  EXPECT_EQ(r.UntrackedCount, 2);
  EXPECT_EQ(r.DeletedCount, 1);
  const std::map<std::string, int64_t> want = {
      {".go", 2}, {".md", 1}, {".txt", 1}, {"(no ext)", 1}};
  EXPECT_EQ(r.ChangedFiles, want);
}

// Unstaging a file while keeping it makes it one untracked path (git lists it twice).
TEST_F(ScannerTest, RemovedFromIndexButKeptOnDisk) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a.txt", "a\n"}});
  // git now lists a.txt both as deleted from the index and as untracked. Counting both would give
  // 2 changes and a deletion.
  git(dir, {"rm", "-q", "--cached", "a.txt"});
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ModifiedCount, 1);
  EXPECT_EQ(r.UntrackedCount, 1);
  EXPECT_EQ(r.DeletedCount, 0);
}

TEST_F(ScannerTest, IgnoredFilesAreNotCounted) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{".gitignore", "*.log\nbuild/\n"}});
  WriteFile(dir + "/tracked.log", "t\n");
  git(dir, {"add", "-f", "tracked.log"});
  git(dir, {"commit", "-q", "-m", "forced"});
  WriteFile(dir + "/debug.log", "x");             // .gitignore
  WriteFile(dir + "/build/out/a.o", "x");         // ignored directory
  WriteFile(dir + "/sub/.gitignore", "*.tmp\n");  // nested .gitignore, itself untracked
  WriteFile(dir + "/sub/x.tmp", "x");
  WriteFile(dir + "/.git/info/exclude", "secret.txt\n");
  WriteFile(dir + "/secret.txt", "x");            // info/exclude
  WriteFile(dir + "/tracked.log", "modified\n");  // tracked: counted whatever the rules say
  WriteFile(dir + "/visible.txt", "x");
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  // The three are tracked.log, sub/.gitignore and visible.txt, the last two untracked. The root
  // .gitignore is committed and unchanged, so the ".gitignore" key counts the nested one alone.
  EXPECT_EQ(r.ModifiedCount, 3);
  EXPECT_EQ(r.UntrackedCount, 2);
  const std::map<std::string, int64_t> want = {{".gitignore", 1}, {".log", 1}, {".txt", 1}};
  EXPECT_EQ(r.ChangedFiles, want);
}

// info/exclude is read once, where the repository's files are checked: its forms give the
// rules they gave when the untracked search read the file itself.
TEST_F(ScannerTest, InfoExcludeInItsForms) {
  struct Case {
    const char* name;
    std::function<void(const std::string& exclude)> make;
    // 1 when the rules hide secret.txt, 2 when no rule applies and both files are listed.
    int untracked;  // of secret.txt and visible.txt
  };
  const Case cases[] = {
      {"a plain file", [](const std::string& e) { WriteFile(e, "secret.txt\n"); }, 1},
      {"missing", [](const std::string& e) { std::filesystem::remove(e); }, 2},
      {"empty", [](const std::string& e) { WriteFile(e, ""); }, 2},
      {"a link to a file elsewhere",
       [this](const std::string& e) {
         WriteFile(Path("rules"), "secret.txt\n");
         std::filesystem::remove(e);
         std::filesystem::create_symlink(Path("rules"), e);
       },
       1},
      {"a dangling link",
       [this](const std::string& e) {
         std::filesystem::remove(e);
         std::filesystem::create_symlink(Path("no-such-rules"), e);
       },
       2},
      {"past 100 MiB, which holds no patterns",
       [](const std::string& e) {
         WriteFile(e, "secret.txt\n");
         // Growing the file keeps secret.txt as its first line and adds zero bytes up to 104857601
         // in all. The 2 therefore comes from the size, not from a missing pattern.
         std::filesystem::resize_file(e, (uintmax_t{100} << 20) + 1);
       },
       2},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path("x" + std::to_string(i++));
    MakeRepo(git, dir);
    WriteFile(dir + "/secret.txt", "x");
    WriteFile(dir + "/visible.txt", "x");
    c.make(dir + "/.git/info/exclude");
    RepoStatus r = ScanPath(dir);
    EXPECT_EQ(r.ErrorMsg, "");
    EXPECT_EQ(r.UntrackedCount, c.untracked);
  }
}

TEST_F(ScannerTest, GlobalExcludesFile) {
  const std::string dir = Path("w");
  MakeRepo(git, dir);
  WriteFile(dir + "/a.swp", "x");
  WriteFile(dir + "/b.bak", "x");
  WriteFile(dir + "/c.txt", "x");
  EXPECT_EQ(ScanPath(dir).UntrackedCount, 3);
  // Without core.excludesFile, git reads ~/.config/git/ignore.
  WriteFile(git.home() + "/.config/git/ignore", "*.swp\n");
  EXPECT_EQ(ScanPath(dir).UntrackedCount, 2);
  // core.excludesFile replaces it, with a leading ~/ for the home directory.
  WriteFile(git.home() + "/my-excludes", "*.bak\n");
  WriteFile(git.home() + "/.gitconfig", "[core]\n\texcludesFile = ~/my-excludes\n");
  RepoStatus r = ScanPath(dir);
  // Now b.bak is hidden and a.swp is back. If the two excludes files added up, only c.txt would be
  // left.
  EXPECT_EQ(r.UntrackedCount, 2);
  EXPECT_EQ(r.ChangedFiles, (std::map<std::string, int64_t>{{".swp", 1}, {".txt", 1}}));
  std::string porcelain = git(dir, {"status", "--porcelain", "-uall"});
  EXPECT_EQ(porcelain, "?? a.swp\n?? c.txt\n");
}

// In one run the user's excludes file is read once, yet each repository still gets the file
// its own configuration names.
TEST_F(ScannerTest, ExcludesFilesOfOneRunFollowEachRepositorysConfiguration) {
  WriteFile(git.home() + "/.config/git/ignore", "*.c\n");
  WriteFile(Path("a-excludes"), "*.a\n");
  WriteFile(Path("b-excludes"), "*.b\n");
  const struct {
    const char* name;
    const char* excludes;  // core.excludesFile of the repository; null for none
    // Each repository has one of its three files hidden, so every row expects 2 and the extension
    // check below tells which one it was. ra2 names the same file as ra, with two other
    // configurations scanned in between.
    int untracked;         // of x.a, x.b and x.c
  } repos[] = {{"ra", "a-excludes", 2},
               {"rb", "b-excludes", 2},
               {"rc", nullptr, 2},
               {"ra2", "a-excludes", 2}};
  for (const auto& r : repos) {
    MakeRepo(git, Path(r.name));
    if (r.excludes != nullptr) git(Path(r.name), {"config", "core.excludesFile", Path(r.excludes)});
    for (const char* file : {"x.a", "x.b", "x.c"}) WriteFile(Path(r.name) + "/" + file, "x");
  }
  scan->StartRun();
  for (const auto& r : repos) {
    SCOPED_TRACE(r.name);
    const RepoStatus status = ScanPath(Path(r.name));
    EXPECT_EQ(status.UntrackedCount, r.untracked);
    // The first letter of the excludes file's name is the extension it hides: "a-excludes" gives
    // ".a". Without one, the user's own file hides ".c".
    const std::string ignored_ext =
        r.excludes != nullptr ? std::string(".") + r.excludes[0] : std::string(".c");
    ASSERT_TRUE(status.ChangedFiles.has_value());
    EXPECT_EQ(status.ChangedFiles->count(ignored_ext), 0u);
  }
}

// git leaves the system-wide configuration out when GIT_CONFIG_NOSYSTEM is true (as git reads
// a boolean); korvane too, and it still reads it otherwise.
TEST_F(ScannerTest, NoSystemVariableLeavesTheSystemConfigurationOut) {
  const std::string dir = Path("w");
  MakeRepo(git, dir);
  WriteFile(dir + "/debug.log", "x");
  WriteFile(dir + "/notes.txt", "x");
  const std::string system = Path("etc");
  WriteFile(Path("system-excludes"), "*.log\n");
  WriteFile(system + "/gitconfig", "[core]\n\texcludesFile = " + Path("system-excludes") + "\n");
  // The git CLI runs with GIT_CONFIG_NOSYSTEM=1 here: it lists the log.
  EXPECT_EQ(git(dir, {"status", "--porcelain", "-uall"}), "?? debug.log\n?? notes.txt\n");
  const struct {
    std::optional<std::string> value;
    bool system_read;
  } cases[] = {{std::nullopt, true}, {"0", true},     {"false", true}, {"no", true}, {"", true},
               {"1", false},         {"true", false}, {"yes", false},  {"on", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // The search path is one setting for the whole process. Setting it before each case keeps a
    // row from inheriting what applyGitEnvironment left behind in the row before.
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, system.c_str());
    util::MapEnv env;
    if (c.value) env.Set("GIT_CONFIG_NOSYSTEM", *c.value);
    applyGitEnvironment(env);
    RepoStatus r = ScanPath(dir);
    EXPECT_EQ(r.ErrorMsg, "");
    // When the system configuration is read, its excludes file hides debug.log and 1 file is left;
    // otherwise both count.
    EXPECT_EQ(r.UntrackedCount, c.system_read ? 1 : 2);
  }
}

TEST_F(ScannerTest, EveryStashEntryCounts) {
  const std::string dir = Path("s");
  MakeRepo(git, dir, {{"a.txt", "a\n"}});
  for (int i = 0; i < 3; ++i) {
    WriteFile(dir + "/a.txt", "stash " + std::to_string(i) + "\n");
    git(dir, {"stash", "-q"});
  }
  RepoStatus r = ScanPath(dir);
  // refs/stash points to the newest entry alone and the older ones are in its reflog, so counting
  // the ref could not go past 1.
  EXPECT_EQ(r.StashCount, 3);
  EXPECT_TRUE(r.IsClean);
  git(dir, {"stash", "drop", "-q"});
  EXPECT_EQ(ScanPath(dir).StashCount, 2);
  git(dir, {"stash", "clear"});
  EXPECT_EQ(ScanPath(dir).StashCount, 0);
}

void SetMtime(const std::string& path, int64_t seconds, long nanos) {
  timespec times[2] = {{static_cast<time_t>(seconds), nanos},
                       {static_cast<time_t>(seconds), nanos}};
  // A fatal assertion returns from this helper only, not from the test that called it.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ScannerTest, LastFetchTimeIsTheModificationTimeOfFetchHead) {
  const std::string dir = Path("f");
  MakeRepo(git, dir);
  EXPECT_TRUE(ScanPath(dir).LastFetchAt.IsZero());
  WriteFile(dir + "/.git/FETCH_HEAD", "");
  SetMtime(dir + "/.git/FETCH_HEAD", 1700000000, 123456789);
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.LastFetchAt.seconds, 1700000000);
  EXPECT_EQ(r.LastFetchAt.nanos, 123456789);
  // A modification time carries no zone, so the offset is the local one in force at that instant.
  EXPECT_EQ(r.LastFetchAt.offset_seconds, util::LocalOffsetAt(1700000000));
  EXPECT_TRUE(r.LastFetchAt.set);
}

TEST_F(ScannerTest, LinkedWorktreeUsesTheSharedDirectory) {
  const std::string main_dir = Path("main");
  MakeRepo(git, main_dir, {{"a.txt", "a\n"}});
  git(main_dir, {"worktree", "add", "-q", "-b", "feature", Path("wt")});
  // Written to the main repository's .git: a linked worktree has its own HEAD and index under
  // .git/worktrees, but the fetch time is looked up in the shared directory.
  WriteFile(main_dir + "/.git/FETCH_HEAD", "");
  SetMtime(main_dir + "/.git/FETCH_HEAD", 1700000000, 0);
  WriteFile(Path("wt/a.txt"), "changed in the worktree\n");
  RepoStatus r = ScanPath(Path("wt"));
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_EQ(r.CurrentBranch, "feature");
  EXPECT_EQ(r.LastCommitID, Rev(main_dir, "HEAD"));
  EXPECT_EQ(r.ModifiedCount, 1);
  EXPECT_EQ(r.LastFetchAt.seconds, 1700000000);
  ASSERT_TRUE(r.LocalBranches.has_value());
  ASSERT_EQ(r.LocalBranches->size(), 2u);
  EXPECT_EQ(r.LocalBranches->at(0).Name, "feature");
  // IsHead follows the HEAD of the scanned worktree: main is checked out in the main working tree
  // and is still not marked here.
  EXPECT_TRUE(r.LocalBranches->at(0).IsHead);
  EXPECT_EQ(r.LocalBranches->at(1).Name, "main");
  EXPECT_FALSE(r.LocalBranches->at(1).IsHead);
  // The main working tree is untouched by the worktree's change.
  EXPECT_TRUE(ScanPath(main_dir).IsClean);
}

TEST_F(ScannerTest, SubmoduleCheckoutAndItsParent) {
  const std::string lib = Path("lib");
  MakeRepo(git, lib, {{"lib.c", "int x;\n"}});
  const std::string app = Path("app");
  MakeRepo(git, app);
  // git may refuse to clone a submodule over the file protocol unless it is allowed, and lib is a
  // local path.
  git(app, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "deps/lib"});
  git(app, {"commit", "-q", "-m", "add lib"});

  // The checkout's .git is a file naming the git directory inside the parent's.
  RepoStatus sub = ScanPath(app + "/deps/lib");
  EXPECT_EQ(sub.ErrorMsg, "");
  EXPECT_EQ(sub.LastCommitID, Rev(lib, "HEAD"));
  EXPECT_TRUE(sub.IsClean);
  EXPECT_FALSE(sub.HasNoRemote);

  // Changes inside the submodule do not make the parent dirty...
  WriteFile(app + "/deps/lib/lib.c", "int y;\n");
  WriteFile(app + "/deps/lib/extra.c", "\n");
  EXPECT_TRUE(ScanPath(app).IsClean);
  // ...a different checked-out commit does.
  git(app + "/deps/lib", {"commit", "-q", "-am", "move"});
  // The commit took lib.c alone, since -a adds tracked files only; extra.c remains as the one
  // change of the last check. The parent sees the submodule as a single path, deps/lib, which has
  // no extension.
  RepoStatus parent = ScanPath(app);
  EXPECT_EQ(parent.ModifiedCount, 1);
  EXPECT_EQ(parent.ChangedFiles, (std::map<std::string, int64_t>{{"(no ext)", 1}}));
  EXPECT_EQ(ScanPath(app + "/deps/lib").ModifiedCount, 1);  // extra.c
}

TEST(ExtensionKey, Table) {
  // The key starts at the last dot of the last path element and keeps its case: archive.tar.gz
  // gives .gz, while the dot in conf.d/run belongs to a directory and does not count. A trailing
  // dot gives ".", a trailing slash leaves an empty name and so no extension. A backslash after
  // the last dot also means no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"docs/notes.md", ".md"}, {"archive.tar.gz", ".gz"}, {".gitignore", ".gitignore"},
      {"web/.env", ".env"},     {"Makefile", "(no ext)"},  {"conf.d/run", "(no ext)"},
      {"name.", "."},           {"Upper.MD", ".MD"},       {"nested/", "(no ext)"},
      {"a.b\\c", "(no ext)"},   {"", "(no ext)"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(extensionKey(path), want) << path;
}

TEST(EvaluateStatus, CountsEveryCode) {
  // The codes are git's two columns, index first and working tree second. A path counts once in
  // ModifiedCount, even with MM. A D in either column is a deletion: c, d.md and f.txt make 3.
  const std::vector<PathStatus> status = {
      P("a.go", "A "), P("b.go", "MM"),  P("c", "D "),
      P("d.md", " D"), P("e.txt", "??"), P("f.txt", "AD"),
  };
  RepoStatus r;
  evaluateStatus(status, r);
  EXPECT_FALSE(r.IsClean);
  EXPECT_EQ(r.ModifiedCount, 6);
  EXPECT_EQ(r.UntrackedCount, 1);
  EXPECT_EQ(r.DeletedCount, 3);
  EXPECT_EQ(r.ChangedFiles,
            (std::map<std::string, int64_t>{{".go", 2}, {"(no ext)", 1}, {".md", 1}, {".txt", 2}}));
  RepoStatus clean;
  // An empty list still fills ChangedFiles, so a clean record has an empty map and not an unset
  // one.
  evaluateStatus({}, clean);
  EXPECT_TRUE(clean.IsClean);
  ASSERT_TRUE(clean.ChangedFiles.has_value());
  EXPECT_TRUE(clean.ChangedFiles->empty());
}

TEST(NewScanner, ReturnsARecordForEveryPath) {
  auto s = NewScanner();
  // Even when the path fails, the record carries the name and path that were passed in, so a
  // caller can match it to its target.
  RepoStatus r = s->Scan("n", "/korvane/no/such/path", 1);
  EXPECT_EQ(r.Name, "n");
  EXPECT_EQ(r.Path, "/korvane/no/such/path");
  EXPECT_EQ(r.ErrorMsg, "path does not exist: /korvane/no/such/path");
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
