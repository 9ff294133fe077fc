#pragma once
// What every report shows, as one value: the JSON document, the HTML page and the terminal table
// are each built from it, and the entry point writes the result in one place.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "report/records.h"
#include "styles/styles.h"
#include "util/error.h"
#include "util/timepoint.h"

namespace korvane::render {

struct ReportInput {
  std::string version;
  std::vector<report::RepoStatus> records;
  report::Summary summary;
  config::Settings settings;  ///< compact mode, the summary switch, the path replacement
  /// Dates the report and the branches' last commits; never null.
  const util::Clock* clock = &util::SystemClock();
  bool details = false;     ///< the table adds each record's stashes and local branches
  styles::Palette palette;  ///< the table's profile and the HTML report's colour choice
};

/// Writes `text` to `out` and flushes it; fails with "write output: <cause>" (for example
/// "write output: broken pipe") when the stream does.
Expected<void> WriteOutput(std::ostream& out, std::string_view text);

}  // namespace korvane::render
