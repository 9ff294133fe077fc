#pragma once
// A terminal style: colour, emphasis, width and right padding, and how text is rendered with it.

#include <string>
#include <string_view>

#include "styles/profile.h"

namespace korvane::styles {

/// An immutable set of display properties. The setters return a changed copy, so that
/// styles can be built as constants: Style().Foreground(10).Bold().
class Style {
 public:
  constexpr Style() = default;

  /// The foreground colour, as an index of the 256-colour palette.
  constexpr Style Foreground(int palette_index) const {
    Style s = *this;
    s.foreground_ = palette_index;
    return s;
  }
  constexpr Style Bold(bool on = true) const {
    Style s = *this;
    s.bold_ = on;
    return s;
  }
  constexpr Style Underline(bool on = true) const {
    Style s = *this;
    s.underline_ = on;
    return s;
  }
  /// The width in cells of every rendered line; 0 for none.
  constexpr Style Width(int cells) const {
    Style s = *this;
    s.width_ = cells;
    return s;
  }
  /// Spaces added at the end of every line.
  constexpr Style PaddingRight(int cells) const {
    Style s = *this;
    s.padding_right_ = cells;
    return s;
  }

  constexpr int foreground() const { return foreground_; }  ///< -1 when there is none
  constexpr bool bold() const { return bold_; }
  constexpr bool underline() const { return underline_; }
  constexpr int width() const { return width_; }
  constexpr int padding_right() const { return padding_right_; }

  /// The text rendered in the given profile.
  std::string Render(std::string_view text, Profile profile) const;

  friend constexpr bool operator==(const Style&, const Style&) = default;

 private:
  bool hasEscapes() const { return foreground_ >= 0 || bold_ || underline_; }
  /// The parameters between CSI and "m" for this style in a colour profile.
  std::string sgrParameters(Profile profile) const;
  std::string styleLine(std::string_view line, Profile profile) const;

  int foreground_ = -1;
  bool bold_ = false;
  bool underline_ = false;
  int width_ = 0;
  int padding_right_ = 0;
};

/// The SGR parameters of a palette colour as a foreground in a colour profile: "30".."37" and
/// "90".."97" for the basic colours, "38;5;N" for the others (reduced to the nearest basic
/// colour in the 16-colour profile). Empty in the plain profile.
std::string ForegroundParameters(int palette_index, Profile profile);

/// Breaks a line wider than `limit` cells onto several lines, at spaces where possible, else
/// between clusters. Colour sequences open at a break are closed before it and reopened after.
std::string WrapLine(std::string_view line, int limit);

}  // namespace korvane::styles
