#include "util/env.h"

#include <cstdlib>

#ifdef _WIN32
#include "util/winpath.h"
#endif

namespace korvane::util {

std::string Env::HomeDir() const {
#ifdef _WIN32
  return GetOr("USERPROFILE");
#else
  return GetOr("HOME");
#endif
}

namespace {
class ProcessEnvImpl : public Env {
 public:
  std::optional<std::string> Get(const std::string& name) const override {
#ifdef _WIN32
    // The narrow environment is in the ANSI code page; the program's text is UTF-8.
    const wchar_t* v = _wgetenv(Widen(name).c_str());
    if (v == nullptr) return std::nullopt;
    return Narrow(v, wcslen(v));
#else
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
#endif
  }
};
}  // namespace

const Env& ProcessEnv() {
  static const ProcessEnvImpl env;
  return env;
}

}  // namespace korvane::util
