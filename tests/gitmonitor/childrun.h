#pragma once
// Runs part of a test in a forked child: an alarm stops it when it hangs, an address-space
// limit can bound its memory, and its peak resident memory is measured, so that a damaged
// repository that would block, loop or read gigabytes fails the test instead of the machine.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/testutil.h"

namespace korvane::gitmonitor::testing {

/// Seconds after which the child is stopped.
inline constexpr int kChildSeconds = 60;

struct ChildRun {
  std::string text;      ///< what the function returned; "(timed out)", "(exit N)" otherwise
  int64_t peak_kib = 0;  ///< the child's peak resident memory
};

/// Runs `fn` in a forked child, its address space limited to `memory` bytes unless that is
/// zero or the build runs under AddressSanitizer (whose shadow memory cannot live under a
/// limit), stopped after `seconds`.
inline ChildRun RunMeasured(const std::function<std::string()>& fn, rlim_t memory = 0,
                            int seconds = kChildSeconds) {
  int fds[2];
  if (pipe(fds) != 0) return {"(pipe failed)"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(static_cast<unsigned>(seconds));
    if (memory != 0 && !korvane::testing::kAddressSanitizer) {
      struct rlimit limit {
        memory, memory
      };
      setrlimit(RLIMIT_AS, &limit);
    }
    const std::string text = fn();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  ChildRun run;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.peak_kib = usage.ru_maxrss;
  if (WIFSIGNALED(status)) {
    run.text = WTERMSIG(status) == SIGALRM ? "(timed out)"
                                           : "(signal " + std::to_string(WTERMSIG(status)) + ")";
  } else if (WEXITSTATUS(status) != 0) {
    run.text = "(exit " + std::to_string(WEXITSTATUS(status)) + ")";
  }
  return run;
}

/// The text `fn` returns when run as RunMeasured runs it.
inline std::string RunInChild(const std::function<std::string()>& fn, rlim_t memory = 0,
                              int seconds = kChildSeconds) {
  return RunMeasured(fn, memory, seconds).text;
}

}  // namespace korvane::gitmonitor::testing
