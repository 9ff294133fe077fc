#pragma once
// The configuration levels outside any repository, read once for a run of many inspections: the
// Git library reads them again for every repository it opens, and they are the same for each
// unless a conditional include makes them depend on the repository.

#include <vector>

#include "gitmonitor/git/configtable.h"

namespace korvane::gitmonitor {

struct UserConfig {
  /// The entries of the user's files (~/.gitconfig, ~/.config/git/config) and the system's,
  /// found on the library's search paths: the weakest level first, each in file order.
  std::vector<ConfigTable::Entry> entries;
  /// Whether `entries` hold for every repository: false when the files could not be read (a
  /// repository's own reading then says why), or when they hold a conditional include.
  bool shared = false;
};

/// Reads the levels as the library reads them for a repository.
UserConfig ReadUserConfig();

}  // namespace korvane::gitmonitor
