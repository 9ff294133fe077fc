#pragma once
// The report as a complete e-mail message: a short text part for any mail reader and the HTML
// report, as alternatives, ready for `sendmail -t`.

#include <string>
#include <string_view>

#include "render/report.h"

namespace korvane::render {

/// The widest line of the text part, in cells.
inline constexpr int kMailTextWidth = 78;

/// The message: MIME-Version, Date, Message-ID, From, To and a Subject that says how many
/// repositories need attention and why, then a multipart/alternative body with the text layout
/// and the HTML report, both base64-encoded. The envelope's fields must hold no control
/// character (the command checks them before the scan).
std::string Mail(const ReportInput& report);

/// The text part: the rows the HTML report shows, a few lines each, every line at most
/// kMailTextWidth cells; outside text escaped as the table escapes it.
std::string MailText(const ReportInput& report);

/// A header line "Name: value" folded at spaces so that no line passes 78 characters, with
/// each run of words that are not ASCII written as RFC 2047 encoded words.
std::string MailHeader(std::string_view name, std::string_view value);

/// The date as a mail's Date header writes it: "Thu, 17 Dec 2026 20:18:10 +0100".
std::string MailDate(const util::TimePoint& when);

}  // namespace korvane::render
