#pragma once
// Outside text (file, branch and project names, paths, messages) made safe to show a person on
// a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::util {

/// The text with every character that could steer a terminal written as a visible escape: C0
/// controls and DEL as \t, \n, \r or \xNN, C1 controls and the bidirectional controls
/// (U+202A-U+202E, U+2066-U+2069) as \uNNNN, and bytes that are not valid UTF-8 as \xNN. Every
/// other character, non-ASCII ones included, stays as it is.
std::string TerminalSafe(std::string_view text);

/// How much of a piece of outside text a message quotes.
inline constexpr size_t kClipBytes = 300;

/// At most `max_bytes` of the text, cut at a character boundary and marked "…(N more bytes)"
/// when it was longer; for quoting outside text in a message.
std::string Clip(std::string_view text, size_t max_bytes = kClipBytes);

/// At most `max_bytes` of the end of the text, cut at a character boundary and marked
/// "(N earlier bytes)…" when it was longer; for messages whose reason comes last.
std::string ClipEnd(std::string_view text, size_t max_bytes = kClipBytes);

}  // namespace korvane::util
