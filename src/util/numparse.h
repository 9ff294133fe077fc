#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace korvane::util {

inline constexpr const char* kParseError = "parse error";
inline constexpr const char* kRangeError = "value out of range";

/// A signed 64-bit integer: optional sign, then decimal digits, or a base prefix 0x/0X, 0o/0O,
/// 0b/0B or a bare leading 0 (octal); single underscores between digits and after a prefix.
/// Fails with "parse error" or "value out of range". No surrounding spaces are allowed.
Expected<int64_t> ParseInt(std::string_view text);

/// The boolean words 1 t T TRUE true True and 0 f F FALSE false False; else "parse error".
Expected<bool> ParseBool(std::string_view text);

}  // namespace korvane::util
