/*
 * Turns a finished run into one HTML document. HTML() first has buildHTMLReport reduce the records
 * to display rows, then writeHTMLDocument appends the heading, the table or an all-clear notice,
 * the summary, the attention line and the footer, in that order, to a single string. The append
 * helpers share no state but that string. Row text stays unescaped until it is written: MailText
 * in mail.cpp builds its plain-text part from the same rows, so an entity put in while building
 * would show up there as literal characters.
 */
#include "render/html.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace korvane::render {

namespace {

// Mail clients drop <style> blocks and external sheets, so every style sits on its element.
constexpr std::string_view kCell = "padding:10px;border-bottom:1px solid #e5e7eb;";
constexpr std::string_view kHeadCell =
    "text-align:left;padding:10px;background:#1f2937;color:#ffffff;font-size:12px;"
    "text-transform:uppercase;";
// Ends in a semicolon, as kCell does, because appendRow writes these constants back to back.
// Without it the last declaration of one would run into the first of the next, and a client would
// drop both.
constexpr std::string_view kSmallGrey = "color:#6b7280;font-size:12px;";
// A path is one long word: on a narrow screen it breaks after a separator (each is followed by
// a <wbr>), or anywhere in a name longer than the column, rather than widen the table past the
// screen. word-break:break-word says the same to clients that predate overflow-wrap.
constexpr std::string_view kWrapAnywhere = "overflow-wrap:anywhere;word-break:break-word;";

// A space, a non-breaking space, a middle dot, a non-breaking space and a line break.
constexpr std::string_view kSummarySeparator = " &nbsp;·&nbsp;<br>\n";

// Text from the report goes through here on its way into the document, whether it lands between
// tags or inside a quoted style attribute. Fixed markup and the summary's numbers are added
// directly.
void appendEscaped(std::string& out, std::string_view text) { out += htmlEscape(text); }

// The path, escaped, with a line-break opportunity after each separator.
void appendPath(std::string& out, std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    appendEscaped(out, path.substr(start, i + 1 - start));
    // A separator that ends the path gets no break, as nothing follows it.
    if (i + 1 < path.size()) out += "<wbr>";
    start = i + 1;
  }
  // What is left after the last separator: the whole path when it has none, nothing when the path
  // ends in one.
  appendEscaped(out, path.substr(start));
}

// The cells follow the order of the titles in appendTable: name, branch, status, path. A change to
// one needs the same change in the other.
void appendRow(std::string& out, const htmlRow& row) {
  out += "<tr>\n";
  fmt::format_to(std::back_inserter(out), "<td style=\"{}\"><strong>", kCell);
  appendEscaped(out, row.Name);
  out += "</strong></td>\n";

  fmt::format_to(std::back_inserter(out),
                 "<td style=\"{}font-family:Consolas, Menlo, monospace;\">", kCell);
  appendEscaped(out, row.Branch);
  out += "</td>\n";

  fmt::format_to(std::back_inserter(out), "<td style=\"{}\">", kCell);
  for (size_t i = 0; i < row.Parts.size(); ++i) {
    // The plain space between spans gives the client a place to wrap the cell.
    if (i > 0) out += ' ';
    out += "<span style=\"";
    appendEscaped(out, row.Parts[i].Style);
    out += "\">";
    appendEscaped(out, row.Parts[i].Text);
    out += "</span>";
  }
  // The error goes below the fragments in the status cell, so a row has four cells whether or not
  // its record failed.
  if (!row.Error.empty()) {
    fmt::format_to(std::back_inserter(out), "<br><span style=\"{}\">", kSmallGrey);
    appendEscaped(out, row.Error);
    out += "</span>";
  }
  out += "</td>\n";

  fmt::format_to(std::back_inserter(out), "<td style=\"{}{}{}\">", kCell, kSmallGrey,
                 kWrapAnywhere);
  appendPath(out, row.Path);
  out += "</td>\n</tr>\n";
}

void appendTable(std::string& out, const std::vector<htmlRow>& rows) {
  out +=
      "<table cellpadding=\"0\" cellspacing=\"0\" "
      "style=\"border-collapse:collapse;width:100%;margin-bottom:20px;\">\n<thead>\n<tr>\n";
  for (const char* title : {"Project", "Branch", "Status", "Path"}) {
    fmt::format_to(std::back_inserter(out), "<th style=\"{}\">{}</th>\n", kHeadCell, title);
  }
  out += "</tr>\n</thead>\n<tbody>\n";
  for (const auto& row : rows) appendRow(out, row);
  out += "</tbody>\n</table>\n";
}

void appendSummary(std::string& out, const report::Summary& s) {
  out +=
      "<table cellpadding=\"0\" cellspacing=\"0\" "
      "style=\"border:1px solid #d1d5db;background:#f9fafb;\">\n<tr>\n"
      "<td style=\"padding:16px;\">\n"
      "<strong style=\"display:block;font-size:16px;margin-bottom:8px;\">Summary</strong>\n";
  // A back_inserter holds a pointer to the string, not a position in it, so one iterator serves
  // all these calls while the string grows.
  auto it = std::back_inserter(out);
  fmt::format_to(it, "Total <strong>{}</strong>{}", s.Total, kSummarySeparator);
  fmt::format_to(it, "Dirty <strong style=\"color:#b45309;\">{}</strong>{}", s.Dirty,
                 kSummarySeparator);
  fmt::format_to(it, "Ahead <strong style=\"color:#2563eb;\">{}</strong>{}", s.Ahead,
                 kSummarySeparator);
  fmt::format_to(it, "Behind <strong style=\"color:#dc2626;\">{}</strong>{}", s.Behind,
                 kSummarySeparator);
  fmt::format_to(it, "Errors <strong style=\"color:#dc2626;\">{}</strong>\n", s.Errors);
  out += "</td>\n</tr>\n</table>\n";
}

void appendAttention(std::string& out, const htmlReport& report) {
  // The highlight needs both something to do and colour switched on. The chosen style follows the
  // margin directly, so the margin keeps its own semicolon.
  fmt::format_to(std::back_inserter(out), "<p style=\"margin:12px 0 0 0;{}\">",
                 report.Summary.NeedsAction > 0 && report.Coloured ? kAttentionCSS : kPlainPartCSS);
  appendEscaped(out, report.Attention);
  out += "</p>\n";
}

std::string formatGenerated(const util::TimePoint& now) {
  const util::CivilTime c = util::ToCivil(now);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace

// The returned views point at string literals and stay valid after the call. The switch has no
// default label, which lets a compiler warn when a new kind is left out; a value that matches no
// case gets the plain style at the end.
std::string_view partCSS(partKind kind) {
  switch (kind) {
    case partError:
    case partOperation:
    case partConflicts:
      return "color:#dc2626;font-weight:bold";
    case partDirty:
    case partUnpushed:  // a branch that exists nowhere else is the work easiest to lose
      return kAttentionCSS;
    case partAhead:
      return "color:#2563eb;font-weight:bold";
    case partBehind:
      return "color:#dc2626;font-weight:bold";
    case partStash:
      return "color:#b45309";
    case partClean:
      return "color:#059669";
    case partStale:
    case partFetchFailed:
      return "color:#6b7280;font-size:12px";
    case partNoRemote:
      return "color:#0891b2;font-style:italic;font-size:12px";
  }
  return kPlainPartCSS;
}

// ASCII specials are matched byte by byte, and a whole character is decoded only in the default
// branch. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so none can match an
// ASCII case by accident. Escape a text once only: a second pass would escape the ampersands added
// by the first.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '+':
        out += "&#43;";
        break;
      // These two are the only controls kept. A carriage return, 0x0d, reaches the default branch
      // and becomes U+FFFD.
      case '\t':
      case '\n':
        out += c;
        break;
      default: {
        size_t len = 1;
        const int32_t cp = util::DecodeRune(text, i, len);
        // Control characters and bytes that are not UTF-8 would leave the document invalid.
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) {
          out += "\xEF\xBF\xBD";  // U+FFFD
        } else if ((cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)) {
          // A bidirectional control would reorder what the reader sees around it; it is shown
          // as the table shows it.
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", cp);
        } else {
          out.append(text.substr(i, len));
        }
        // Steps over the whole decoded character and skips the ++i below, which serves the
        // one-byte cases.
        i += len;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// The summary and the attention line come from the source's summary and are not counted from the
// rows, so compact mode shortens the table but leaves the totals alone. Colour affects only the
// styles; the fragments and their text are the same either way. source.clock must point to a
// clock.
htmlReport buildHTMLReport(const ReportInput& source) {
  const config::Settings& settings = source.settings;
  const bool coloured = source.palette.coloured;
  htmlReport report;
  report.Generated = formatGenerated(source.clock->Now());
  report.Version = source.version;
  report.Summary = source.summary;
  report.Compact = settings.CompactMode;
  report.Coloured = coloured;
  report.Attention = AttentionLine(source.summary);
  for (const auto& record : source.records) {
    // Ten records of which three need action give three rows and Hidden = 7 in compact mode, and
    // ten rows with Hidden = 0 otherwise.
    auto [parts, needs_action] = statusParts(record);
    if (report.Compact && !needs_action) {
      ++report.Hidden;
      continue;
    }
    htmlRow row;
    row.Name = record.Name;
    // A failed record shows whatever branch it had reached, even none.
    row.Branch = BranchLabel(record);
    row.Path = ShortenPath(record.Path, settings.ReplacePathPrefix, settings.ReplaceWith);
    row.Error = record.ErrorMsg;
    for (auto& part : parts) {
      row.Parts.push_back(
          {std::move(part.text), std::string(coloured ? partCSS(part.kind) : kPlainPartCSS)});
    }
    report.Rows.push_back(std::move(row));
  }
  return report;
}

void writeHTMLDocument(std::string& out, const htmlReport& report) {
  out +=
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Korvane Report</title>\n</head>\n"
      "<body style=\"font-family:Arial, Helvetica, sans-serif;font-size:14px;color:#111827;"
      "background:#ffffff;margin:0;padding:20px;\">\n"
      "<h2 style=\"margin:0 0 4px 0;\">Korvane Report</h2>\n"
      "<p style=\"margin:0 0 16px 0;color:#6b7280;font-size:12px;\">Generated ";
  appendEscaped(out, report.Generated);
  if (report.Compact) {
    // The hidden ones are called clean even when they have stale branches or no remote.
    fmt::format_to(std::back_inserter(out),
                   " · showing only repositories that need attention ({} clean hidden)",
                   report.Hidden);
  }
  out += "</p>\n";

  // There are no rows when compact mode left every record out or when there were no records.
  if (!report.Rows.empty()) {
    appendTable(out, report.Rows);
  } else {
    out +=
        "<p style=\"padding:16px;background:#ecfdf5;border:1px solid #a7f3d0;color:#065f46;\">"
        "Nothing to do — all repositories are clean and in sync.</p>\n";
  }

  appendSummary(out, report.Summary);
  appendAttention(out, report);

  out +=
      "<p style=\"margin-top:30px;padding-top:10px;border-top:1px solid #f3f4f6;"
      "font-size:11px;color:#9ca3af;\">Generated by Korvane ";
  appendEscaped(out, report.Version);
  out += " · https://korvane.dev/products/korvane/</p>\n</body>\n</html>\n";
}

std::string HTML(const ReportInput& report) {
  std::string document;
  writeHTMLDocument(document, buildHTMLReport(report));
  return document;
}

}  // namespace korvane::render
