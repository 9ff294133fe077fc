#pragma once
// Which configuration file a run reads, and which one the init command extends.

#include <string>

#include "util/env.h"

namespace korvane::cli {

/// The first qualifying place: the flag value, $KORVANE_CONFIG (empty counts as unset),
/// config/repos.ini below the working directory, ~/.korvane/repos.ini; empty when none.
std::string findConfig(const std::string& flag_value, const util::Env& env);

/// ~/.korvane/repos.ini, or config/repos.ini when the home directory is unknown.
std::string defaultConfigPath(const util::Env& env);

/// findConfig, falling back to defaultConfigPath; always a path.
std::string initTarget(const std::string& flag_value, const util::Env& env);

/// The path as shown to the user: "~" plus the part below `home`, else unchanged.
std::string tildePath(const std::string& path, const std::string& home);

}  // namespace korvane::cli
