#pragma once
// Checks, before libgit2 opens a repository, that the files it will read are regular files: a
// named pipe or device in their place would block the scan or never end.

#include <string>

#include "util/error.h"

namespace korvane::gitmonitor {

/// The first of the repository's own files at `path` (HEAD, config, packed-refs, index, the
/// loose references, ...) that exists but is not a regular file, as the error
/// "<file>: not a regular file"; nothing when all are regular or missing.
Expected<void> checkRepositoryFiles(const std::string& path);

/// The git directory of the repository at `path` (ending in '/'): its .git directory, the
/// directory its .git file names, or the path itself for a bare repository.
std::string gitDirectoryOf(const std::string& path);

}  // namespace korvane::gitmonitor
