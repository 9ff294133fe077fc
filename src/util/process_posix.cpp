// Start-up on POSIX systems: the arguments are UTF-8 already, and streams carry bytes as they are.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "util/process.h"

namespace korvane::util {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool PrepareStandardStreams() {
  bool output_missing = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1) output_missing = true;
    // The lowest free number is taken, which is this one: the lower ones are open by now.
    const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd != -1 && null_fd != fd) close(null_fd);
  }
  return output_missing;
}

void PrepareSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
}

}  // namespace korvane::util
