/*
 * Writes the whole run as indented JSON by appending to one string. JSON() drives a JsonWriter
 * through nested open, key, element and close calls; writeRecord, writeBranch and writeSummary put
 * the members of their objects in a fixed order. The writer does not check how it is called: each
 * open needs its close, each key exactly one value after it, and each list value an element()
 * before it. Commas and indentation follow from that order of calls alone.
 */
#include "render/json.h"

#include <fmt/format.h>

#include <cstdint>

#include "util/utf8.h"

namespace korvane::render {

using report::BranchInfo;
using report::RepoStatus;
using report::Summary;

namespace {

// Builds the indented text. Each open object or list remembers whether it has a member yet,
// which decides the comma and whether the closing brace goes on a line of its own.
class JsonWriter {
 public:
  // Public because some values have no helper: null and the strings of a list are appended to it
  // directly, after key() or element().
  std::string text;

  // No newline is added here. It comes with the first member, so an empty container closes on the
  // same line, as [] or {}.
  void open(char brace) {
    text += brace;
    has_member_.push_back(false);
  }
  void close(char brace) {
    // Must be a real bool taken before pop_back: back() of a vector<bool> returns a proxy into the
    // vector, not a value.
    const bool any = has_member_.back();
    has_member_.pop_back();
    // The level is already popped, so the closing brace lines up with the line that opened it:
    // members at depth 1 have two spaces, their closing brace has none.
    if (any) newline();
    text += brace;
  }
  /// Starts the next element of a list.
  void element() {
    // Needs an open container, or has_member_ would be empty. The comma is written before each
    // element except the first, so no caller has to know which one is last.
    if (has_member_.back()) text += ',';
    has_member_.back() = true;
    newline();
  }
  /// Starts the next member of an object.
  void key(std::string_view name) {
    element();
    appendJSONString(text, name);
    text += ": ";
  }

  void string(std::string_view name, std::string_view value) {
    key(name);
    appendJSONString(text, value);
  }
  void integer(std::string_view name, int64_t value) {
    key(name);
    fmt::format_to(std::back_inserter(text), "{}", value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    text += value ? "true" : "false";
  }
  void time(std::string_view name, const util::TimePoint& value) {
    key(name);
    text += '"';
    // Appended without escaping: the result holds only digits, signs, colons, a point and the
    // letters T and Z.
    text += formatRFC3339(value);
    text += '"';
  }

 private:
  void newline() {
    text += '\n';
    text.append(2 * has_member_.size(), ' ');
  }

  std::vector<bool> has_member_;
};

void writeBranch(JsonWriter& w, const BranchInfo& b) {
  w.open('{');
  w.string("name", b.Name);
  w.boolean("is_head", b.IsHead);
  w.integer("ahead", b.Ahead);
  w.integer("behind", b.Behind);
  w.time("last_commit_at", b.LastCommitAt);
  w.boolean("is_stale", b.IsStale);
  w.integer("unpushed", b.Unpushed);
  w.close('}');
}

void writeRecord(JsonWriter& w, const RepoStatus& r) {
  w.open('{');
  w.string("name", r.Name);
  w.string("path", r.Path);
  w.string("current_branch", r.CurrentBranch);
  w.string("last_commit_id", r.LastCommitID);
  w.string("last_commit_msg", r.LastCommitMsg);
  w.time("last_commit_at", r.LastCommitAt);
  w.key("local_branches");
  // A list that is not set becomes null and one that is set but empty becomes [], so a reader can
  // tell them apart. incoming_commits follows the same rule, and changed_files does so with {}.
  if (r.LocalBranches) {
    w.open('[');
    for (const auto& b : *r.LocalBranches) {
      w.element();
      writeBranch(w, b);
    }
    w.close(']');
  } else {
    w.text += "null";
  }
  w.boolean("is_clean", r.IsClean);
  w.integer("modified_count", r.ModifiedCount);
  w.integer("untracked_count", r.UntrackedCount);
  w.integer("deleted_count", r.DeletedCount);
  w.integer("stash_count", r.StashCount);
  w.key("changed_files");
  if (r.ChangedFiles) {
    // std::map keeps its keys in byte order already.
    w.open('{');
    for (const auto& [ext, count] : *r.ChangedFiles) w.integer(ext, count);
    w.close('}');
  } else {
    w.text += "null";
  }
  w.string("remote_url", r.RemoteURL);
  w.string("remote_branch_name", r.RemoteBranchName);
  w.boolean("is_tracking", r.IsTracking);
  w.integer("ahead", r.Ahead);
  w.integer("behind", r.Behind);
  w.key("incoming_commits");
  if (r.IncomingCommits) {
    w.open('[');
    for (const auto& c : *r.IncomingCommits) {
      w.element();
      appendJSONString(w.text, c);
    }
    w.close(']');
  } else {
    w.text += "null";
  }
  w.boolean("is_diverged", r.IsDiverged);
  w.time("last_fetch_at", r.LastFetchAt);
  w.boolean("has_remote_updates", r.HasRemoteUpdates);
  w.boolean("in_merge_conflict", r.InMergeConflict);
  w.boolean("has_no_remote", r.HasNoRemote);
  w.string("main_language", r.MainLanguage);
  // The member is left out when there is no error, while fetch_error below is written even when
  // empty.
  if (!r.ErrorMsg.empty()) w.string("error", r.ErrorMsg);
  w.string("operation", r.Operation);
  w.integer("conflict_count", r.ConflictCount);
  w.integer("unpushed_branches", r.UnpushedBranches);
  // needs_action and reasons both come from this one verdict, worked out from the record while it
  // is being written.
  const report::Verdict verdict = report::Judge(r);
  w.boolean("needs_action", verdict.NeedsAction());
  w.key("reasons");
  w.open('[');
  for (report::Reason reason : verdict.Reasons()) {
    w.element();
    appendJSONString(w.text, report::ReasonWord(reason));
  }
  w.close(']');
  w.integer("staged_count", r.StagedCount);
  w.string("operation_branch", r.OperationBranch);
  // New members go above this line: fetch_error stays the record's last, as documented.
  w.string("fetch_error", r.FetchError);
  w.close('}');
}

void writeSummary(JsonWriter& w, const Summary& s) {
  w.open('{');
  w.integer("total", s.Total);
  w.integer("dirty", s.Dirty);
  w.integer("ahead", s.Ahead);
  w.integer("behind", s.Behind);
  w.integer("errors", s.Errors);
  w.integer("needs_action", s.NeedsAction);
  w.integer("stashed", s.Stashed);
  w.integer("unpushed", s.Unpushed);
  w.integer("in_operation", s.InOperation);
  w.integer("conflicted", s.Conflicted);
  w.close('}');
}

}  // namespace

// Bytes that need no escape are copied in stretches: i runs ahead while start stays at the first
// byte not yet copied. For a"b the quote is met at i = 1, so a is copied, the escaped quote
// follows, start becomes 2 and the last append adds b. A branch that writes a replacement must
// therefore first copy the pending stretch and then move start past what it replaced, or text is
// lost or doubled.
void appendJSONString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(text, start, i - start);
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    size_t len = 1;
    const int32_t cp = util::DecodeRune(text, i, len);
    // Moves on by one byte, not by len, so a valid character right after a bad byte is kept: the
    // byte 0xFF followed by b gives U+FFFD and b.
    if (cp < 0) {
      out.append(text, start, i - start);
      out += "\xEF\xBF\xBD";  // U+FFFD, one per byte that is not part of valid UTF-8
      start = ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      // Valid JSON, but line terminators for JavaScript that might embed the text.
      out.append(text, start, i - start);
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i += len;
    } else {
      // A valid character joins the pending stretch, so start stays where it is.
      i += len;
    }
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

std::string formatRFC3339(const util::TimePoint& t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  constexpr int64_t kDay = 86400;
  constexpr int64_t kBillion = 1'000'000'000;
  // An offset of a whole day or more has no hh:mm form; the instant is shown in UTC instead
  // of dropping the document.
  int64_t offset = t.offset_seconds;
  if (offset <= -kDay || offset >= kDay) offset = 0;
  int64_t nanos = t.nanos;
  // Brings nanos into 0..999999999 and carries the rest as whole seconds: -1 becomes 999999999
  // with a carry of -1, and 1500000000 becomes 500000000 with a carry of 1.
  const int64_t carry = util::FloorDiv(nanos, kBillion);
  nanos -= carry * kBillion;

  // Split off whole 400-year cycles (146097 days each) before adding the offset, so that no
  // instant, however far off, overflows on its way to the calendar.
  const int64_t days = util::FloorDiv(t.seconds, kDay);
  // The remainder takes the sign of t.seconds, so for a time before 1970 a day is added to match
  // the floored day number.
  int64_t second_of_day = t.seconds % kDay;
  if (second_of_day < 0) second_of_day += kDay;
  const int64_t within_day = second_of_day + offset + carry;
  // The calendar repeats exactly every 400 years, so only the year needs correcting afterwards.
  // For seconds = -1 in UTC, days is -1, second_of_day 86399, cycles -1 and cycle_day 146096.
  // ToCivil gets the last second of 2369, and taking off 400 years gives 1969-12-31T23:59:59. Its
  // offset argument is 0 because within_day already includes the offset.
  const int64_t cycles = util::FloorDiv(days, 146097);
  const int64_t cycle_day = days - cycles * 146097;
  util::CivilTime c = util::ToCivil(cycle_day * kDay + within_day, 0);
  c.year += cycles * 400;

  std::string out;
  out.reserve(40);
  auto it = std::back_inserter(out);
  if (c.year >= 0) {
    fmt::format_to(it, "{:04}", c.year);
  } else {
    // The sign is written separately because a width of 4 would count it: year -5 reads -0005, not
    // -005.
    fmt::format_to(it, "-{:04}", -c.year);
  }
  fmt::format_to(it, "-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, c.hour, c.minute, c.second);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09}", nanos);
    // nanos is not zero, so a digit other than 0 is always found. 500000000 ends up as .5 and 1000
    // as .000001.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    int64_t minutes = offset / 60;
    // The sign is written before it is removed, or both hours and minutes would come out negative.
    // An offset of -12600 seconds is -210 minutes and reads -03:30.
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    fmt::format_to(it, "{:02}:{:02}", minutes / 60, minutes % 60);
  }
  return out;
}

std::string JSON(const ReportInput& report) {
  JsonWriter w;
  w.open('{');
  w.string("version", report.version);
  w.key("results");
  w.open('[');
  for (const auto& r : report.records) {
    w.element();
    writeRecord(w, r);
  }
  w.close(']');
  w.key("summary");
  writeSummary(w, report.summary);
  w.close('}');
  w.text += '\n';
  // text is a member of w, so a return without the move would copy the whole document.
  return std::move(w.text);
}

}  // namespace korvane::render
