#pragma once
// System-call failures as error values, and reading a whole file.

#include <string>
#include <string_view>

#include "util/error.h"

namespace korvane::util {

/// The reason text of an errno value, starting in lower case ("no such file or directory"),
/// so that it reads like the rest of the program's messages.
std::string ErrnoText(int err);

/// "<op> <path>: <reason>"; not_found is set when the path does not exist (ENOENT).
Error OsError(std::string_view op, const std::string& path, int err);

/// The whole content of a file. `failed_at_start` is set when the file opened but its first
/// read failed (a directory, for one). A missing file gives an error with not_found set; a
/// named pipe or device is never read ("<path>: not a regular file").
Expected<std::string> ReadWholeFile(const std::string& path, bool* failed_at_start = nullptr);

}  // namespace korvane::util
