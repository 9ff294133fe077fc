#pragma once
// What one inspection reads once about a repository and hands to each of its steps: the
// configuration, HEAD and its commit, and the number of threads it may use.

#include <git2.h>

#include <string>

#include "gitmonitor/git/configtable.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/repository/refsnapshot.h"
#include "gitmonitor/repository/repository.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// The shared state of one inspection. A part that could not be read is null, and the error
/// that reading it gave is kept for the step that needs it.
struct ScanContext {
  git_repository* repo = nullptr;
  ConfigTable config;       ///< every configuration level, read once
  bool has_config = false;  ///< the configuration could be read
  Error config_error;       ///< why it could not
  ReferencePtr head;        ///< HEAD resolved to a branch tip or a detached commit
  std::string head_branch;  ///< the branch HEAD names, born or not; empty when detached
  int head_code = 0;        ///< libgit2's code for resolving HEAD; 0 when `head` is set
  Error head_error;         ///< why `head` is null
  CommitPtr head_commit;    ///< the commit HEAD points at
  Error head_commit_error;  ///< why `head_commit` is null although `head` is set
  int threads = 1;          ///< threads the inspection may use, the calling one included
  RefSnapshot refs;         ///< packed-refs and the loose reference names, read once
  std::string workdir;      ///< the working tree, ending in '/'; empty for a bare repository
  std::string git_dir;      ///< the git directory, ending in '/'
  std::string common_dir;   ///< the common git directory (a linked working tree's main one)
  uint64_t run = 0;         ///< the run it belongs to (OpenShared::run); 0 for none
  /// info/exclude as opening read it; null when it read none of this git directory.
  const PatternFile* info_exclude = nullptr;
};

/// Reads the configuration, HEAD and its commit of `repo` once, and its references from
/// `files` (what openRepository read; null: from the disk); leaves no libgit2 error behind.
ScanContext NewScanContext(git_repository* repo, int threads = 1, RepositoryFiles* files = nullptr);

/// The same for a repository opened for an inspection, with the configuration and working tree
/// that opening found. The context uses `opened`, which must outlive it.
ScanContext NewScanContext(OpenedRepository& opened, int threads);

/// Whether HEAD names a branch that has no commit yet (a new repository, an orphan branch).
bool headUnborn(const ScanContext& context);

/// The tree of the HEAD commit; null for an unborn branch (or a missing HEAD).
Expected<TreePtr> headTree(const ScanContext& context);

}  // namespace korvane::gitmonitor
