#pragma once
// The program's twelve terminal styles. Each is an independent value; the three column styles
// get their widths from the table before every use.

#include "styles/profile.h"
#include "styles/style.h"
#include "styles/width.h"

namespace korvane::styles {

extern Style CleanStyle;         ///< "CLEAN", the current-branch marker
extern Style DirtyStyle;         ///< dirty and stash fragments, "Stashes", the Dirty counter
extern Style AheadStyle;         ///< ahead counts
extern Style ErrorStyle;         ///< "ERROR", behind counts, stale ages, Behind and Errors
extern Style MutedStyle;         ///< stale fragment, separators, zero counters, notes
extern Style BranchStyle;        ///< branch names
extern Style PathStyle;          ///< the path column
extern Style HeaderStyle;        ///< headings and project names
extern Style RemoteStyle;        ///< "(No Remote)"
extern Style NameColumnStyle;    ///< the name column
extern Style BranchColumnStyle;  ///< the branch column
extern Style StatusColumnStyle;  ///< the status column

}  // namespace korvane::styles
