// The environment on Windows: read as UTF-16 and given as UTF-8, the home directory from
// USERPROFILE.

#include <cstdlib>
#include <cwchar>

#include "util/env.h"
#include "util/winpath.h"

namespace korvane::util {

std::string Env::HomeDir() const { return GetOr("USERPROFILE"); }

std::optional<std::string> ProcessVariable(const std::string& name) {
  // The narrow environment is in the ANSI code page; the program's text is UTF-8.
  const wchar_t* v = _wgetenv(Widen(name).c_str());
  if (v == nullptr) return std::nullopt;
  return Narrow(v, std::wcslen(v));
}

}  // namespace korvane::util
