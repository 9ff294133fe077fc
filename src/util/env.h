#pragma once
// The process environment behind an interface, so that tests can set it per case.

#include <map>
#include <optional>
#include <string>

namespace korvane::util {

class Env {
 public:
  virtual ~Env() = default;
  /// The variable's value, or nothing when it is not set.
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  /// The value, or empty text when it is not set.
  std::string GetOr(const std::string& name) const { return Get(name).value_or(""); }
  /// The user's home directory as the platform reports it; empty when it cannot be determined.
  std::string HomeDir() const;
};

/// The real environment of the process.
const Env& ProcessEnv();

/// The variable's value in the process's environment (UTF-8), or nothing when it is not set.
std::optional<std::string> ProcessVariable(const std::string& name);

/// A fixed environment for tests.
class MapEnv : public Env {
 public:
  MapEnv() = default;
  explicit MapEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> Get(const std::string& name) const override {
    auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace korvane::util
