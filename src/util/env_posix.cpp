// The environment on POSIX systems: bytes as they are, the home directory from HOME.

#include <cstdlib>

#include "util/env.h"

namespace korvane::util {

std::string Env::HomeDir() const { return GetOr("HOME"); }

std::optional<std::string> ProcessVariable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace korvane::util
