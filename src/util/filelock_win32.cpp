// The file lock on Windows: LockFileEx on a handle.

#include <windows.h>

#include <thread>

#include "util/filelock.h"
#include "util/osfile.h"
#include "util/winpath.h"

namespace korvane::util {
namespace {
constexpr std::chrono::milliseconds kPoll{20};
}  // namespace

void FileLock::release() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED ov{};
  // Unlocks the range that Acquire locked, one byte at offset 0; the two must stay the same.
  UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
  handle_ = -1;
}

Expected<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait,
                                     bool* busy) {
  if (busy != nullptr) *busy = false;
  // Sharing is granted in full so that a second process can open the file too and compete at
  // LockFileEx, instead of failing here.
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error("open " + path + ": cannot open the lock file");
  FileLock lock(reinterpret_cast<intptr_t>(h));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED ov{};
    // The zeroed OVERLAPPED places the one-byte lock at offset 0. Failing immediately leaves the
    // waiting to this loop and its deadline.
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      return lock;
    }
    // Checked after an attempt, so a zero `wait` still tries once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  if (busy != nullptr) *busy = true;
  return Error("lock " + path + ": held by another process");
}

}  // namespace korvane::util
