/*
 * Moves the lock's handle between objects and leaves -1 behind, so that only the last owner
 * releases it.
 */
#include "util/filelock.h"

namespace korvane::util {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace korvane::util
