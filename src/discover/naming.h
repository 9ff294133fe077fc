#pragma once
// Project names for newly found repositories: short, safe as configuration keys, and unique.

#include <set>
#include <string>
#include <vector>

#include "discover/discover.h"

namespace korvane::discover {

/// One Repo per path, in order, named after its directory (prefixed with its parent's name when
/// several new paths share a directory name); every name handed out is added to `taken`.
std::vector<Repo> nameRepos(const std::vector<std::string>& paths, std::set<std::string>& taken);

/// `name` when it is not taken, else "name-N" with the smallest N from 2 that is free.
std::string uniqueName(const std::string& name, const std::set<std::string>& taken);

}  // namespace korvane::discover
