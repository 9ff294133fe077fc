#pragma once
// UTF-8 text one character at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::util {

/// Decodes one UTF-8 character at `pos`; returns its code point and sets `len`, or returns -1
/// with `len` 1 for a byte that does not start a valid sequence.
int32_t DecodeRune(std::string_view text, size_t pos, size_t& len);

/// The number of characters of the text; a byte that does not start a valid sequence counts as
/// one.
size_t RuneCount(std::string_view text);

/// `shown` followed by the spaces that fill `plain` (the same text without colour sequences) to
/// `width` characters; unchanged when `plain` is that wide already.
std::string PadRight(std::string_view shown, std::string_view plain, size_t width);

/// Whether the code point is white space: the ASCII controls \t \n \v \f \r, the space, and the
/// Unicode spaces U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
/// U+3000.
bool IsSpaceRune(int32_t rune);

}  // namespace korvane::util
