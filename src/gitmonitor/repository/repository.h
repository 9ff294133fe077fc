#pragma once
// Opening a repository for an inspection: its files checked first, then the Git library's
// handle, with korvane's own reader of loose objects in front of the library's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/configtable.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/git/userconfig.h"
#include "util/error.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {

/// Opens the repository at `path` without looking at parent directories. A repository whose
/// files are not regular files, or whose object format the library cannot read, is an error
/// that says so. `files`, when given, receives what checking the files read on the way, for
/// NewScanContext.
Expected<RepoPtr> openRepository(const std::string& path, RepositoryFiles* files = nullptr);

/// What opening the repositories of one run shares, read once for the run.
struct OpenShared {
  UserConfig user;
  /// The configuration names of the extensions the library accepts in a repository of format
  /// version 1 ("extensions.noop").
  std::vector<std::string> extensions;
  /// Whether the library refuses a repository that another user owns.
  bool check_owner = true;
  /// The owners whose repositories are the process user's own (util::OwnUserIds).
  std::vector<uint32_t> own_uids;
  /// A number for this reading, different from every other: what an inspection reads once for
  /// its run (the user's pattern files) is read again for another.
  uint64_t run = 0;
};

/// Reads what opening repositories shares, as the library and the environment are set now.
OpenShared ReadOpenShared();

/// A repository opened for an inspection, with what opening it read.
struct OpenedRepository {
  RepoPtr repo;
  RepositoryFiles files;
  /// The configuration the handle answers from, when opening read it.
  std::optional<ConfigTable> config;
  /// The working tree, ending in '/'; empty for a bare repository.
  std::string workdir;
  /// Whether `files` describe the git directory of the handle (files.git_dir): the library's
  /// opener may have found the repository another way.
  bool files_of_handle = false;
  /// OpenShared::run of the run it was opened in.
  uint64_t run = 0;
};

/// Opens the repository at `path`, whose status is `path_stat`, as openRepository does, with
/// the same result. The common layout (a .git directory the user owns, a repository format
/// the library reads, no other working tree configured) is opened from the files already read
/// and the configuration levels `shared` holds; the Git library opens any other, and tells
/// what is wrong.
Expected<OpenedRepository> openForInspection(const std::string& path,
                                             const util::FileStat& path_stat,
                                             const OpenShared& shared);

}  // namespace korvane::gitmonitor
