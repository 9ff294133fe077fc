#pragma once
// Windows only: text and paths between the program's UTF-8 and the API's UTF-16. Included by
// the Windows sources of the platform layer alone.

#include <cstddef>
#include <string>

namespace korvane::util {

/// The UTF-16 form of a UTF-8 path for the Windows API: separators made backslashes, and made
/// absolute with the \\?\ prefix when it is too long for the plain form.
std::wstring WidePath(const std::string& path);
std::wstring Widen(const std::string& text);
std::string Narrow(const wchar_t* text, size_t length);

}  // namespace korvane::util
