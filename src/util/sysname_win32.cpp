// The system's name on Windows: the one git for Windows' uname gives.

#include "util/sysname.h"

namespace korvane::util {

const std::string& SystemName() {
  static const std::string name = "Windows";
  return name;
}

}  // namespace korvane::util
