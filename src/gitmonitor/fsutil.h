#pragma once
// Small file-system helpers with errors as values.

#include <string>

#include "util/error.h"

namespace korvane::gitmonitor {

/// "<op> <path>: <reason>" for a failed system call; not_found for a missing path.
Error osError(const std::string& op, const std::string& path, int err);

/// The whole content of a file.
Expected<std::string> readWholeFile(const std::string& path);

}  // namespace korvane::gitmonitor
