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

/// The sender and the recipients of the -mail message, and what makes its id unique.
struct MailEnvelope {
  std::string from;
  std::string to;
  std::string host;   ///< the id's domain: letters, digits, dots and hyphens
  std::string nonce;  ///< random letters and digits
};

struct ReportInput {
  std::string version;
  std::vector<report::RepoStatus> records;
  report::Summary summary;
  config::Settings settings;  ///< compact mode, the summary switch, the path replacement
  /// Dates the report and the branches' last commits; never null.
  const util::Clock* clock = &util::SystemClock();
  bool details = false;     ///< the table adds each record's stashes and local branches
  styles::Palette palette;  ///< the table's profile and the HTML report's colour choice
  MailEnvelope mail;        ///< set for the mail message alone
  /// When the scan began and ended, read from `clock`: the run's time and duration in the
  /// metrics; zero when not measured.
  util::TimePoint scan_started;
  util::TimePoint scan_finished;
};

/// Writes `text` to `out` and flushes it; fails with "failed to write the report: <cause>"
/// (for example "... broken pipe") when the stream does.
Expected<void> WriteOutput(std::ostream& out, std::string_view text);

/// Puts `text` in the place of the file `path` in one step, so that a reader sees the old report
/// or the new one and never a part: a new file gets mode 0644 (readable by a collector running
/// as another user), an existing one keeps its mode, a symbolic link is written through, and
/// anything but a regular file is refused. Fails with "failed to write the report: <cause>",
/// leaving the old file as it was and no temporary file behind.
Expected<void> WriteOutputFile(const std::string& path, std::string_view text);

}  // namespace korvane::render
