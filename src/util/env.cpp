#include "util/env.h"

#include <cstdlib>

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
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
};
}  // namespace

const Env& ProcessEnv() {
  static const ProcessEnvImpl env;
  return env;
}

}  // namespace korvane::util
