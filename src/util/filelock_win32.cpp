// The file lock on Windows: LockFileEx on a handle of a file opened to be deleted on close, so
// that it exists only while someone holds or waits for the lock.

#include <windows.h>

#include <thread>

#include "util/filelock.h"
#include "util/osfile.h"
#include "util/winpath.h"

namespace korvane::util {
namespace {

constexpr std::chrono::milliseconds kPoll{20};

// Whether the file of `h` is on its way out: a holder closed it while others had it open.
bool deletePending(HANDLE h) {
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) return false;
  return info.DeletePending != FALSE;
}

}  // namespace

void FileLock::release() {
  if (handle_ == -1) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED ov{};
  UnlockFileEx(h, 0, 1, 0, &ov);
  // The file was opened to be deleted on close: it goes with the last handle on it, also when
  // the process is killed.
  CloseHandle(h);
  handle_ = -1;
}

Expected<FileLock> FileLock::Acquire(const std::string& path, std::chrono::milliseconds wait,
                                     bool* busy) {
  if (busy != nullptr) *busy = false;
  const std::wstring wide = WidePath(path);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // A file being deleted cannot be opened until the runs still waiting on it let it go.
      if (GetLastError() == ERROR_ACCESS_DENIED && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
        continue;
      }
      return Error("open " + path + ": cannot open the lock file");
    }
    bool locked = false;
    for (;;) {
      OVERLAPPED ov{};
      if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        locked = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kPoll);
    }
    // A lock got on a file its holder already closed guards nothing: it is tried again on a
    // new file once this handle lets the old one go.
    if (locked && !deletePending(h)) return FileLock(reinterpret_cast<intptr_t>(h), path);
    CloseHandle(h);
    if (!locked || std::chrono::steady_clock::now() >= deadline) break;
  }
  if (busy != nullptr) *busy = true;
  return Error("lock " + path + ": held by another process");
}

}  // namespace korvane::util
