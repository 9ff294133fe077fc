// A repository whose .git directory the user may not read.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

// Makes a repository's .git unreadable, scans it in a forked child and pipes the error text back,
// so the parent, which keeps its own rights, can compare it and restore the mode.
const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

class PermissionTest : public RepoTest {};

TEST_F(PermissionTest, UnreadableGitDirectoryIsPermissionDenied) {
  const std::string dir = Path("repo");
  korvane::testing::MakeRepo(git, dir);
  // The superuser reads everything, so the scan runs in a child without that right.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  // Under root, 0700 is enough: root owns .git, and the child's uid 65534 is shut out.
  ASSERT_EQ(::chmod((dir + "/.git").c_str(), 0700), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((dir + "/.git").c_str(), 0), 0);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first, as setgid would fail once setuid has given up root.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string msg = scan->Scan("repo", dir, 1).ErrorMsg;
    (void)!::write(fds[1], msg.data(), msg.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[256];
  // Draining the pipe to its end before waitpid keeps a long message from blocking the child
  // forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    msg.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod((dir + "/.git").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(msg, "failed to open repo: permission denied");
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
