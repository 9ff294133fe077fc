#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "util/fd.h"
#include "util/osfile.h"
#include "util/subprocess.h"

extern char** environ;

namespace korvane::util {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// While the output pipe is open the wait sleeps in poll(2), which wakes for output and for the
// end of the pipe; but a process the child started may hold the pipe after the child is gone,
// so the wait also looks at the child this often.
constexpr milliseconds kLongestNap{20};
// How long reaping a child killed at its deadline may take before it is given up.
constexpr milliseconds kReapLimit{5000};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads whatever the non-blocking pipe holds; false once it has ended (or failed).
bool drain(int fd, std::string& out, size_t limit) {
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      AppendCapped(out, std::string_view(buffer, static_cast<size_t>(n)), limit);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// A wait status that is no exit: the child was reaped by someone else and its status is lost.
constexpr int kStatusLost = -1;

// Whether the child has ended; when it has, it is reaped and `status` holds its wait status.
bool reaped(pid_t pid, int& status) {
  while (true) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return true;
    if (w == 0) return false;
    if (errno == EINTR) continue;
    // ECHILD: nothing left to wait for, and nothing known of how it ended.
    status = kStatusLost;
    return true;
  }
}

// Kills the child's whole process group and reaps the child, giving up after kReapLimit.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  const auto give_up = SteadyClock::now() + kReapLimit;
  milliseconds nap{1};
  int status = 0;
  while (!reaped(pid, status) && SteadyClock::now() < give_up) {
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, kLongestNap);
  }
}

}  // namespace

Expected<SubprocessResult> RunSubprocess(const SubprocessRequest& request) {
  if (request.argv.empty()) return Error("start process: no program given");
  const std::string& program = request.argv.front();

  std::vector<std::string> args = request.argv;
  std::vector<char*> argv = pointersTo(args);
  std::vector<std::string> env = ApplyEnvChanges(currentEnvironment(), request.env, false);
  std::vector<char*> envp = pointersTo(env);

  // Close-on-exec, so that a child started at the same time by another thread cannot inherit
  // the writing end and keep this pipe open.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return OsError("start", program, errno);
  Fd reading(fds[0]);
  Fd writing(fds[1]);

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return OsError("start", program, ENOMEM);
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), writing.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), writing.get(), STDERR_FILENO);
  // A session of its own: no controlling terminal, so neither ssh nor a credential prompt can
  // open /dev/tty, and a process group of its own that the deadline can kill as one.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // This program ignores SIGPIPE for itself; the child gets the usual behaviour back.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                               envp.data());
  writing.reset();
  if (rc != 0) return OsError("start", program, rc);

  const int flags = ::fcntl(reading.get(), F_GETFL);
  if (flags >= 0) ::fcntl(reading.get(), F_SETFL, flags | O_NONBLOCK);

  SubprocessResult result;
  const bool bounded = request.deadline.count() > 0;
  const auto end = SteadyClock::now() + request.deadline;
  bool pipe_open = true;
  milliseconds nap{1};
  int status = 0;
  while (true) {
    if (pipe_open) pipe_open = drain(reading.get(), result.output, request.max_output);
    if (reaped(pid, status)) {
      // What the child wrote before it ended is still in the pipe.
      if (pipe_open) drain(reading.get(), result.output, request.max_output);
      result.exit_code = status != kStatusLost && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    const auto now = SteadyClock::now();
    if (bounded && now >= end) break;
    milliseconds wait = kLongestNap;
    if (bounded) {
      wait = std::min(wait, std::chrono::ceil<milliseconds>(end - now));
    }
    if (pipe_open) {
      pollfd p{reading.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(wait.count()));
    } else {
      // The pipe has ended, so the child is about to: look again soon, then less often.
      std::this_thread::sleep_for(std::min(nap, wait));
      nap = std::min(nap * 2, kLongestNap);
    }
  }
  killGroup(pid);
  result.timed_out = true;
  return result;
}

std::optional<std::string> FindProgram(std::string_view name, std::string_view search_path) {
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string_view DefaultSearchPath() { return "/usr/bin:/bin"; }

}  // namespace korvane::util
