/*
 * Checks the metrics text that a report is turned into, first as one complete document and then
 * piece by piece: run times, the operation label and the escaping of label values. The full
 * comparison fixes the order of families and samples, while the smaller tests use Lines to pick
 * out the samples they care about. Label values are tested through appendLabelValue directly, with
 * chosen strings and then with random bytes read back by a small parser.
 */
#include "render/metrics.h"

#include <gtest/gtest.h>

#include <random>

#include "util/utf8.h"

namespace korvane::render {
namespace {

using report::BranchInfo;
using report::RepoStatus;
using util::TimePoint;

// Returns what appendLabelValue adds to an empty string, which includes the enclosing quotes.
std::string Label(std::string_view text) {
  std::string out;
  appendLabelValue(out, text);
  return out;
}

// 2024-01-02T03:04:05Z
constexpr int64_t kJan2 = 1704164645;

// The lines of `text` that start with `prefix`.
std::string Lines(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    // rfind with position 0 can match only at the start of the line. The "# HELP" and "# TYPE"
    // lines therefore drop out when the prefix is a metric name.
    if (line.rfind(prefix, 0) == 0) out += line + "\n";
    // Without the check for npos, end + 1 would wrap to 0 and the loop would start over forever.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(Metrics, WholeDocument) {
  RepoStatus busy;
  busy.Name = "api";
  busy.Path = "/src/api";
  busy.LastCommitAt = TimePoint::At(kJan2, 2 * 3600);
  // The ahead sample is the sum over the branches, 2 + 3 + 0 = 5, and the behind sample is 1 + 0 +
  // 0 = 1. The stale branch counts too, and the 4 that ends "wip" is not added to the ahead total.
  busy.LocalBranches =
      std::vector<BranchInfo>{{"main", true, 2, 1, TimePoint::At(kJan2), false},
                              {"old", false, 3, 0, TimePoint::At(kJan2), true},
                              {"wip", false, 0, 0, TimePoint::At(kJan2), false, 4}};
  busy.ModifiedCount = 5;
  busy.StashCount = 2;
  busy.Operation = "REBASE 3/7";
  busy.ConflictCount = 1;
  busy.UnpushedBranches = 1;

  // Has no branches and no commit time: the counts come out as 0, but the commit timestamp gets no
  // sample at all, since a 0 there would read as 1970.
  RepoStatus fresh;  // clean, before its first commit
  fresh.Name = "new";
  fresh.Path = "/src/new";
  fresh.IsClean = true;

  RepoStatus failed;  // counts read before the failure are not trusted
  failed.Name = "gone";
  failed.Path = "/src/gone";
  failed.ModifiedCount = 7;
  failed.Operation = "MERGING";
  failed.LastCommitAt = TimePoint::At(kJan2);
  // A failed record gives samples only for needs_action and error. Its 7 modified files, its
  // operation and its commit time stay out, yet it is still one of the 3 in korvane_repositories.
  failed.Fail(Error("failed to open repo: not found"));

  ReportInput report;
  report.records = {busy, fresh, failed};
  // The scan runs from 60.9 to 62.15 seconds after kJan2, so the duration of 1.25 needs a borrow
  // from the whole seconds. The one-hour offset must not change the timestamp, which is 1704164645
  // + 62.15.
  report.scan_started = TimePoint::At(kJan2 + 60, 3600, 900'000'000);
  report.scan_finished = TimePoint::At(kJan2 + 62, 3600, 150'000'000);

  // Samples are grouped by metric, with the records in input order inside each group. The
  // comparison is exact, so a changed help text, a moved family or a lost final line feed fails
  // here. The text starts right after the parenthesis because a line break there would be part of
  // the string.
  const std::string want =
      R"(# HELP korvane_repository_needs_action Whether the repository needs action (1) or not (0): a failed inspection, an operation in progress, conflicts, changes, a branch ahead or behind, a stash or an unpushed branch.
# TYPE korvane_repository_needs_action gauge
korvane_repository_needs_action{name="api",path="/src/api"} 1
korvane_repository_needs_action{name="new",path="/src/new"} 0
korvane_repository_needs_action{name="gone",path="/src/gone"} 1
# HELP korvane_repository_error Whether the repository could not be inspected (1) or could (0).
# TYPE korvane_repository_error gauge
korvane_repository_error{name="api",path="/src/api"} 0
korvane_repository_error{name="new",path="/src/new"} 0
korvane_repository_error{name="gone",path="/src/gone"} 1
# HELP korvane_repository_dirty_files Paths that differ from HEAD or the index, untracked ones included.
# TYPE korvane_repository_dirty_files gauge
korvane_repository_dirty_files{name="api",path="/src/api"} 5
korvane_repository_dirty_files{name="new",path="/src/new"} 0
# HELP korvane_repository_conflicts Conflicted (unmerged) paths in the index.
# TYPE korvane_repository_conflicts gauge
korvane_repository_conflicts{name="api",path="/src/api"} 1
korvane_repository_conflicts{name="new",path="/src/new"} 0
# HELP korvane_repository_ahead_commits Commits on local branches that their upstreams lack, over all local branches.
# TYPE korvane_repository_ahead_commits gauge
korvane_repository_ahead_commits{name="api",path="/src/api"} 5
korvane_repository_ahead_commits{name="new",path="/src/new"} 0
# HELP korvane_repository_behind_commits Commits on upstreams that their local branches lack, over all local branches.
# TYPE korvane_repository_behind_commits gauge
korvane_repository_behind_commits{name="api",path="/src/api"} 1
korvane_repository_behind_commits{name="new",path="/src/new"} 0
# HELP korvane_repository_stashes Stash entries.
# TYPE korvane_repository_stashes gauge
korvane_repository_stashes{name="api",path="/src/api"} 2
korvane_repository_stashes{name="new",path="/src/new"} 0
# HELP korvane_repository_unpushed_branches Local branches with commits that no remote has.
# TYPE korvane_repository_unpushed_branches gauge
korvane_repository_unpushed_branches{name="api",path="/src/api"} 1
korvane_repository_unpushed_branches{name="new",path="/src/new"} 0
# HELP korvane_repository_operation An operation left half-done in the working tree (1), named by the operation label; no sample when there is none.
# TYPE korvane_repository_operation gauge
korvane_repository_operation{name="api",path="/src/api",operation="REBASE"} 1
# HELP korvane_repository_last_commit_timestamp_seconds Author time of HEAD's commit, in seconds since the epoch; no sample before the first commit.
# TYPE korvane_repository_last_commit_timestamp_seconds gauge
korvane_repository_last_commit_timestamp_seconds{name="api",path="/src/api"} 1704164645
# HELP korvane_repositories Repositories in the report.
# TYPE korvane_repositories gauge
korvane_repositories 3
# HELP korvane_scan_duration_seconds Time the inspection of all repositories took, in seconds.
# TYPE korvane_scan_duration_seconds gauge
korvane_scan_duration_seconds 1.25
# HELP korvane_last_run_timestamp_seconds When the inspection of all repositories ended, in seconds since the epoch.
# TYPE korvane_last_run_timestamp_seconds gauge
korvane_last_run_timestamp_seconds 1704164707.15
)";
  EXPECT_EQ(Metrics(report), want);
}

TEST(Metrics, RunTimes) {
  struct Case {
    TimePoint started, finished;
    std::string duration, timestamp;  // the sample lines; "" for none
  };
  // The second case is two nanoseconds long, from .999999999 to .000000001 of the next second. Its
  // end time has 19 significant digits, more than a double can hold, so seconds and nanoseconds
  // must not be merged into one floating-point number.
  const Case cases[] = {
      {TimePoint::At(kJan2), TimePoint::At(kJan2 + 2), "korvane_scan_duration_seconds 2\n",
       "korvane_last_run_timestamp_seconds 1704164647\n"},
      {TimePoint::At(kJan2, 0, 999'999'999), TimePoint::At(kJan2 + 1, 0, 1),
       "korvane_scan_duration_seconds 0.000000002\n",
       "korvane_last_run_timestamp_seconds 1704164646.000000001\n"},
      // A clock set back during the scan gives no negative duration.
      {TimePoint::At(kJan2 + 5), TimePoint::At(kJan2), "korvane_scan_duration_seconds 0\n",
       "korvane_last_run_timestamp_seconds 1704164645\n"},
      // Not measured: the families are there without samples.
      {TimePoint{}, TimePoint{}, "", ""},
  };
  for (const Case& c : cases) {
    ReportInput report;
    report.scan_started = c.started;
    report.scan_finished = c.finished;
    const std::string text = Metrics(report);
    EXPECT_EQ(Lines(text, "korvane_scan_duration_seconds"), c.duration);
    EXPECT_EQ(Lines(text, "korvane_last_run_timestamp_seconds"), c.timestamp);
    // A report without records still gives its total, as 0.
    EXPECT_EQ(Lines(text, "korvane_repositories"), "korvane_repositories 0\n");
    EXPECT_NE(text.find("# TYPE korvane_scan_duration_seconds gauge\n"), std::string::npos);
  }
}

// The label is the text before the first space. "AM/REBASE" shows that a slash alone cuts nothing.
// With the step count left in, each step of a rebase would start a new time series.
TEST(Metrics, OperationLabelDropsTheStepCount) {
  const std::pair<std::string, std::string> cases[] = {
      {"MERGING", "MERGING"},
      {"REBASE 3/7", "REBASE"},
      {"AM 1/2", "AM"},
      {"AM/REBASE", "AM/REBASE"},
      {"REBASE-i 2/5", "REBASE-i"},
      {"CHERRY-PICKING", "CHERRY-PICKING"},
  };
  for (const auto& [operation, label] : cases) {
    RepoStatus r;
    r.Name = "a";
    r.Path = "/a";
    r.Operation = operation;
    ReportInput report;
    report.records = {r};
    EXPECT_EQ(
        Lines(Metrics(report), "korvane_repository_operation{"),
        "korvane_repository_operation{name=\"a\",path=\"/a\",operation=\"" + label + "\"} 1\n");
  }
}

TEST(MetricsLabel, Escapes) {
  // Backslash, quote and line feed are the three characters with an escape of their own. In the
  // raw strings \n is a backslash and an "n", while in the plain inputs it is a real line feed.
  // The NUL case passes its length, 5, because the string would otherwise end at the NUL. A C1
  // control is one character of two bytes and gives one U+FFFD, whereas two invalid bytes give
  // two.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"/src/api", R"("/src/api")"},
      {R"(C:\code\api)", R"("C:\\code\\api")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"two\nlines", R"("two\nlines")"},
      {"\\n is not a line feed", R"("\\n is not a line feed")"},
      // Controls the format has no escape for become U+FFFD, one each.
      {"tab\there", "\"tab\xEF\xBF\xBDhere\""},
      {"cr\r\x1b[2J\x7f", "\"cr\xEF\xBF\xBD\xEF\xBF\xBD[2J\xEF\xBF\xBD\""},
      {std::string("nul\0x", 5), "\"nul\xEF\xBF\xBDx\""},
      {"c1 \xc2\x85 \xc2\x9b", "\"c1 \xEF\xBF\xBD \xEF\xBF\xBD\""},
      // Each byte that is not valid UTF-8 becomes U+FFFD.
      {"bad \xff\xfe end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\""},
      {"cut \xe2\x80", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xc0\xaf", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      // Every other character stays as it is.
      {"caf\xc3\xa9 \xe2\x80\xae \xf0\x9f\x93\x81",
       "\"caf\xc3\xa9 \xe2\x80\xae \xf0\x9f\x93\x81\""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Label(text), want) << text;
}

TEST(MetricsLabel, RandomBytesGiveAValueTheFormatReads) {
  // The fixed seed and the plain remainder give the same strings on every platform, since the
  // standard defines the output of mt19937 but not that of its distributions. Lengths run from 0
  // to 23.
  std::mt19937 rng(20240102);
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 24, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 256);
    const std::string label = Label(text);
    // Guards the lines below: front and back need a character, and size() - 2 would wrap around on
    // a shorter label.
    ASSERT_GE(label.size(), 2u);
    ASSERT_EQ(label.front(), '"');
    ASSERT_EQ(label.back(), '"');
    const std::string inner = label.substr(1, label.size() - 2);
    for (size_t i = 0, len = 0; i < inner.size(); i += len) {
      const int32_t cp = util::DecodeRune(inner, i, len);
      // This also rules out a raw line feed, which would end the sample line in the middle of the
      // value.
      ASSERT_GE(cp, 0x20) << "byte " << i << " of " << ::testing::PrintToString(label);
      ASSERT_FALSE(cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) << ::testing::PrintToString(label);
      ASSERT_NE(cp, '"') << "an unescaped quote ends the value early";
      if (cp == '\\') {
        ASSERT_LT(i + 1, inner.size());
        const char next = inner[i + 1];
        ASSERT_TRUE(next == '\\' || next == '"' || next == 'n') << ::testing::PrintToString(label);
        // Steps over the escaped character too. Otherwise the quote in \" would be taken for an
        // unescaped one, and the second backslash of a pair for the start of a new escape.
        len = 2;
      }
    }
  }
}

}  // namespace
}  // namespace korvane::render
