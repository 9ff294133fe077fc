#pragma once
// Compares index entries with the files on disk, the way git decides a file is unchanged: equal
// stat data and not racy means unchanged; otherwise the file's content is hashed.

#include <git2.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gitmonitor/indexfile.h"

namespace korvane::gitmonitor {

/// The worktree code of every index entry (' ', 'A' for an intent-to-add path, 'D' or 'M'), in
/// index order, comparing with the files below `workdir` (which ends in '/'). The entries are
/// claimed in chunks by the helper threads that Start begins (each opening its own handle on
/// `workdir` when it has to hash a file) and by the thread that calls Finish, which hashes with
/// the handle it passes. A submodule is modified only when the commit checked out in it differs
/// from the recorded one.
class DiskComparison {
 public:
  DiskComparison(const std::string& workdir, const IndexFile& index);
  ~DiskComparison();
  DiskComparison(const DiskComparison&) = delete;
  DiskComparison& operator=(const DiskComparison&) = delete;

  /// Begins `helpers` threads that compare entries until none is left.
  void Start(unsigned helpers);

  /// Compares the entries left on the calling thread with `repo` (null: a handle of its own is
  /// opened when needed), waits for the helpers and returns the codes.
  std::vector<char> Finish(git_repository* repo);

 private:
  void run(git_repository* repo);

  const std::string& workdir_;
  const IndexFile& index_;
  std::vector<char> codes_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> helpers_;
  std::mutex failure_mu_;
  std::exception_ptr failure_;  ///< the first exception of a helper thread
};

/// The same comparison in one call, on `threads` threads in all, the calling one included.
std::vector<char> compareWithDisk(git_repository* repo, const std::string& workdir,
                                  const IndexFile& index, unsigned threads);

}  // namespace korvane::gitmonitor
