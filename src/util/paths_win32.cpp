// Paths on Windows: a drive letter's volume, absolute only with a separator after it.

#include "util/paths.h"

namespace korvane::util {

size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  return 0;
}

bool IsAbsPath(std::string_view path) {
  const size_t v = VolumeLength(path);
  return v > 0 && path.size() > v && IsSeparator(path[v]);
}

}  // namespace korvane::util
