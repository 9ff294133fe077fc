#include "cli/deadline.h"

#include <optional>
#include <ostream>
#include <string_view>

#include "util/quote.h"

namespace korvane::cli {
namespace {

// The value of `text` when it is nothing but decimal digits and at most `max`. A person writes
// seconds in decimal: 010 is ten, and 0x10, 0b11 or 1_0 are no number of seconds at all.
std::optional<int64_t> plainSeconds(std::string_view text, int64_t max) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace

std::chrono::milliseconds deadlineFromEnv(const util::Env& env, const std::string& name,
                                          std::chrono::milliseconds fallback, std::ostream& err) {
  const std::optional<std::string> value = env.Get(name);
  if (!value || value->empty()) return fallback;
  const std::optional<int64_t> seconds = plainSeconds(*value, kMaxDeadlineSeconds);
  if (!seconds) {
    err << "Warning: " << name << "=" << util::Quote(*value)
        << " is not a number of seconds from 0 to " << kMaxDeadlineSeconds << "; using "
        << std::chrono::duration_cast<std::chrono::seconds>(fallback).count() << "\n";
    return fallback;
  }
  return std::chrono::seconds(*seconds);
}

}  // namespace korvane::cli
