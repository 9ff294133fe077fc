#pragma once
// Opening a repository for an inspection: its files checked first, then the Git library's
// handle, with korvane's own reader of loose objects in front of the library's.

#include <string>

#include "gitmonitor/git/gitutil.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// Opens the repository at `path` without looking at parent directories. A repository whose
/// files are not regular files, or whose object format the library cannot read, is an error
/// that says so.
Expected<RepoPtr> openRepository(const std::string& path);

}  // namespace korvane::gitmonitor
