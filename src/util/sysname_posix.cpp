// The system's name on POSIX systems: uname's.

#include <sys/utsname.h>

#include "util/sysname.h"

namespace korvane::util {

const std::string& SystemName() {
  static const std::string name = [] {
    struct utsname uts;
    return ::uname(&uts) == 0 ? std::string(uts.sysname) : std::string();
  }();
  return name;
}

}  // namespace korvane::util
