#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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
bool drain(int fd, OutputCollector& out) {
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.Append(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The process groups of the children still running, so that a signal that ends this program
// ends them too: each child leads a session of its own, out of reach of the terminal's
// signals, and would otherwise go on alone (a fetch waiting on a remote that never answers).
// A child joins before anything can signal it and leaves when it is reaped, both under the
// mutex, so that a group is never signalled after its number has gone back to the system.
struct ChildGroups {
  std::mutex mu;
  std::vector<pid_t> groups;
  bool ending = false;  // a signal ends the program: no child starts, none leaves the list
};

// Never destroyed: a signal may come while the program exits.
ChildGroups& childGroups() {
  static ChildGroups* const groups = new ChildGroups;
  return *groups;
}

// The signals that end the program with its children, and how long the children have to end by
// the same signal before they are killed.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr milliseconds kEndingGrace{1000};

// The handler writes the signal's number here, for the thread that does the work no handler
// may do (take a lock, wait).
int signal_pipe[2] = {-1, -1};

void onEndingSignal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// Whether some process of the group `group` still runs (or waits to be reaped).
bool groupAlive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// Passes the signal on to every child's group, kills what is left of them after the grace, then
// lets the signal end this program as it would have without a handler.
[[noreturn]] void endChildrenThenDie(int sig) {
  ChildGroups& children = childGroups();
  std::vector<pid_t> groups;
  {
    std::lock_guard<std::mutex> lock(children.mu);
    children.ending = true;
    groups = children.groups;
  }
  for (pid_t group : groups) ::kill(-group, sig);
  const auto give_up = SteadyClock::now() + kEndingGrace;
  milliseconds nap{1};
  while (std::any_of(groups.begin(), groups.end(), groupAlive) && SteadyClock::now() < give_up) {
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, kLongestNap);
  }
  for (pid_t group : groups) ::kill(-group, SIGKILL);
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// Whether a signal is ending the program.
bool programEnding() {
  ChildGroups& children = childGroups();
  std::lock_guard<std::mutex> lock(children.mu);
  return children.ending;
}

// Holds the calling thread until the signal that is ending the program has ended it: a child
// that ended by the signal is no result to go on with.
[[noreturn]] void awaitTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void watchSignals() {
  for (;;) {
    unsigned char sig = 0;
    const ssize_t n = ::read(signal_pipe[0], &sig, 1);
    if (n == 1) endChildrenThenDie(sig);
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Installs the handlers of the ending signals, once, before the first child starts. A signal
// the program was started with ignored (nohup) stays ignored. Without a pipe or a thread to
// watch it the signals keep their default action.
void endChildrenOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    // A handler never waits on a full pipe.
    ::fcntl(signal_pipe[1], F_SETFL, ::fcntl(signal_pipe[1], F_GETFL) | O_NONBLOCK);
    try {
      std::thread(watchSignals).detach();
    } catch (const std::system_error&) {
      ::close(signal_pipe[0]);
      ::close(signal_pipe[1]);
      return;
    }
    for (int sig : kEndingSignals) {
      struct sigaction old = {};
      if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action = {};
      action.sa_handler = onEndingSignal;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
  });
}

// A wait status that is no exit: the child was reaped by someone else and its status is lost.
constexpr int kStatusLost = -1;

// Whether the child has ended; when it has, it is reaped, leaves the list of children and
// `status` holds its wait status.
bool reaped(pid_t pid, int& status) {
  ChildGroups& children = childGroups();
  std::lock_guard<std::mutex> lock(children.mu);
  while (true) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == 0) return false;
    if (w != pid && errno == EINTR) continue;
    // Otherwise reaped, or ECHILD: nothing left to wait for, and nothing known of how it ended.
    if (w != pid) status = kStatusLost;
    // While the program ends, the group stays listed, to be killed with what it left running.
    if (!children.ending) std::erase(children.groups, pid);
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

  endChildrenOnSignals();
  pid_t pid = 0;
  int rc = 0;
  {
    // Listed before a signal can see the program without it: the spawn and the listing are one
    // step for the thread that handles the signals.
    ChildGroups& children = childGroups();
    std::lock_guard<std::mutex> lock(children.mu);
    if (children.ending) return Error("start " + program + ": the program is ending");
    rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                       envp.data());
    if (rc == 0) children.groups.push_back(pid);
  }
  writing.reset();
  if (rc != 0) return OsError("start", program, rc);

  const int flags = ::fcntl(reading.get(), F_GETFL);
  if (flags >= 0) ::fcntl(reading.get(), F_SETFL, flags | O_NONBLOCK);

  SubprocessResult result;
  OutputCollector output(request.max_output, request.kept);
  const bool bounded = request.deadline.count() > 0;
  const auto end = SteadyClock::now() + request.deadline;
  bool pipe_open = true;
  milliseconds nap{1};
  int status = 0;
  while (true) {
    if (pipe_open) pipe_open = drain(reading.get(), output);
    if (reaped(pid, status)) {
      if (programEnding()) awaitTheEnd();
      // What the child wrote before it ended is still in the pipe.
      if (pipe_open) drain(reading.get(), output);
      result.exit_code = status != kStatusLost && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.output = output.Take(result.output_dropped);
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
  if (programEnding()) awaitTheEnd();
  result.timed_out = true;
  result.output = output.Take(result.output_dropped);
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
