/*
 * Serves the real process environment through Env: a stateless object, built on first use,
 * forwards lookups to ProcessVariable.
 */
#include "util/env.h"

namespace korvane::util {

namespace {
class ProcessEnvImpl : public Env {
 public:
  std::optional<std::string> Get(const std::string& name) const override {
    return ProcessVariable(name);
  }
};
}  // namespace

const Env& ProcessEnv() {
  static const ProcessEnvImpl env;
  return env;
}

}  // namespace korvane::util
