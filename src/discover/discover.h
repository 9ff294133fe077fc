#pragma once
// Finding Git repositories below a directory, to a limited depth.

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace korvane::discover {

/// A discovered repository: its project name and the absolute path of its directory.
struct Repo {
  std::string Name;
  std::string Path;
};

/// The absolute paths of the repositories at depth 0 to maxDepth below root, sorted byte-wise.
/// A repository is not entered, nor are hidden directories, node_modules and vendor; links
/// below the root are neither tested nor entered, while a root that is a link is followed.
Expected<std::vector<std::string>> Find(const std::string& root, int64_t maxDepth);

/// True when `dir` holds an entry named ".git" (a directory, a file or a working link).
bool isRepo(const std::string& dir);

}  // namespace korvane::discover
