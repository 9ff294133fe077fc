#pragma once
// Lexical path operations with the platform's separator; none of them touches the file system
// except Abs, which reads the current directory.

#include <string>
#include <string_view>

#include "korvane/platform.h"
#include "util/error.h"

namespace korvane::util {

inline constexpr char kSeparator = platform::kSeparator;

inline bool IsSeparator(char c) {
  return c == platform::kSeparator || c == platform::kAltSeparator;
}

/// The length of the volume prefix ("C:") on Windows; 0 elsewhere.
size_t VolumeLength(std::string_view path);

/// Repeated separators collapsed, "." and ".." resolved lexically, no trailing separator
/// (except on a root); the empty path becomes ".".
std::string CleanPath(std::string_view path);

/// The non-empty elements joined with the separator and cleaned; empty when all are empty.
std::string JoinPath(std::string_view a, std::string_view b);
std::string JoinPath(std::string_view a, std::string_view b, std::string_view c);

bool IsAbsPath(std::string_view path);

/// The path made absolute against the current directory, cleaned.
Expected<std::string> AbsPath(std::string_view path);

/// The relative path from base to target, lexically; fails when there is none.
Expected<std::string> RelPath(std::string_view base, std::string_view target);

/// The last element; "." for an empty path, the separator for a root.
std::string BasePath(std::string_view path);

/// Everything before the last element, cleaned.
std::string DirPath(std::string_view path);

}  // namespace korvane::util
