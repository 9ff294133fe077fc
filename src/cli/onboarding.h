#pragma once
// What a status run says when it has no usable configuration.

#include <iosfwd>
#include <optional>
#include <string>

#include "config/config.h"
#include "util/env.h"

namespace korvane::cli {

/// The loaded configuration with at least one project; otherwise the guidance has been written
/// to `err` and the run must end with status 1. `path`, when given, is set to the file read.
std::optional<config::Config> loadConfigOrExplain(const std::string& flag_value, std::ostream& err,
                                                  const util::Env& env,
                                                  std::string* path = nullptr);

/// The welcome text for a first-time user, with the default path shortened.
void explainNoConfig(std::ostream& out, const util::Env& env);

}  // namespace korvane::cli
