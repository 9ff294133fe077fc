/*
 * Builds a complete e-mail: headers, then the report twice, as plain text and as HTML, each a
 * base64 part of one multipart/alternative body. Mail() joins the pieces in the order the message
 * format needs. MailText wraps the rows made by buildHTMLReport, and HTML() supplies the other
 * part from the same ReportInput. MailHeader turns words outside ASCII into encoded words, and
 * base64 does the like for the bodies, so names and paths in any script can travel as ASCII.
 */
#include "render/mail.h"

#include <fmt/format.h>

#include <vector>

#include "render/html.h"
#include "render/status.h"
#include "styles/style.h"
#include "styles/width.h"
#include "util/termtext.h"

namespace korvane::render {

namespace {

// A header line stays within this many characters (RFC 5322's recommended limit).
constexpr size_t kHeaderWidth = 78;
// An encoded word is at most this long (RFC 2047).
constexpr size_t kEncodedWordMax = 75;
// Base64 lines of this many characters.
constexpr size_t kBase64Line = 76;

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One character of a Q-encoded word: letters and digits as they are, a space as '_', anything
// else as =XX.
void appendQ(std::string& out, unsigned char c) {
  // The signs =, ? and _ must not pass as they are: the first starts an escape, the second
  // delimits the encoded word and the third stands for a space. An underscore therefore becomes
  // =5F, and é, two bytes in UTF-8, becomes =C3=A9.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' ||
      c == '*' || c == '+' || c == '-' || c == '/') {
    out += static_cast<char>(c);
  } else if (c == ' ') {
    out += '_';
  } else {
    fmt::format_to(std::back_inserter(out), "={:02X}", c);
  }
}

// The text as one or more encoded words, each whole characters and at most `max` long.
std::vector<std::string> encodedWords(std::string_view text, size_t max) {
  constexpr std::string_view kOpen = "=?UTF-8?Q?";
  constexpr std::string_view kClose = "?=";
  std::vector<std::string> words;
  std::string word(kOpen);
  size_t i = 0;
  while (i < text.size()) {
    // The bytes of one UTF-8 character are never split between two words.
    size_t len = 1;
    // The lead byte gives the length of the character. ASCII and a stray continuation byte, 0x80
    // to 0xBF, count as one byte.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    // A character cut short by the end of the text yields the bytes that are there, so the loop
    // below does not read past the end.
    len = std::min(len, text.size() - i);
    std::string piece;
    for (size_t k = 0; k < len; ++k) appendQ(piece, static_cast<unsigned char>(text[i + k]));
    // The opening and closing marks take 12 characters. With max = 69, nine é of six characters
    // each make 10 + 54 + 2 = 66; a tenth would make 72 and so starts a new word. The second test
    // stops an empty word from being pushed when a single character is over the limit.
    if (word.size() + piece.size() + kClose.size() > max && word.size() > kOpen.size()) {
      words.push_back(word + std::string(kClose));
      word = kOpen;
    }
    word += piece;
    i += len;
  }
  // Runs for empty text too and would then give one empty encoded word, which is why flushRun
  // returns early on an empty run.
  words.push_back(word + std::string(kClose));
  return words;
}

std::string base64Lines(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // 57 bytes fill one line, as 19 groups of three become 76 characters; the second term counts the
  // newlines.
  out.reserve(data.size() * 4 / 3 + data.size() / 57 + 8);
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    // Up to three bytes form 24 bits, read as four 6-bit indexes. A single last byte M, 0x4D,
    // gives the indexes 19 and 16, that is T and Q, and padding makes it TQ==.
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
    column += 4;
    // Testing for equality is enough because column grows by 4 and kBase64Line is a multiple of 4.
    // It has to remain one.
    if (column == kBase64Line) {
      out += '\n';
      column = 0;
    }
  }
  // Ends a last line that is not full. A full one already has its newline, and empty data gives no
  // line.
  if (column > 0) out += '\n';
  return out;
}

// Appends `line`, broken so that no line passes the text width: the first line at `indent`
// spaces, the lines it wraps onto two spaces further in.
void appendWrapped(std::string& out, std::string_view line, int indent) {
  const std::string first(static_cast<size_t>(indent), ' ');
  const std::string more(static_cast<size_t>(indent) + 2, ' ');
  // The limit is set by the deeper indent of the continuation lines, so the first line is held to
  // two columns less than it could use.
  const std::string wrapped = styles::WrapLine(line, kMailTextWidth - indent - 2);
  bool first_line = true;
  for (std::string_view piece : styles::SplitLines(wrapped)) {
    out += first_line ? first : more;
    out += piece;
    out += '\n';
    first_line = false;
  }
}

std::string part(std::string_view type, std::string_view body) {
  return fmt::format("Content-Type: {}; charset=UTF-8\nContent-Transfer-Encoding: base64\n\n{}",
                     type, base64Lines(body));
}

}  // namespace

// The name, a colon, a space and one encoded word of the largest size just fill a line: for
// Subject, word_max is 78 - 7 - 2 = 69. The subtraction is unsigned, so a name must stay well
// below the header width.
std::string MailHeader(std::string_view name, std::string_view value) {
  // Words in order; a run of words that are not ASCII becomes encoded words of its own, each
  // short enough to stand on the first line after the name.
  const size_t word_max = std::min(kEncodedWordMax, kHeaderWidth - name.size() - 2);
  std::vector<std::string> tokens;
  std::string run;  // words not yet encoded, joined by spaces
  auto flushRun = [&] {
    if (run.empty()) return;
    for (std::string& word : encodedWords(run, word_max)) tokens.push_back(std::move(word));
    run.clear();
  };
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(' ', start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view word = value.substr(start, end - start);
    // Repeated spaces give empty words. They are dropped, and the tokens end up separated by
    // single spaces or line breaks.
    if (!word.empty()) {
      if (isAscii(word)) {
        // The pending run goes out first, or this word would overtake the words before it.
        flushRun();
        tokens.emplace_back(word);
      } else {
        // Mail readers drop the white space between neighbouring encoded words, so a space inside
        // a run has to be encoded with it. In "café à la" the run is "café à", which becomes one
        // encoded word with an underscore in the middle, and "la" follows as plain text.
        if (!run.empty()) run += ' ';
        run.append(word);
      }
    }
    start = end + 1;
  }
  flushRun();

  std::string out(name);
  out += ':';
  size_t line_start = 0;
  for (const std::string& token : tokens) {
    // The 1 is the space before the token. The second test keeps the first token on the line of
    // the name, however long it is. After a break, the space added below marks the new line as a
    // continuation of the same header.
    if (out.size() - line_start + 1 + token.size() > kHeaderWidth &&
        out.size() - line_start > name.size() + 1) {
      out += '\n';
      line_start = out.size();
    }
    out += ' ';
    out += token;
  }
  out += '\n';
  return out;
}

std::string MailDate(const util::TimePoint& when) {
  // Starts with Thursday because day 0, 1 January 1970, was one. The header requires English
  // names, so they do not come from the locale.
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const util::CivilTime c = util::ToCivil(when);
  // The offset is added first so that the weekday belongs to the same local date as c.day. Floor
  // division and the second modulo keep days before 1970 in range: one second before the epoch in
  // UTC is day -1, index 6, Wed.
  const int64_t local_days = util::FloorDiv(when.seconds + when.offset_seconds, 86400);
  const int64_t weekday = ((local_days % 7) + 7) % 7;
  const int32_t offset_minutes = when.offset_seconds / 60;
  const int32_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return fmt::format("{}, {} {} {:04} {:02}:{:02}:{:02} {}{:02}{:02}", kDays[weekday], c.day,
                     kMonths[c.month - 1], c.year, c.hour, c.minute, c.second,
                     offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string MailText(const ReportInput& report) {
  // Takes the rows the HTML page would show, compact mode included, and ignores their styles.
  // Their text is still raw, so each field of a row passes through TerminalSafe below before it is
  // wrapped.
  const htmlReport page = buildHTMLReport(report);
  std::string out;
  appendWrapped(out, fmt::format("Korvane report, generated {}", page.Generated), 0);
  appendWrapped(out, page.Attention, 0);
  if (page.Compact) {
    appendWrapped(out,
                  fmt::format("Showing only repositories that need attention ({} clean hidden).",
                              page.Hidden),
                  0);
  }
  out += '\n';
  if (page.Rows.empty()) {
    appendWrapped(out, "Nothing to do \u2014 all repositories are clean and in sync.", 0);
  }
  for (const htmlRow& row : page.Rows) {
    std::string heading = util::TerminalSafe(row.Name);
    if (!row.Branch.empty()) heading += " (" + util::TerminalSafe(row.Branch) + ")";
    appendWrapped(out, heading, 0);
    std::string status;
    for (const htmlPart& p : row.Parts) {
      if (!status.empty()) status += ' ';
      status += util::TerminalSafe(p.Text);
    }
    appendWrapped(out, status, 2);
    if (!row.Error.empty()) appendWrapped(out, util::TerminalSafe(row.Error), 2);
    appendWrapped(out, util::TerminalSafe(row.Path), 2);
  }
  const report::Summary& s = page.Summary;
  out += '\n';
  appendWrapped(out,
                fmt::format("Total {} \u00b7 Dirty {} \u00b7 Ahead {} \u00b7 Behind {} \u00b7 "
                            "Errors {}",
                            s.Total, s.Dirty, s.Ahead, s.Behind, s.Errors),
                0);
  out += '\n';
  appendWrapped(out, "Generated by Korvane " + util::TerminalSafe(page.Version), 0);
  return out;
}

std::string Mail(const ReportInput& report) {
  // "=_" never occurs in base64, so the boundary cannot occur in a part.
  const std::string boundary = "=_korvane_" + report.mail.nonce;
  const util::TimePoint now = report.clock->Now();
  std::string out;
  out += "MIME-Version: 1.0\n";
  out += MailHeader("Date", MailDate(now));
  out += fmt::format("Message-ID: <korvane.{}.{}@{}>\n", now.seconds, report.mail.nonce,
                     report.mail.host);
  out += MailHeader("From", report.mail.from);
  out += MailHeader("To", report.mail.to);
  // The subject carries the same attention line as both bodies, since all of them derive it from
  // the same summary.
  out += MailHeader("Subject", "korvane: " + AttentionLine(report.summary));
  out += "Auto-Submitted: auto-generated\n";
  // The quotes are needed because an equals sign may not appear in an unquoted parameter value.
  out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\n";
  // The empty line ends the headers. The sentence after it lies before the first boundary, where a
  // MIME reader ignores it.
  out += "\nThis is a message in MIME format.\n";
  out += "\n--" + boundary + "\n";
  // Plain text goes first: alternatives are ordered from least to most preferred, and a client
  // shows the last one it can display.
  out += part("text/plain", MailText(report));
  out += "\n--" + boundary + "\n";
  out += part("text/html", HTML(report));
  // The two dashes after the boundary mark the end of the last part.
  out += "\n--" + boundary + "--\n";
  return out;
}

}  // namespace korvane::render
