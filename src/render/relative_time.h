#pragma once
// The age of a point in time as shown in the terminal table: "5h ago", "12d ago" or a date.

#include <string>

#include "util/timepoint.h"

namespace korvane::render {

/// "unknown" for the zero value; "%dh ago" under 24 hours (negative for the future), "%dd ago"
/// under 30 days, otherwise the date (YYYY-MM-DD) at the UTC offset the point carries.
std::string RelativeTime(const util::TimePoint& t, const util::Clock& clock);

}  // namespace korvane::render
