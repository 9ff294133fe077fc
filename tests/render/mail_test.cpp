/*
 * Checks mail rendering on four levels: a single header, the date, the plain text body and the
 * whole message. Two helpers carry the header checks: Lines splits output so that line limits can
 * be tested, and DecodeHeader undoes folding and encoding so that a header can be compared with
 * the value it was made from. Input builds the report for the body and message tests, with a fixed
 * clock and a fixed identifier, so dates, the Message-ID and the boundary can be compared as exact
 * text.
 */
#include "render/mail.h"

#include <gtest/gtest.h>

#include "styles/width.h"

namespace korvane::render {
namespace {

using report::BranchInfo;
using report::RepoStatus;
using util::TimePoint;

constexpr int64_t kJan2 = 1704164645;  // 2024-01-02T03:04:05Z, a Tuesday

// A line feed at the end adds no empty last line, but empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Decodes the encoded words of a header value, joining folded lines as a mail reader does.
std::string DecodeHeader(const std::string& header) {
  // The first colon ends the header name, so colons inside the value, as in "Subject: korvane: 3
  // of 17", stay in the value.
  std::string value = header.substr(header.find(':') + 2);
  for (size_t at; (at = value.find("\n ")) != std::string::npos;) value.replace(at, 2, " ");
  if (!value.empty() && value.back() == '\n') value.pop_back();
  std::string out;
  size_t i = 0;
  // Stays true across spaces after an encoded word, so that the space can be dropped if another
  // encoded word follows. Any other plain character clears it, which keeps the space between plain
  // text and a word.
  bool last_was_word = false;
  while (i < value.size()) {
    if (value.compare(i, 10, "=?UTF-8?Q?") == 0) {
      const size_t end = value.find("?=", i + 10);
      // The white space between two encoded words is not part of the text.
      if (last_was_word && !out.empty() && out.back() == ' ') out.pop_back();
      for (size_t k = i + 10; k < end; ++k) {
        if (value[k] == '_') {
          out += ' ';
        } else if (value[k] == '=') {
          // "=E2" becomes the single byte 0xE2. The two digits are skipped here and the "=" by the
          // loop's own step.
          out += static_cast<char>(std::stoi(value.substr(k + 1, 2), nullptr, 16));
          k += 2;
        } else {
          out += value[k];
        }
      }
      i = end + 2;
      last_was_word = true;
      continue;
    }
    if (value[i] != ' ') last_was_word = false;
    out += value[i++];
  }
  return out;
}

TEST(MailHeader, FoldsAtSpacesAndEncodesWhatIsNotAscii) {
  // The run of é has no space to fold at and each é takes six characters encoded (=C3=A9), so it
  // meets the line limit only when split over several encoded words.
  const std::string cases[] = {
      "korvane: 3 of 17 repositories need attention \u2014 1 unpushed, 2 dirty",
      "short",
      "korvane: 13 of 14 repositories need attention \u2014 6 operations in progress, 3 "
      "conflicted, 4 dirty, 1 ahead, 1 behind, 2 stashed, 1 unpushed, 1 error",
      "Zoë Åström <zoe@example.org>",
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
  };
  for (const std::string& value : cases) {
    const std::string header = MailHeader("Subject", value);
    ASSERT_EQ(header.back(), '\n');
    for (const std::string& line : Lines(header)) {
      EXPECT_LE(line.size(), 78u) << line;
      // Bytes of a multibyte character fail this whether char is signed (negative) or unsigned
      // (above 0x7e).
      for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << line;
    }
    EXPECT_EQ(header.rfind("Subject: ", 0), 0u);
    EXPECT_EQ(DecodeHeader(header), value) << header;
  }
  EXPECT_EQ(MailHeader("To", "you@example.org"), "To: you@example.org\n");
}

// The offset moves the day as well as the hour: 03:04:05 less 5:30 is 21:34:05 on Monday the 1st.
// The day of the month has no leading zero.
TEST(MailDate, Rfc5322WithTheOffset) {
  EXPECT_EQ(MailDate(TimePoint::At(kJan2)), "Tue, 2 Jan 2024 03:04:05 +0000");
  EXPECT_EQ(MailDate(TimePoint::At(kJan2, 2 * 3600)), "Tue, 2 Jan 2024 05:04:05 +0200");
  EXPECT_EQ(MailDate(TimePoint::At(kJan2, -(5 * 3600 + 1800))), "Mon, 1 Jan 2024 21:34:05 -0530");
}

ReportInput Input(std::vector<RepoStatus> records, const util::Clock& clock) {
  ReportInput report;
  report.version = "1.3.0";
  // Must run before the move below, which takes the records away. The report keeps only a pointer
  // to the clock, so the clock has to outlive it.
  report.summary = report::CountSummary(records);
  report.records = std::move(records);
  report.clock = &clock;
  report.mail = {"me@example.org", "you@example.org", "host.example.org", "0123456789abcdef"};
  return report;
}

TEST(MailText, EveryLineFitsAndOutsideTextIsEscaped) {
  const util::FixedClock clock(TimePoint::At(kJan2));
  RepoStatus longname;
  longname.Name = std::string(120, 'n');
  longname.Path = "/home/dev/" + std::string(200, 'p') + "/deep/down/there";
  longname.CurrentBranch = "feature/" + std::string(90, 'b');
  longname.IsClean = false;
  longname.ChangedFiles = std::map<std::string, int64_t>{{".go", 3}, {".md", 1}};
  longname.LocalBranches = std::vector<BranchInfo>{BranchInfo{"main", true, 2, 1, {}, false}};
  RepoStatus hostile;
  hostile.Name = "evil\x1b[2J";
  hostile.Path = "/tmp/\u202e\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57" + std::string(80, 'x');
  hostile.CurrentBranch = "main";
  hostile.IsClean = true;
  hostile.Fail(Error("path does not exist: /tmp/a\nBcc: evil@example.org"));
  const std::string text = MailText(Input({longname, hostile}, clock));
  for (const std::string& line : Lines(text)) {
    // Measured in display columns, not bytes: a Chinese character takes two columns but three
    // bytes.
    EXPECT_LE(styles::DisplayWidth(line), kMailTextWidth) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
  }
  EXPECT_NE(text.find("evil\\x1b[2J"), std::string::npos) << text;
  // The summary counts repositories, not commits: a branch two ahead still gives "1 ahead".
  EXPECT_NE(text.find("2 of 2 repositories need attention \u2014 1 dirty, 1 ahead, 1 behind, "
                      "1 error"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  DIRTY (3.go, 1.md) \u21912 \u21931\n"), std::string::npos) << text;
  // The error's line break is shown, not obeyed.
  EXPECT_EQ(text.find("\nBcc:"), std::string::npos) << text;
}

TEST(Mail, HeadersAndParts) {
  const util::FixedClock clock(TimePoint::At(kJan2));
  RepoStatus dirty;
  dirty.Name = "api";
  dirty.Path = "/src/api";
  dirty.IsClean = false;
  const std::string message = Mail(Input({dirty}, clock));
  // The headers end at the first empty line; the + 1 keeps the line feed of the last header.
  const std::string head = message.substr(0, message.find("\n\n") + 1);
  // The subject folds before "dirty" because its first line has 75 characters and would reach 81
  // with that word.
  EXPECT_EQ(head,
            "MIME-Version: 1.0\n"
            "Date: Tue, 2 Jan 2024 03:04:05 +0000\n"
            "Message-ID: <korvane.1704164645.0123456789abcdef@host.example.org>\n"
            "From: me@example.org\n"
            "To: you@example.org\n"
            "Subject: korvane: 1 of 1 repository needs attention =?UTF-8?Q?=E2=80=94?= 1\n"
            " dirty\n"
            "Auto-Submitted: auto-generated\n"
            "Content-Type: multipart/alternative; boundary=\"=_korvane_0123456789abcdef\"\n");
  EXPECT_NE(message.find("\n--=_korvane_0123456789abcdef\nContent-Type: text/plain; "
                         "charset=UTF-8\nContent-Transfer-Encoding: base64\n\n"),
            std::string::npos);
  EXPECT_NE(message.find("\n--=_korvane_0123456789abcdef\nContent-Type: text/html; "
                         "charset=UTF-8\nContent-Transfer-Encoding: base64\n\n"),
            std::string::npos);
  // The closing delimiter has two more hyphens than the ones between parts, and nothing may follow
  // it but its line feed.
  EXPECT_TRUE(message.ends_with("\n--=_korvane_0123456789abcdef--\n"));
  for (const std::string& line : Lines(message)) EXPECT_LE(line.size(), 78u) << line;
}

}  // namespace
}  // namespace korvane::render
