#pragma once
// The deadlines a run takes from the environment: KORVANE_SCAN_TIMEOUT and
// KORVANE_FETCH_TIMEOUT, in whole seconds.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "util/env.h"

namespace korvane::cli {

/// The most seconds a deadline variable may ask for (a year).
inline constexpr int64_t kMaxDeadlineSeconds = int64_t{365} * 24 * 3600;

/// The deadline the variable `name` sets: a number of seconds from 0 (no limit) to
/// kMaxDeadlineSeconds, written in plain decimal digits. Unset or empty, `fallback`; any other
/// text (a sign, a base prefix, an underscore, a fraction, too large a number) is reported on
/// `err` and `fallback` used.
std::chrono::milliseconds deadlineFromEnv(const util::Env& env, const std::string& name,
                                          std::chrono::milliseconds fallback, std::ostream& err);

}  // namespace korvane::cli
