// The user and host as Windows reports them.

#include <windows.h>

#include "util/identity.h"
#include "util/winpath.h"

namespace korvane::util {

std::string UserName(const Env& env) {
  for (const char* name : {"USERNAME", "USER", "LOGNAME"}) {
    const std::string value = env.GetOr(name);
    if (!value.empty()) return value;
  }
  return "korvane";
}

// Windows keeps a file's owner as a security identifier, which a status does not give.
std::vector<uint32_t> OwnUserIds(const Env&) { return {}; }

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(name, &size) && size > 0) return Narrow(name, size);
  return "localhost";
}

}  // namespace korvane::util
