#pragma once
// The program's terminal styles: constants, rendered in the profile of the run's palette. The
// column styles of the table get their widths from the table itself.

#include <string>
#include <string_view>

#include "styles/profile.h"
#include "styles/style.h"
#include "styles/width.h"
#include "util/env.h"

namespace korvane::styles {

inline constexpr Style CleanStyle = Style().Foreground(10);    ///< "CLEAN", the current branch
inline constexpr Style DirtyStyle = Style().Foreground(214);   ///< dirty, stashes, Dirty counter
inline constexpr Style AheadStyle = Style().Foreground(39);    ///< ahead counts
inline constexpr Style ErrorStyle = Style().Foreground(196);   ///< "ERROR", behind, stale, Errors
inline constexpr Style MutedStyle = Style().Foreground(242);   ///< separators, zero counters, notes
inline constexpr Style BranchStyle = Style().Foreground(212);  ///< branch names
inline constexpr Style PathStyle = Style().Foreground(240);    ///< the path column
/// Headings and project names.
inline constexpr Style HeaderStyle = Style().Bold().Underline();
inline constexpr Style RemoteStyle = Style().Foreground(86);  ///< "(No Remote)"
/// The name, branch and status columns before the table sets their widths.
inline constexpr Style ColumnStyle = Style().PaddingRight(2);

/// How one run shows colour: the terminal profile of its output, and whether colour is wanted
/// at all. A value, chosen once per run and handed to the reports.
struct Palette {
  Profile profile = Profile::Plain;  ///< what the terminal table may use
  bool coloured = true;              ///< false under -no-color; the HTML report's colour choice

  /// The text in `style`, rendered in this palette's profile.
  std::string Render(const Style& style, std::string_view text) const {
    return style.Render(text, profile);
  }
};

/// The palette for a run: the profile from the environment and whether the output is a
/// terminal, or plain text throughout when `no_color` (the -no-color flag) is set.
Palette ChoosePalette(const util::Env& env, bool is_terminal, bool no_color);

}  // namespace korvane::styles
