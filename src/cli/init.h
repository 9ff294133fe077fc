#pragma once
// The init command: find repositories below directories and add the new ones to the config.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "config/config.h"
#include "discover/discover.h"
#include "util/env.h"
#include "util/error.h"

namespace korvane::cli {

/// Writes the init usage text around `listing`, the init flag set's listing.
void InitUsage(std::ostream& err, const std::string& listing);

/// Runs `korvane init` with the arguments after the command word. `main_config` is the main
/// command's -config value, the default of the init command's own -config. Progress and results
/// go to `out`, flag messages and the usage text to `err`. Returns the help request, a flag
/// error, or the error of reading the config, searching a directory or saving.
Expected<void> runInit(const std::vector<std::string>& args, const std::string& main_config,
                       std::ostream& out, std::ostream& err, const util::Env& env);

/// Reports what a search found and, unless `dry_run`, adds the named new repositories to the
/// config at `target`, and the names of `group` (those its group lacks) to that group.
/// `total` counts every repository found, known ones and repeats included.
Expected<void> saveFound(std::ostream& out, const std::string& target,
                         const std::vector<discover::Repo>& repos, int64_t total, bool dry_run,
                         const util::Env& env, const config::GroupMembers& group = {});

}  // namespace korvane::cli
