/*
 * Pins the exact text of the JSON report: member order, two-space indentation, null against empty
 * collections, string escaping and time formatting. Two helpers feed the tests: one encodes a
 * single string, the other wraps records and a summary in a report with a fixed version and
 * renders it. Whole documents are compared byte for byte or searched for fragments, while strings
 * and times are checked through tables of input and expected output. A seeded random test adds a
 * separate UTF-8 decoder, so the encoder's output is judged by code that shares nothing with it.
 */
#include "render/json.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace korvane::render {
namespace {

using report::BranchInfo;
using report::CountSummary;
using report::RepoStatus;
using report::Summary;
using util::TimePoint;

// The encoder appends to its target, so starting from an empty string leaves just the encoded
// text, with its surrounding quotes.
std::string Encode(std::string_view text) {
  std::string out;
  appendJSONString(out, text);
  return out;
}

// The summary is passed in and not derived from the records, so a test can pair a record with
// counts that don't describe it. Tests that need matching totals call CountSummary themselves.
std::string Document(const std::vector<RepoStatus>& records, const Summary& summary) {
  ReportInput report;
  report.version = "1.3.0";
  report.records = records;
  report.summary = summary;
  return JSON(report);
}

// 2024-01-02T03:04:05Z
constexpr int64_t kJan2 = 1704164645;

// Compares a full document so that a moved, renamed or missing member fails. The first record
// fills most members; the second failed to open and shows the defaults, plus the error member that
// the first one lacks.
TEST(JSONReport, WholeDocument) {
  RepoStatus ok;
  ok.Name = "api";
  ok.Path = "/src/api";
  ok.CurrentBranch = "main";
  ok.LastCommitID = "0123456789abcdef0123456789abcdef01234567";
  ok.LastCommitMsg = "Add <b> & \"x\"\n\nbody\n";
  ok.LastCommitAt = TimePoint::At(kJan2, 2 * 3600);
  // The values are positional: name, head flag, ahead, behind, time, stale flag, then the unpushed
  // count, which is 0 when left out. The record's own ahead and behind stay 0, so the expected
  // "ahead" and "behind" reasons come from these branches.
  BranchInfo main_branch{"main", true, 2, 0, TimePoint::At(kJan2), false};
  BranchInfo old_branch{
      "old", false, 0, 1, TimePoint::At(kJan2, -(5 * 3600 + 30 * 60), 500'000'000), true};
  BranchInfo wip_branch{"wip", false, 0, 0, TimePoint::At(kJan2), false, 4};
  ok.LocalBranches = std::vector<BranchInfo>{main_branch, old_branch, wip_branch};
  ok.IsClean = false;
  ok.ModifiedCount = 3;
  ok.UntrackedCount = 1;
  ok.DeletedCount = 1;
  ok.StashCount = 1;
  // Listed out of order on purpose of the check: the map sorts its keys, and "(" (0x28) comes
  // before "." (0x2E), so the output runs "(no ext)", ".go", ".md".
  ok.ChangedFiles = std::map<std::string, int64_t>{{".md", 1}, {".go", 1}, {"(no ext)", 1}};
  // 120,000 ns is .000120000 s. Trailing zeros are dropped but leading ones must stay, giving
  // .00012.
  ok.LastFetchAt = TimePoint::At(kJan2, 0, 120'000);
  ok.Operation = "REBASE 3/7";
  ok.ConflictCount = 2;
  ok.UnpushedBranches = 1;
  ok.StagedCount = 2;
  ok.OperationBranch = "feature/<x>";
  ok.FetchError = "fatal: could not read Username for '<host>': terminal prompts disabled\n";

  RepoStatus failed;
  failed.Name = "gone";
  failed.Path = "/src/gone";
  // A map that is set but empty renders as {}. The local branches of this record are left unset
  // and render as null.
  failed.ChangedFiles = std::map<std::string, int64_t>{};
  failed.HasNoRemote = true;
  // The failed record is also not clean, yet its one expected reason is "error" and the summary
  // counts one dirty record, not two. A fetch error, as in the first record, adds neither a reason
  // nor an error count.
  failed.Fail(Error("failed to open repo: not found"));

  const std::string want = R"json({
  "version": "1.3.0",
  "results": [
    {
      "name": "api",
      "path": "/src/api",
      "current_branch": "main",
      "last_commit_id": "0123456789abcdef0123456789abcdef01234567",
      "last_commit_msg": "Add \u003cb\u003e \u0026 \"x\"\n\nbody\n",
      "last_commit_at": "2024-01-02T05:04:05+02:00",
      "local_branches": [
        {
          "name": "main",
          "is_head": true,
          "ahead": 2,
          "behind": 0,
          "last_commit_at": "2024-01-02T03:04:05Z",
          "is_stale": false,
          "unpushed": 0
        },
        {
          "name": "old",
          "is_head": false,
          "ahead": 0,
          "behind": 1,
          "last_commit_at": "2024-01-01T21:34:05.5-05:30",
          "is_stale": true,
          "unpushed": 0
        },
        {
          "name": "wip",
          "is_head": false,
          "ahead": 0,
          "behind": 0,
          "last_commit_at": "2024-01-02T03:04:05Z",
          "is_stale": false,
          "unpushed": 4
        }
      ],
      "is_clean": false,
      "modified_count": 3,
      "untracked_count": 1,
      "deleted_count": 1,
      "stash_count": 1,
      "changed_files": {
        "(no ext)": 1,
        ".go": 1,
        ".md": 1
      },
      "remote_url": "",
      "remote_branch_name": "",
      "is_tracking": false,
      "ahead": 0,
      "behind": 0,
      "incoming_commits": null,
      "is_diverged": false,
      "last_fetch_at": "2024-01-02T03:04:05.00012Z",
      "has_remote_updates": false,
      "in_merge_conflict": false,
      "has_no_remote": false,
      "main_language": "",
      "operation": "REBASE 3/7",
      "conflict_count": 2,
      "unpushed_branches": 1,
      "needs_action": true,
      "reasons": [
        "operation",
        "conflicts",
        "dirty",
        "ahead",
        "behind",
        "stash",
        "unpushed"
      ],
      "staged_count": 2,
      "operation_branch": "feature/\u003cx\u003e",
      "fetch_error": "fatal: could not read Username for '\u003chost\u003e': terminal prompts disabled\n"
    },
    {
      "name": "gone",
      "path": "/src/gone",
      "current_branch": "",
      "last_commit_id": "",
      "last_commit_msg": "",
      "last_commit_at": "0001-01-01T00:00:00Z",
      "local_branches": null,
      "is_clean": false,
      "modified_count": 0,
      "untracked_count": 0,
      "deleted_count": 0,
      "stash_count": 0,
      "changed_files": {},
      "remote_url": "",
      "remote_branch_name": "",
      "is_tracking": false,
      "ahead": 0,
      "behind": 0,
      "incoming_commits": null,
      "is_diverged": false,
      "last_fetch_at": "0001-01-01T00:00:00Z",
      "has_remote_updates": false,
      "in_merge_conflict": false,
      "has_no_remote": true,
      "main_language": "",
      "error": "failed to open repo: not found",
      "operation": "",
      "conflict_count": 0,
      "unpushed_branches": 0,
      "needs_action": true,
      "reasons": [
        "error"
      ],
      "staged_count": 0,
      "operation_branch": "",
      "fetch_error": ""
    }
  ],
  "summary": {
    "total": 2,
    "dirty": 1,
    "ahead": 1,
    "behind": 1,
    "errors": 1,
    "needs_action": 2,
    "stashed": 1,
    "unpushed": 1,
    "in_operation": 1,
    "conflicted": 1
  }
}
)json";
  EXPECT_EQ(Document({ok, failed}, CountSummary({ok, failed})), want);
}

// An empty result list must still be written as [], and a collection that is set but empty must
// stay distinct from one that is absent.
TEST(JSONReport, EmptyAndAbsentCollections) {
  EXPECT_EQ(Document({}, Summary{}),
            "{\n  \"version\": \"1.3.0\",\n  \"results\": [],\n  \"summary\": {\n"
            "    \"total\": 0,\n    \"dirty\": 0,\n    \"ahead\": 0,\n    \"behind\": 0,\n"
            "    \"errors\": 0,\n    \"needs_action\": 0,\n    \"stashed\": 0,\n"
            "    \"unpushed\": 0,\n    \"in_operation\": 0,\n    \"conflicted\": 0\n  }\n}\n");

  RepoStatus r;  // made without a map, as for a scanner that returned no record
  r.LocalBranches = std::vector<BranchInfo>{};
  r.IncomingCommits = std::vector<std::string>{"a<b", "c"};
  const std::string doc = Document({r}, Summary{1, 0, 0, 0, 0});
  // The leading newline and six spaces tie the match to a member of the record itself, at its own
  // depth.
  EXPECT_NE(doc.find("\n      \"local_branches\": [],\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\n      \"changed_files\": null,\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\n      \"incoming_commits\": [\n        \"a\\u003cb\",\n        \"c\"\n"
                     "      ],\n"),
            std::string::npos)
      << doc;
  // With both quotes in the pattern, neither "errors" in the summary nor "fetch_error" in the
  // record can match.
  EXPECT_EQ(doc.find("\"error\""), std::string::npos) << "a record without error has no member";
  EXPECT_EQ(doc.find(" \n"), std::string::npos) << "no trailing whitespace";
}

TEST(JSONString, Escapes) {
  struct Case {
    // A std::string, not a char pointer, because one input begins with a NUL byte and needs its
    // explicit length of 3.
    std::string in;
    std::string want;
  };
  // Bytes are replaced one by one, not per sequence: "\xe2\x82" before "x" gives two U+FFFD. The
  // literal "a\xff" is split from "b" because b is a hex digit and would be read as part of the
  // escape. DEL (0x7F) and "/" pass through unescaped.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<img src=x onerror=alert(1)>&", R"("\u003cimg src=x onerror=alert(1)\u003e\u0026")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"héllo ↑3 \U0001F600", "\"héllo ↑3 \U0001F600\""},
      // Each byte outside valid UTF-8 becomes one U+FFFD, written as itself.
      {"a\xff"
       "b",
       "\"a\uFFFDb\""},
      {"\xc3", "\"\uFFFD\""},  // truncated at the end
      {"\xe2\x82"
       "x",
       "\"\uFFFD\uFFFDx\""},                                 // truncated in the middle
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},                      // overlong '/'
      {"\xe0\x80\xaf", "\"\uFFFD\uFFFD\uFFFD\""},            // overlong, three bytes
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},            // a surrogate half
      {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},  // above U+10FFFF
      {"\x80", "\"\uFFFD\""},                                // lone continuation byte
      {"\xef\xbf\xbd", "\"\uFFFD\""},                        // U+FFFD itself stays
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.want) << "input: " << c.in;
}

// Decodes UTF-8 strictly; false on any malformed sequence.
bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 110xxxxx means 2, 1110xxxx 3, 11110xxx 4. A stray
    // continuation byte or 0xF8 and above gives 0 and is rejected.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Must come before the inner loop, which reads up to s[i + n - 1] without a check of its own.
    if (n == 0 || i + n > s.size()) return false;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For C3 A9: 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 is
      // 0xE9.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point that needs n bytes, indexed by n; entry 0 is filler. C0 AF decodes to
    // 0x2F, below 0x80, so it is refused as overlong.
    const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

TEST(JSONString, RandomBytesGiveValidSafeText) {
  // The fixed seed makes each run draw the same inputs, so a reported round number can be
  // reproduced.
  std::mt19937 rng(42);
  // The literal spells 22 bytes; the length of 23 takes in its terminating NUL, so NUL is drawn as
  // well. Keep the count in step when editing the bytes, since a larger one would read past the
  // literal.
  const std::string alphabet =
      std::string("ab\"\\<>&\n\t\x01\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\xff\xc0", 23);
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    const int len = static_cast<int>(rng() % 24);
    // Odd rounds draw from the alphabet, where special characters and pieces of multi-byte
    // sequences meet often; even rounds draw from all 256 byte values.
    for (int i = 0; i < len; ++i) {
      in += round % 2 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() & 0xFF);
    }
    const std::string out = Encode(in);
    ASSERT_TRUE(ValidUTF8(out)) << round;
    // Stops the test before front() and back() could be called on an empty string. Even empty
    // input must yield the two quotes.
    ASSERT_GE(out.size(), 2u);
    ASSERT_EQ(out.front(), '"');
    ASSERT_EQ(out.back(), '"');
    for (size_t i = 1; i + 1 < out.size(); ++i) {
      // Unsigned, because bytes from 0x80 up could be negative as plain char and would then fail
      // the 0x20 check.
      const auto c = static_cast<unsigned char>(out[i]);
      ASSERT_GE(c, 0x20) << round;
      ASSERT_TRUE(c != '<' && c != '>' && c != '&') << round;
      if (c == '\\') {
        ++i;  // the escaped character
      } else {
        ASSERT_NE(c, '"') << "unescaped quote in round " << round;
      }
    }
    ASSERT_EQ(out.find("\u2028"), std::string::npos);
  }
}

TEST(RFC3339, Table) {
  struct Case {
    const char* what;
    TimePoint t;
    const char* want;
  };
  const int64_t year10000 = 253402300800;  // 10000-01-01T00:00:00Z
  const int64_t year0 = -62167219200;      // 0000-01-01T00:00:00Z
  // Argument order differs between the two forms: At takes seconds, offset, nanoseconds, while the
  // braces hold nanoseconds second. A last member of false selects the zero form whatever the rest
  // holds. Offsets print as hours and minutes, so 86399 s shifts the clock by 23:59:59 but shows
  // as +23:59; from a full day on, either way, the time is shown in UTC. In the two extreme rows
  // seconds plus offset doesn't fit in int64_t, so a plain sum would overflow.
  const Case cases[] = {
      {"zero value", TimePoint{}, "0001-01-01T00:00:00Z"},
      {"zero value keeps its form whatever it holds", TimePoint{5, 7, 3600, false},
       "0001-01-01T00:00:00Z"},
      {"the epoch, set", TimePoint::At(0), "1970-01-01T00:00:00Z"},
      {"UTC", TimePoint::At(kJan2), "2024-01-02T03:04:05Z"},
      {"east offset", TimePoint::At(kJan2, 7200), "2024-01-02T05:04:05+02:00"},
      {"west offset over midnight", TimePoint::At(kJan2, -(5 * 3600 + 30 * 60)),
       "2024-01-01T21:34:05-05:30"},
      {"fraction trimmed", TimePoint::At(kJan2, 0, 120'000'000), "2024-01-02T03:04:05.12Z"},
      {"nanosecond", TimePoint::At(kJan2, 0, 1), "2024-01-02T03:04:05.000000001Z"},
      {"all nine digits", TimePoint::At(kJan2, 3600, 999'999'999),
       "2024-01-02T04:04:05.999999999+01:00"},
      {"negative nanoseconds borrow a second", TimePoint{kJan2, -1, 0, true},
       "2024-01-02T03:04:04.999999999Z"},
      {"nanoseconds beyond a second carry", TimePoint{kJan2, 1'500'000'000, 0, true},
       "2024-01-02T03:04:06.5Z"},
      {"before the epoch", TimePoint::At(-1), "1969-12-31T23:59:59Z"},
      {"leap day", TimePoint::At(951782400), "2000-02-29T00:00:00Z"},
      {"largest offset", TimePoint::At(kJan2, 86399), "2024-01-03T03:04:04+23:59"},
      {"smallest offset", TimePoint::At(kJan2, -86399), "2024-01-01T03:04:06-23:59"},
      {"offset of a day is shown in UTC", TimePoint::At(kJan2, 86400), "2024-01-02T03:04:05Z"},
      {"offset below minus a day is shown in UTC", TimePoint::At(kJan2, -100000, 5),
       "2024-01-02T03:04:05.000000005Z"},
      {"year 0", TimePoint::At(year0), "0000-01-01T00:00:00Z"},
      {"last second of 9999", TimePoint::At(year10000 - 1), "9999-12-31T23:59:59Z"},
      {"year 10000", TimePoint::At(year10000), "10000-01-01T00:00:00Z"},
      {"offset pushes into 10000", TimePoint::At(year10000 - 1, 3600),
       "10000-01-01T00:59:59+01:00"},
      {"year -1", TimePoint::At(year0 - 1), "-0001-12-31T23:59:59Z"},
      {"offset pulls before year 0", TimePoint::At(year0, -60), "-0001-12-31T23:59:00-00:01"},
      {"far future", TimePoint::At(INT64_MAX, 3600, 999'999'999),
       "292277026596-12-04T16:30:07.999999999+01:00"},
      {"far past", TimePoint::At(INT64_MIN, -3600), "-292277022657-01-27T07:29:52-01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatRFC3339(c.t), c.want) << c.what;
}

TEST(JSONReport, OddTimesNeverBlankTheDocument) {
  RepoStatus r;
  r.Name = "odd";
  // One day into year 10000, with an offset of 25 hours. That is beyond a day, so UTC is expected:
  // 10000-01-02T00:00:00Z with no shift.
  r.LastCommitAt = TimePoint::At(253402300800 + 86400, 90000);
  // Year -1 has 365 days, so going back that many from the start of year 0 lands on its January 1.
  r.LastFetchAt = TimePoint::At(-62167219200 - 86400 * 365);
  const std::string doc = Document({r}, Summary{1, 1, 0, 0, 0});
  EXPECT_NE(doc.find("\"last_commit_at\": \"10000-01-02T00:00:00Z\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"last_fetch_at\": \"-0001-01-01T00:00:00Z\""), std::string::npos) << doc;
  // The summary follows the results, so finding it shows that output went on after the odd times.
  EXPECT_NE(doc.find("\"summary\""), std::string::npos);
}

}  // namespace
}  // namespace korvane::render
