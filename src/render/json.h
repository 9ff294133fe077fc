#pragma once
// The JSON report: every record of the run in full, for scripts.

#include <string>
#include <string_view>
#include <vector>

#include "render/report.h"
#include "report/records.h"
#include "util/timepoint.h"

namespace korvane::render {

/// The document {version, results, summary} with a two-space indent and one final newline.
std::string JSON(const ReportInput& report);

/// Appends `text` as a JSON string: quotes and backslashes escaped, controls as \b \f \n \r \t
/// or \u00xx, < > & U+2028 U+2029 as \u escapes, each byte of invalid UTF-8 as U+FFFD.
void appendJSONString(std::string& out, std::string_view text);

/// RFC 3339 with the recorded offset and a trimmed fraction; "0001-01-01T00:00:00Z" for the
/// zero value. Always gives a text: an offset of a day or more is shown in UTC, and a year
/// outside 0..9999 is written in full (with a minus sign when negative).
std::string formatRFC3339(const util::TimePoint& t);

}  // namespace korvane::render
