#pragma once
// Shell-style patterns over names, as -only and the [groups] section write them: the same on
// every platform, since names hold no path separators to respect.

#include <string>
#include <string_view>
#include <vector>

namespace korvane::util {

/// Whether `pattern` matches all of `text`: "*" stands for any run of characters, "?" for one
/// character, "[...]" for one character of a set (ranges "a-z"; "!" or "^" first negates it; a
/// "]" right after the opening bracket belongs to the set), and a backslash makes the next
/// character stand for itself. A "[" without its closing "]" is an ordinary character.
/// Characters are UTF-8 code points; a byte that is not UTF-8 is a character of its own. Letter
/// case counts.
bool GlobMatch(std::string_view pattern, std::string_view text);

/// The words of `text` separated by any of `separators`, empty words dropped; a separator after
/// a backslash belongs to its word, and the backslash stays with it for GlobMatch.
std::vector<std::string> SplitWords(std::string_view text, std::string_view separators);

/// The word with its escapes removed: "my\ repo" gives "my repo".
std::string UnescapeWord(std::string_view word);

/// The pattern that matches exactly `name`: backslashes before white space, commas and the
/// characters GlobMatch treats specially.
std::string EscapeWord(std::string_view name);

}  // namespace korvane::util
