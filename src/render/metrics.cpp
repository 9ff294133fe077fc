/*
 * Turns the report's records into Prometheus gauges by walking a table, so that one more gauge per
 * repository is a table entry and not new output code. Metrics takes the table's gauges one at a
 * time, writes the family's header and asks the gauge's function for a value from each record; a
 * function that returns none leaves that record out. The gauges for the run as a whole follow,
 * built from the record count and the two scan times. Names and paths pass through
 * appendLabelValue, so they cannot break a line or end a label early.
 */
#include "render/metrics.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "report/records.h"
#include "util/utf8.h"

namespace korvane::render {

using report::RepoStatus;

namespace {

// A failed record keeps what was read before the failing step, but the verdict trusts none of
// it; neither do the gauges, so that a half-read count never looks like a real one.
bool trusted(const RepoStatus& r) { return r.ErrorMsg.empty(); }

// An empty result makes Metrics leave the sample out, which a reader can tell from a real 0.
std::optional<int64_t> whenTrusted(const RepoStatus& r, int64_t value) {
  if (!trusted(r)) return std::nullopt;
  return value;
}

// The operation without its step count ("REBASE" for "REBASE 3/7"), so that one rebase stays
// one series while it moves on.
std::string operationKind(const RepoStatus& r) {
  // Without a space find returns npos and substr keeps the whole text, so "MERGING" stays
  // "MERGING".
  return r.Operation.substr(0, r.Operation.find(' '));
}

// One gauge per repository: the value of its sample, or none when the repository has none.
struct RepositoryGauge {
  // The views must point to text that outlives the table, as string literals do.
  std::string_view name;
  std::string_view help;
  std::optional<int64_t> (*value)(const RepoStatus& r);
  /// A label besides name and path, with its value for the record; empty for none.
  std::string_view label = {};
  // Must be set whenever label is: Metrics calls it without a null test once label is not empty.
  std::string (*label_value)(const RepoStatus& r) = nullptr;
};

// The order here is the order of the families in the output. The functions capture nothing, so
// they convert to the plain pointers the struct holds. Only the first two give a value for a
// failed record; the others return none, through whenTrusted or a test of their own.
const RepositoryGauge kRepositoryGauges[] = {
    {"korvane_repository_needs_action",
     "Whether the repository needs action (1) or not (0): a failed inspection, an operation in "
     "progress, conflicts, changes, a branch ahead or behind, a stash or an unpushed branch.",
     [](const RepoStatus& r) -> std::optional<int64_t> { return report::NeedsAction(r) ? 1 : 0; }},
    {"korvane_repository_error", "Whether the repository could not be inspected (1) or could (0).",
     [](const RepoStatus& r) -> std::optional<int64_t> { return trusted(r) ? 0 : 1; }},
    {"korvane_repository_dirty_files",
     "Paths that differ from HEAD or the index, untracked ones included.",
     [](const RepoStatus& r) { return whenTrusted(r, r.ModifiedCount); }},
    {"korvane_repository_conflicts", "Conflicted (unmerged) paths in the index.",
     [](const RepoStatus& r) { return whenTrusted(r, r.ConflictCount); }},
    {"korvane_repository_ahead_commits",
     "Commits on local branches that their upstreams lack, over all local branches.",
     [](const RepoStatus& r) { return whenTrusted(r, report::SumBranches(r).ahead); }},
    {"korvane_repository_behind_commits",
     "Commits on upstreams that their local branches lack, over all local branches.",
     [](const RepoStatus& r) { return whenTrusted(r, report::SumBranches(r).behind); }},
    {"korvane_repository_stashes", "Stash entries.",
     [](const RepoStatus& r) { return whenTrusted(r, r.StashCount); }},
    {"korvane_repository_unpushed_branches", "Local branches with commits that no remote has.",
     [](const RepoStatus& r) { return whenTrusted(r, r.UnpushedBranches); }},
    {"korvane_repository_operation",
     "An operation left half-done in the working tree (1), named by the operation label; no "
     "sample when there is none.",
     [](const RepoStatus& r) -> std::optional<int64_t> {
       if (!trusted(r) || r.Operation.empty()) return std::nullopt;
       return 1;
     },
     "operation", operationKind},
    {"korvane_repository_last_commit_timestamp_seconds",
     "Author time of HEAD's commit, in seconds since the epoch; no sample before the first "
     "commit.",
     [](const RepoStatus& r) -> std::optional<int64_t> {
       if (!trusted(r) || r.LastCommitAt.IsZero()) return std::nullopt;
       return r.LastCommitAt.seconds;
     }},
};

// The help text goes out as it stands, so it must hold no line feed and no backslash, which the
// format would want escaped.
void appendHeader(std::string& out, std::string_view name, std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

// Seconds and nanoseconds as a decimal number of seconds, without trailing zeros.
std::string decimalSeconds(int64_t seconds, int64_t nanos) {
  // The nanoseconds must lie between 0 and 999999999; padding them to nine digits makes 5 of them
  // ".000000005" and not ".5".
  std::string text = fmt::format("{}.{:09}", seconds, nanos);
  // The point stops the search, so zeros before it stay: "10.500000000" becomes "10.5", while
  // "10.000000000" becomes "10." here and "10" once the point is dropped.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

void appendLabelValue(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\' || c == '"') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Tested before the control characters below, which would otherwise turn a line feed into
    // U+FFFD.
    if (c == '\n') {
      out += "\\n";
      ++i;
      continue;
    }
    size_t len = 1;
    // An ASCII byte is its own code point and leaves len at 1; from 0x80 up the decoder sets len,
    // so that a character of several bytes is copied and skipped as one.
    const int32_t cp = c < 0x80 ? c : util::DecodeRune(text, i, len);
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) {
      out += "\xEF\xBF\xBD";  // U+FFFD: an invalid byte or a control the format cannot escape
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  out += '"';
}

std::string Metrics(const ReportInput& report) {
  std::string out;
  out.reserve(1024 + report.records.size() * 1400);
  // The iterator refers to the string itself and not to a position in it, so it stays valid while
  // other lines append with += and the buffer grows.
  auto it = std::back_inserter(out);
  // Gauges outside, records inside: the format wants the samples of one family together under its
  // header.
  for (const RepositoryGauge& gauge : kRepositoryGauges) {
    appendHeader(out, gauge.name, gauge.help);
    for (const RepoStatus& r : report.records) {
      const std::optional<int64_t> value = gauge.value(r);
      if (!value) continue;
      out += gauge.name;
      out += "{name=";
      appendLabelValue(out, r.Name);
      out += ",path=";
      appendLabelValue(out, r.Path);
      if (!gauge.label.empty()) {
        out += ',';
        out += gauge.label;
        out += '=';
        appendLabelValue(out, gauge.label_value(r));
      }
      fmt::format_to(it, "}} {}\n", *value);
    }
  }

  appendHeader(out, "korvane_repositories", "Repositories in the report.");
  fmt::format_to(it, "korvane_repositories {}\n", report.records.size());
  const util::TimePoint& start = report.scan_started;
  const util::TimePoint& end = report.scan_finished;
  appendHeader(out, "korvane_scan_duration_seconds",
               "Time the inspection of all repositories took, in seconds.");
  // A time that was not measured is zero, and a difference with it would mean nothing; the header
  // then stands without a sample.
  if (!start.IsZero() && !end.IsZero()) {
    // The difference of the nanos may be negative, and the sum evens it out: from 10.9 s to 12.1 s
    // is 2000000000 - 800000000 = 1200000000, written as 1.2.
    int64_t nanos = (end.seconds - start.seconds) * 1'000'000'000 + (end.nanos - start.nanos);
    if (nanos < 0) nanos = 0;  // a clock set back during the scan
    fmt::format_to(it, "korvane_scan_duration_seconds {}\n",
                   decimalSeconds(nanos / 1'000'000'000, nanos % 1'000'000'000));
  }
  appendHeader(out, "korvane_last_run_timestamp_seconds",
               "When the inspection of all repositories ended, in seconds since the epoch.");
  if (!end.IsZero()) {
    fmt::format_to(it, "korvane_last_run_timestamp_seconds {}\n",
                   decimalSeconds(end.seconds, end.nanos));
  }
  return out;
}

}  // namespace korvane::render
