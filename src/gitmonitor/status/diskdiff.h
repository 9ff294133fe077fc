#pragma once
// Compares index entries with the files on disk, the way git decides a file is unchanged: equal
// stat data and not racy means unchanged; otherwise the file's content is hashed, converted as
// git converts it on the way in (line endings, $Id$).

#include <git2.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/status/attributes.h"
#include "gitmonitor/status/pathstatus.h"
#include "gitmonitor/status/statusconfig.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {

/// What a submodule's own working tree holds.
enum class SubmoduleChange { kNone, kUntracked, kModified };

/// What the comparison needs to know about the repository besides its index.
struct DiskSetup {
  std::string workdir;  ///< the top of the working tree, ending in '/'
  /// The working tree opened, for status calls relative to it; null: paths are stat'ed whole.
  const util::BaseDir* top = nullptr;
  StatusConfig settings;
  AttributeRules* attributes = nullptr;  ///< null: files are hashed as they are
  /// How the submodule at a path counts; null: only a moved commit counts.
  std::function<SubmoduleIgnore(std::string_view path)> submodule_mode;
  /// What the working tree of the submodule at a directory holds; null: never looked at.
  std::function<SubmoduleChange(const std::string& dir, bool ignore_untracked)> submodule_content;
};

/// The worktree code of every index entry (kAdded for an intent-to-add path, kDeleted,
/// kModified, kUntrackedInSubmodule or kUnchanged), in index order. Conflicted entries (stages
/// 1 to 3) get kUnchanged: they are
/// reported apart. The entries are claimed in chunks by the helper threads that Start begins
/// (each opening its own handle on the repository when it has to read an object) and by the
/// thread that calls Finish, which reads with the handle it passes.
class DiskComparison {
 public:
  DiskComparison(const DiskSetup& setup, const IndexFile& index);
  ~DiskComparison();
  DiskComparison(const DiskComparison&) = delete;
  DiskComparison& operator=(const DiskComparison&) = delete;

  /// Begins `helpers` threads that compare entries until none is left.
  void Start(unsigned helpers);

  /// Compares the entries left on the calling thread with `repo` (null: a handle of its own is
  /// opened when needed), waits for the helpers and returns the codes. `real_dirs` names
  /// directories of the working tree (without a trailing '/') known to be directories and no
  /// links, whose leading components were checked too: the calling thread does not stat them
  /// again.
  std::vector<Code> Finish(git_repository* repo,
                           const std::vector<std::string>* real_dirs = nullptr);

 private:
  void run(git_repository* repo, const std::unordered_set<std::string_view>* real_dirs);

  const DiskSetup& setup_;
  const IndexFile& index_;
  std::vector<Code> codes_;
  std::atomic<size_t> next_{0};
  std::vector<std::thread> helpers_;
  std::mutex failure_mu_;
  std::exception_ptr failure_;  ///< the first exception of a helper thread
};

}  // namespace korvane::gitmonitor
