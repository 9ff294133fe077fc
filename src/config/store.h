#pragma once
// Parts of the configuration store shared by the loader and the writer.

#include <string>

#include "config/ini.h"

namespace korvane::config {

/// The commented document a new configuration file starts from. With an empty `home` the
/// section general gets its comment but no keys.
ini::Document newConfigFile(const std::string& home);

}  // namespace korvane::config
