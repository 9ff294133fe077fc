// The file lock on POSIX systems: flock(2) on a descriptor of a file that exists only while the
// lock is held.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "util/fd.h"
#include "util/filelock.h"
#include "util/osfile.h"

namespace korvane::util {
namespace {

constexpr std::chrono::milliseconds kPoll{20};

// Whether `fd` is still the file that `path` names: a holder removes the file before it lets
// go, so a lock got on a removed file guards nothing.
bool stillNamed(int fd, const std::string& path) {
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void FileLock::release() {
  if (handle_ == -1) return;
  // The file goes first, while it is still locked: whoever opens the name from now on makes a
  // new file, and whoever waits on this one finds it gone once the lock is theirs. Closing the
  // descriptor then drops the lock.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Expected<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait,
                                     bool* busy) {
  if (busy != nullptr) *busy = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool late = false;  // a try made after the wait was over
  for (;;) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) return OsError("open", path, errno);
    bool locked = false;
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        break;
      }
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) return OsError("lock", path, err);
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kPoll);
    }
    if (locked && stillNamed(fd.get(), path)) return FileLock(fd.release(), path);
    if (!locked) break;
    // The holder before removed the file while this run waited for it: the lock is tried again
    // on the file the name gives now, within the wait, or once more when the wait is over.
    if (late) break;
    late = std::chrono::steady_clock::now() >= deadline;
  }
  if (busy != nullptr) *busy = true;
  return Error("lock " + path + ": held by another process");
}

}  // namespace korvane::util
