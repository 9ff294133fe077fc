#pragma once
// Opening a repository for an inspection: its files checked first, then the Git library's
// handle, with korvane's own reader of loose objects in front of the library's.

#include <string>

#include "gitmonitor/git/gitutil.h"
#include "util/error.h"

namespace korvane::gitmonitor {

struct RepositoryFiles;

/// Opens the repository at `path` without looking at parent directories. A repository whose
/// files are not regular files, or whose object format the library cannot read, is an error
/// that says so. `files`, when given, receives what checking the files read on the way, for
/// NewScanContext.
Expected<RepoPtr> openRepository(const std::string& path, RepositoryFiles* files = nullptr);

}  // namespace korvane::gitmonitor
