#pragma once
// An exclusive lock held on a file for as long as the object lives. Like git's .lock files, the
// file exists only while the lock is held: the holder removes it as it lets go. The system
// releases the lock when the process ends in any way, so a killed run never blocks the next one
// (its file may stay, and is taken over and removed by the next holder).

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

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
  /// The file is removed when the lock is released.
  static Expected<FileLock> Acquire(const std::string& path, std::chrono::milliseconds wait,
                                    bool* busy = nullptr);

 private:
  FileLock(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void release();

  intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace korvane::util
