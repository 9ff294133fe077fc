#pragma once
// Text in another character encoding than UTF-8 (a commit message with an "encoding" header)
// converted to UTF-8 by the system: iconv on POSIX systems, the code-page functions on Windows.

#include <optional>
#include <string>
#include <string_view>

namespace korvane::util {

/// `text` converted from the encoding named `encoding` (a name as iconv knows it, such as
/// "ISO-8859-1", "windows-1252", "Shift_JIS"; case does not matter) to UTF-8; nullopt when the
/// system does not know the encoding, or when `text` is not valid in it.
std::optional<std::string> ConvertToUtf8(std::string_view text, const std::string& encoding);

}  // namespace korvane::util
