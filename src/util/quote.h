#pragma once
// Text quoted for messages, with every unprintable byte made visible.

#include <string>
#include <string_view>

namespace korvane::util {

/// The text in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, other control or
/// non-printable characters as \xNN, \uNNNN or \UNNNNNNNN, invalid UTF-8 bytes as \xNN;
/// printable characters, non-ASCII ones included, as they are.
std::string Quote(std::string_view text);

}  // namespace korvane::util
