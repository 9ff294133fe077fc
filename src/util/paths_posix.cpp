// Paths on POSIX systems: no volumes, absolute from a leading slash.

#include "util/paths.h"

namespace korvane::util {

size_t VolumeLength(std::string_view /*path*/) { return 0; }

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace korvane::util
