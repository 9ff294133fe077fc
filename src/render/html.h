#pragma once
// The HTML report: one self-contained document with inline styles, to be sent as an e-mail.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "render/report.h"
#include "render/status.h"
#include "report/records.h"
#include "util/timepoint.h"

namespace korvane::render {

/// One status fragment with the inline CSS of its span.
struct htmlPart {
  std::string Text;
  std::string Style;
};

struct htmlRow {
  std::string Name;
  std::string Branch;
  std::string Path;   ///< shortened with the configured prefix replacement
  std::string Error;  ///< the record's error message; empty for a record that did not fail
  std::vector<htmlPart> Parts;
};

/// Everything the document shows.
struct htmlReport {
  std::string Version;
  std::string Generated;  ///< local time, "YYYY-MM-DD HH:MM"
  std::vector<htmlRow> Rows;
  report::Summary Summary;
  bool Compact = false;
  int64_t Hidden = 0;  ///< records left out by compact mode
  bool Coloured = true;
  std::string Attention;  ///< the line that says how many need attention, and why
};

/// The inline CSS of a fragment of this kind in a coloured report.
std::string_view partCSS(partKind kind);

/// The style of every fragment when colour is off: the page's own text colour.
inline constexpr std::string_view kPlainPartCSS = "color:#111827";

/// The colour of what needs doing first (uncommitted changes, work on no remote).
inline constexpr std::string_view kAttentionCSS = "color:#b45309;font-weight:bold";

/// Text made safe for element content and attribute values: & < > " ' + become entities,
/// control characters U+FFFD and bidirectional controls a visible \uNNNN; everything else is
/// kept byte for byte.
std::string htmlEscape(std::string_view text);

/// Turns the records into the rows of the report; compact mode drops (and counts) the records
/// that need no action, and without colour every fragment gets kPlainPartCSS.
htmlReport buildHTMLReport(const ReportInput& report);

/// Appends the whole document for `report` to `out`.
void writeHTMLDocument(std::string& out, const htmlReport& report);

/// The whole document for the report.
std::string HTML(const ReportInput& report);

}  // namespace korvane::render
