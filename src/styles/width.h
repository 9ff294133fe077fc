#pragma once
// Display width of terminal text, measured by grapheme clusters; escape sequences take no room.

#include <string>
#include <string_view>
#include <vector>

namespace korvane::styles {

/// A piece of one line of text: an escape sequence or one grapheme cluster.
struct Segment {
  std::string_view bytes;
  bool escape = false;  ///< an escape sequence (CSI, OSC or a two-byte escape)
  bool space = false;   ///< a cluster that is white space
  int width = 0;        ///< cells: 0, 1 or 2; always 0 for an escape sequence
};

/// Splits text into escape sequences and grapheme clusters, in order; concatenating the
/// segments' bytes gives the text back. A byte that is not valid UTF-8 is a cluster of width 1.
std::vector<Segment> Segments(std::string_view text);

/// The cells a text takes on a terminal: the width of its widest line. Wide and fullwidth
/// characters and emoji in emoji presentation take 2 cells, control characters and zero-width
/// marks none, everything else (ambiguous characters such as arrows included) 1.
int DisplayWidth(std::string_view text);

/// The text split at line feeds (always at least one line).
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace korvane::styles
