// Saving the configuration: atomic replacement, permission bits, symbolic links, and what is
// left behind when a save fails.

#include <dirent.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "config/config.h"
#include "support/testutil.h"
#include "util/osfile.h"

namespace korvane::config {
namespace {

using korvane::testing::Entries;
using korvane::testing::ReadFile;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits besides the usual nine, so a
// change to those shows up too.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Already in the writer's own layout, so a successful save differs from it only by the added line.
const char kOriginal[] = "[projects]\nold = /old\n";

// Runs `body` in a child process and returns the text it produced. As root the child first
// becomes the user nobody, because root's rights bypass the permission bits under test; `skip`
// is set when that is impossible.
std::string InChild(const std::function<std::string()>& body, bool as_nobody, std::string* skip) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (as_nobody) {
    // Looked up before the fork, because a `skip` set in the child would change only the child's
    // copy.
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) {
      *skip = "no user nobody to drop root's rights to";
      return "";
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    *skip = "pipe failed";
    return "";
  }
  // The changed user, limits and signal handling stay in the child. It must leave through _exit:
  // returning would run the rest of the tests a second time, and a normal exit could flush output
  // buffered by the parent. Only the text sent through the pipe reaches the parent, so `body` has
  // to return its result instead of using expectations.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // Groups first, the user last: once setuid has given up root, the process may no longer change
    // its groups.
    if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      out = "SKIP: cannot switch to the user nobody";
    } else {
      out = body();
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  // read reports the end only when all write ends are closed, hence the parent's close above.
  // Reading comes before waitpid because a child with more output than the pipe holds would block,
  // and both would wait forever.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The prefix is six characters long, so substr(6) leaves the reason. `body` may return such a
  // text as well. The prefix stays in the returned string, so callers look at `skip` before the
  // message.
  if (out.rfind("SKIP: ", 0) == 0) *skip = out.substr(6);
  return out;
}

// A directory tree that the user nobody can reach; `owner_nobody` hands `path` to that user.
void OpenUp(const std::string& path, bool owner_nobody = false) {
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  // Without root there is nothing to hand over: the test's own user made the files and also runs
  // the save.
  if (owner_nobody && ::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
}

// AddProjects on `path` (below the test directory `top`) without root's rights.
std::string AddAsUnprivileged(const std::string& top, const std::string& path, std::string* skip) {
  return InChild(
      [&] {
        // If nobody cannot enter the test directory, the save would fail with "permission denied"
        // for the wrong reason, so this case skips the test.
        if (::access(top.c_str(), X_OK) != 0) {
          return std::string("SKIP: the test directory is out of the unprivileged user's reach");
        }
        Expected<void> status = NewManager(path).AddProjects({{"new", "/new"}}, "/h");
        return !status ? status.error().message : std::string("saved");
      },
      ::geteuid() == 0, skip);
}

TEST(Save, ExistingFileKeepsItsModeAndNoTemporaryFileStays) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  WriteFile(path, kOriginal);
  // Differs from the 0644 that a new file gets under the common umask 022, so the test can tell a
  // kept mode from a fresh one.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(NewManager(path).AddProjects({{"new", "/new"}}, "/h"));
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(ReadFile(path), "[projects]\nold = /old\nnew = /new\n");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"repos.ini"});
}

TEST(Save, SymbolicLinkStaysALink) {
  TempDir dir;
  WriteFile(dir / "real/repos.ini", kOriginal);
  ASSERT_EQ(::chmod((dir / "real/repos.ini").c_str(), 0600), 0);
  // Two hops, one relative and one absolute: link.ini leads to hop.ini, which leads to
  // real/repos.ini. The relative target counts from the directory that holds hop.ini.
  ASSERT_EQ(::symlink("real/repos.ini", (dir / "hop.ini").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "hop.ini").c_str(), (dir / "link.ini").c_str()), 0);

  ASSERT_TRUE(NewManager(dir / "link.ini").AddProjects({{"new", "/new"}}, "/h"));
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat((dir / "hop.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(dir / "real/repos.ini"), "[projects]\nold = /old\nnew = /new\n");
  EXPECT_EQ(ModeOf(dir / "real/repos.ini"), 0600u);
  // Leftovers are looked for beside the real file, not beside the links.
  EXPECT_EQ(Entries(dir / "real"), std::vector<std::string>{"repos.ini"});
}

TEST(Save, DanglingLinkCreatesItsTarget) {
  TempDir dir;
  ASSERT_EQ(::symlink("target.ini", (dir / "repos.ini").c_str()), 0);
  // A link to nothing counts as a missing file, so the new content starts from the template.
  ASSERT_TRUE(NewManager(dir / "repos.ini").AddProjects({{"a", "/a"}}, ""));
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "repos.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_THAT(ReadFile(dir / "target.ini"), StartsWith("# Repositories to watch"));
}

TEST(Save, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  // A file cannot be renamed over a directory. The failure thus comes at the last step, when the
  // temporary file already exists and has to be removed.
  WriteFile(dir / "target/keep", "x");
  Expected<void> status = util::SaveFileAtomic(dir / "target", "content");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, StartsWith("rename "));
  EXPECT_THAT(status.error().message, HasSubstr(": is a directory"));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(dir / "target/keep"), "x");
}

TEST(Save, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  WriteFile(path, kOriginal);
  std::string skip;
  const std::string message = InChild(
      [&] {
        // The file-size limit makes the write itself fail, as a full disk would.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The first write can still store 8 of the 4096 bytes and return a short count; the error
        // comes with the next one. Ignoring SIGXFSZ turns the signal that would kill the child
        // into that error. The limit does not apply to pipes, so the message still gets out.
        Expected<void> status = util::SaveFileAtomic(path, std::string(4096, 'x'));
        return !status ? status.error().message : std::string("saved");
      },
      false, &skip);
  // Only the start of the temporary file's name is compared.
  EXPECT_THAT(message, StartsWith("write " + dir.path() + "/.repos.ini.tmp"));
  EXPECT_THAT(message, HasSubstr(": file too large"));
  EXPECT_EQ(ReadFile(path), kOriginal);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"repos.ini"});
}

TEST(Save, UnwritableDirectory) {
  TempDir dir;
  OpenUp(dir.path());
  const std::string path = dir / "conf/repos.ini";
  WriteFile(path, kOriginal);
  OpenUp(dir / "conf");
  // The directory is locked only after the file is in it. The file itself is made writable for
  // everyone, so the refusal can come only from the directory.
  ASSERT_EQ(::chmod((dir / "conf").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  std::string skip;
  const std::string message = AddAsUnprivileged(dir.path(), path, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(message, "save " + path + ": create temporary file in " + (dir / "conf") +
                         ": permission denied");
  EXPECT_EQ(ReadFile(path), kOriginal);
  EXPECT_EQ(Entries(dir / "conf"), std::vector<std::string>{"repos.ini"});
}

TEST(Save, DirectoryThatCannotBeCreated) {
  TempDir dir;
  OpenUp(dir.path());
  // The missing file and directory are no error for the read, so the first failure is the mkdir
  // inside "locked".
  ASSERT_EQ(::mkdir((dir / "locked").c_str(), 0555), 0);
  const std::string path = dir / "locked/sub/repos.ini";
  std::string skip;
  const std::string message = AddAsUnprivileged(dir.path(), path, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(message,
            "create config directory: mkdir " + (dir / "locked/sub") + ": permission denied");
  EXPECT_TRUE(Entries(dir / "locked").empty());
}

TEST(Save, ReadOnlyFileIsNotReplaced) {
  TempDir dir;
  // nobody owns the directory and may write there, so a rename over the file would succeed. The
  // save has to notice the file's own mode, which it does by opening it.
  OpenUp(dir.path(), /*owner_nobody=*/true);
  const std::string path = dir / "repos.ini";
  WriteFile(path, kOriginal);
  OpenUp(path, /*owner_nobody=*/true);
  // Must follow OpenUp, which sets 0755. Mode 0444 still lets the file be loaded, so the error
  // comes from the save and not from the load.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::string skip;
  const std::string message = AddAsUnprivileged(dir.path(), path, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_EQ(message, "save " + path + ": open " + path + ": permission denied");
  EXPECT_EQ(ReadFile(path), kOriginal);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"repos.ini"});
}

}  // namespace
}  // namespace korvane::config
