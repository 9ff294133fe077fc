#pragma once
// An exclusive lock held on a file for as long as the object lives; the system releases it when
// the process ends in any way, so a killed run never leaves a lock behind.

#include <chrono>
#include <cstdint>
#include <string>

#include "util/error.h"

namespace korvane::util {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  /// Opens (creating it when needed) the file at `path` and waits at most `wait` for the
  /// exclusive lock on it. When another holder keeps it that long, the error has `busy` set.
  static Expected<FileLock> Acquire(const std::string& path, std::chrono::milliseconds wait,
                                    bool* busy = nullptr);

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void release();

  intptr_t handle_ = -1;
};

}  // namespace korvane::util
