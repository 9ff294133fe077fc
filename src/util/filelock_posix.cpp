// The file lock on POSIX systems: flock(2) on a descriptor.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/filelock.h"
#include "util/osfile.h"

namespace korvane::util {
namespace {
constexpr std::chrono::milliseconds kPoll{20};
}  // namespace

void FileLock::release() {
  // -1 means nothing is held, so the destructor of a moved-from or already released object does
  // nothing.
  if (handle_ == -1) return;
  // Closing the descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Expected<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait,
                                     bool* busy) {
  if (busy != nullptr) *busy = false;
  // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_CLOEXEC keeps the
  // descriptor, and the lock with it, out of programs started by exec.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return OsError("open", path, errno);
  FileLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Non-blocking, so that the deadline bounds the wait; trying before the clock is checked gives
    // even a zero `wait` one attempt.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    const int err = errno;
    // A signal is no answer about the lock, so try again without a sleep.
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return OsError("lock", path, err);
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  if (busy != nullptr) *busy = true;
  return Error("lock " + path + ": held by another process");
}

}  // namespace korvane::util
