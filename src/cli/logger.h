#pragma once

#include <iosfwd>
#include <string>

#include "util/timepoint.h"

namespace korvane::cli {

/// Writes "YYYY/MM/DD hh:mm:ss message" in local time, adding a newline when the message lacks
/// one. The caller then ends the run with status 1.
void LogLine(std::ostream& err, const util::Clock& clock, const std::string& message);

}  // namespace korvane::cli
