#pragma once

#include <string>
#include <string_view>

namespace korvane::util {

/// The text in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, other control or
/// non-printable characters as \xNN, \uNNNN or \UNNNNNNNN, invalid UTF-8 bytes as \xNN;
/// printable characters, non-ASCII ones included, as they are.
std::string Quote(std::string_view text);

/// Decodes one UTF-8 character at `pos`; returns its code point and sets `len`, or returns -1
/// with `len` 1 for a byte that does not start a valid sequence.
int32_t DecodeRune(std::string_view text, size_t pos, size_t& len);

}  // namespace korvane::util
