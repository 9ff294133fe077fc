#include "styles/styles.h"

namespace korvane::styles {

// Constant-initialised, so that other start-up code may copy them in any order.
constinit Style CleanStyle = Style().Foreground(10);
constinit Style DirtyStyle = Style().Foreground(214);
constinit Style AheadStyle = Style().Foreground(39);
constinit Style ErrorStyle = Style().Foreground(196);
constinit Style MutedStyle = Style().Foreground(242);
constinit Style BranchStyle = Style().Foreground(212);
constinit Style PathStyle = Style().Foreground(240);
constinit Style HeaderStyle = Style().Bold().Underline();
constinit Style RemoteStyle = Style().Foreground(86);
constinit Style NameColumnStyle = Style().PaddingRight(2);
constinit Style BranchColumnStyle = Style().PaddingRight(2);
constinit Style StatusColumnStyle = Style().PaddingRight(2);

}  // namespace korvane::styles
