/*
 * Builds the whole terminal table as one string, in two passes over the rows. The first pass in
 * TUI makes each status cell, drops the rows that compact mode hides and finds the column widths;
 * the second writes the rows, each followed by its detail block when details are on, and the
 * summary comes last. Widths must be known before the first line is written, which is why the
 * finished cells are kept in rowInfo. Colour is applied through the palette, and names, paths and
 * messages go through TerminalSafe before it, so that the colour codes are not escaped with them.
 */
#include "render/tui.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "render/relative_time.h"
#include "styles/styles.h"
#include "util/termtext.h"
#include "util/utf8.h"

namespace korvane::render {

using report::RepoStatus;
using styles::Palette;
using styles::Style;

const Style& partStyle(partKind kind) {
  // Every kind is listed and there is no default: a new kind without a style does not build.
  switch (kind) {
    case partError:
    case partBehind:
    case partOperation:
    case partConflicts:
      return styles::ErrorStyle;
    case partDirty:
    case partStash:
    case partUnpushed:  // a branch that exists nowhere else is the work easiest to lose
      return styles::DirtyStyle;
    case partAhead:
      return styles::AheadStyle;
    case partClean:
      return styles::CleanStyle;
    case partStale:
    case partFetchFailed:
      return styles::MutedStyle;
    case partNoRemote:
      return styles::RemoteStyle;
  }
  return styles::MutedStyle;
}

namespace {

// Lives only during one TUI call: status points into the caller's records, which must not move
// meanwhile. statusStr is already escaped and coloured.
struct rowInfo {
  const RepoStatus* status;
  std::string statusStr;
  bool needsAction;
};

// Counts units, not bytes: "─" takes three bytes in UTF-8, so 80 of them make 240. A count of zero
// or less gives an empty string.
std::string repeat(std::string_view unit, int64_t count) {
  std::string out;
  for (int64_t i = 0; i < count; ++i) out.append(unit);
  return out;
}

// Where HEAD stands when it is not simply on a branch: the branch a rebase or bisect works on,
// and the commit a detached HEAD is at. Empty on a branch.
std::string headLine(const RepoStatus& r, const Palette& pal) {
  // A detached HEAD is recorded as the branch name "HEAD". In a rebase of main both parts appear,
  // as in "main (rebasing), detached at 1a2b3c4"; with only one of them there is no comma.
  const bool detached = r.CurrentBranch == "HEAD";
  if (r.OperationBranch.empty() && !detached) return "";
  std::string where;
  if (!r.OperationBranch.empty()) {
    where = pal.Render(styles::BranchStyle, util::TerminalSafe(BranchLabel(r)));
    if (detached) where += ", ";
  }
  if (detached) {
    where += "detached at " + pal.Render(styles::BranchStyle, r.LastCommitID.substr(0, 7));
  }
  return "  └─ HEAD: " + where + '\n';
}

// Meant for records that were read without error; TUI writes the block of a failed one itself.
// Each line appears only when it has something to say, but the closing rule is always written.
void writeDetails(std::string& out, const RepoStatus& r, const util::Clock& clock,
                  const Palette& pal) {
  if (!r.FetchError.empty()) {
    out += pal.Render(styles::MutedStyle,
                      "  └─ Fetch failed: " + util::TerminalSafe(util::ClipEnd(r.FetchError))) +
           '\n';
  }
  out += headLine(r, pal);
  // Told apart, a commit in the making (staged) and edits (modified counts every changed path,
  // as modified_count does).
  if (r.ModifiedCount > 0 || r.StagedCount > 0) {
    out += fmt::format("  └─ staged {}, modified {}, untracked {}, deleted {}\n", r.StagedCount,
                       r.ModifiedCount, r.UntrackedCount, r.DeletedCount);
  }
  if (r.StashCount > 0) {
    out += fmt::format("  └─ {}: {}\n", pal.Render(styles::DirtyStyle, "Stashes"), r.StashCount);
  }
  // An absent list and an empty one look the same here: no branch lines.
  if (r.LocalBranches) {
    for (const auto& b : *r.LocalBranches) {
      const std::string marker = b.IsHead ? pal.Render(styles::CleanStyle, "  *─") : "  ├─";
      std::string counts;
      if (b.Ahead > 0) counts += pal.Render(styles::AheadStyle, fmt::format(" ↑{}", b.Ahead));
      if (b.Behind > 0) counts += pal.Render(styles::ErrorStyle, fmt::format(" ↓{}", b.Behind));
      // The arrow is the same as for commits ahead of an upstream, so the note after it tells the
      // two apart.
      if (b.Unpushed > 0) {
        counts += pal.Render(styles::AheadStyle, fmt::format(" ↑{}", b.Unpushed)) +
                  pal.Render(styles::MutedStyle, " (on no remote)");
      }
      const std::string shown = util::TerminalSafe(b.Name);
      // The plain name goes along with the coloured one so that the padding to 25 can be measured
      // without the colour codes.
      const std::string name = util::PadRight(pal.Render(styles::BranchStyle, shown), shown, 25);
      const std::string age_text =
          fmt::format(" ({}){}", RelativeTime(b.LastCommitAt, clock), b.IsStale ? " [STALE]" : "");
      const Style& age_style = b.IsStale ? styles::ErrorStyle : styles::MutedStyle;
      out += marker + " Branch: " + name + counts + pal.Render(age_style, age_text) + '\n';
    }
  }
  out += pal.Render(styles::MutedStyle, repeat("─", 80)) + '\n';
}

// A zero is muted whatever style is passed, so that only counts above it stand out.
std::string counter(int64_t value, const Style& style, const Palette& pal) {
  if (value == 0) return pal.Render(styles::MutedStyle, "0");
  return pal.Render(style, std::to_string(value));
}

std::string hint(int64_t value, const Style& style, std::string_view text, const Palette& pal) {
  return value > 0 ? pal.Render(style, text) : "";
}

// The counts come from the summary and not from the rows, so hiding rows in compact mode does not
// change them; kept is the number of rows shown and is printed in that mode alone.
void writeSummary(std::string& out, const report::Summary& s, bool compact, size_t kept,
                  const Palette& pal) {
  out += '\n' + pal.Render(styles::MutedStyle, repeat("─", 40)) + '\n';
  out += pal.Render(styles::HeaderStyle, "SUMMARY:") + '\n';
  out += fmt::format("  Total Projects: {}\n", s.Total);
  if (compact) {
    out += pal.Render(styles::MutedStyle,
                      fmt::format("  (Compact Mode: showing {} repos needing action)", kept)) +
           '\n';
  }
  out += fmt::format("  Dirty:         [ {} ] {}\n", counter(s.Dirty, styles::DirtyStyle, pal),
                     hint(s.Dirty, styles::DirtyStyle, "(Action required!)", pal));
  out += fmt::format("  Ahead:         [ {} ] {}\n", counter(s.Ahead, styles::AheadStyle, pal),
                     hint(s.Ahead, styles::AheadStyle, "(Need to push)", pal));
  out += fmt::format("  Behind:        [ {} ] {}\n", counter(s.Behind, styles::ErrorStyle, pal),
                     hint(s.Behind, styles::ErrorStyle, "(Need to pull)", pal));
  out += fmt::format("  Errors:        [ {} ]\n", counter(s.Errors, styles::ErrorStyle, pal));
  out += pal.Render(styles::MutedStyle, repeat("─", 40)) + '\n';
  const std::string attention = AttentionLine(s);
  out += (s.NeedsAction > 0 ? pal.Render(styles::DirtyStyle, attention) : attention) + '\n';
}

}  // namespace

// Each fragment is coloured on its own and the spaces between them stay plain. The flag is the
// verdict of statusParts, which TUI uses to filter rows in compact mode.
std::pair<std::string, bool> statusCell(const RepoStatus& record, const Palette& palette) {
  auto [parts, needs_action] = statusParts(record);
  std::string cell;
  for (const statusPart& part : parts) {
    if (!cell.empty()) cell += ' ';
    cell += palette.Render(partStyle(part.kind), util::TerminalSafe(part.text));
  }
  return {std::move(cell), needs_action};
}

std::string TUI(const ReportInput& report) {
  const config::Settings& settings = report.settings;
  const Palette& pal = report.palette;
  std::vector<rowInfo> rows;
  // Names and branches are measured in bytes, which is never less than the cells they take
  // (a tab aside); the coloured status is measured in cells.
  size_t name_width = 4;
  // The starting widths are no smaller than the headings NAME, BRANCH and STATUS, so the headings
  // fit even when there are no rows.
  size_t branch_width = 7;
  int status_width = 6;
  for (const RepoStatus& r : report.records) {
    auto [cell, needs_action] = statusCell(r, pal);
    // Skipped before anything is measured, so that a hidden row cannot widen a column.
    if (settings.CompactMode && !needs_action) continue;
    name_width = std::max(name_width, util::TerminalSafe(r.Name).size());
    if (r.ErrorMsg.empty()) {
      branch_width = std::max(branch_width, util::TerminalSafe(BranchLabel(r)).size());
    }
    // Has to come before the push below, which moves the cell away.
    status_width = std::max(status_width, styles::DisplayWidth(cell));
    rows.push_back({&r, std::move(cell), needs_action});
  }

  using styles::HeaderStyle;
  // Two more than the widest entry keeps neighbouring columns apart: a longest name of 10 bytes
  // gives a width of 12.
  const Style name_col = styles::ColumnStyle.Width(static_cast<int>(name_width) + 2);
  const Style branch_col = styles::ColumnStyle.Width(static_cast<int>(branch_width) + 2);
  const Style status_col = styles::ColumnStyle.Width(status_width + 2);

  std::string out;
  out += pal.Render(name_col, pal.Render(HeaderStyle, "NAME")) +
         pal.Render(branch_col, pal.Render(HeaderStyle, "BRANCH")) +
         pal.Render(status_col, pal.Render(HeaderStyle, "STATUS")) +
         pal.Render(HeaderStyle, "PATH") + '\n';
  // With no rows this is 4 + 7 + 6 + 60 = 77. Paths are not measured, so a long one may run past
  // the rule.
  const auto rule = static_cast<int64_t>(name_width + branch_width) + status_width + 60;
  out += pal.Render(styles::MutedStyle, repeat("─", rule)) + '\n';

  for (const rowInfo& row : rows) {
    const RepoStatus& r = *row.status;
    const bool failed = !r.ErrorMsg.empty();
    // The prefix is compared with the path as recorded, so shortening comes before escaping; the
    // replacement text is then escaped too.
    const std::string path =
        util::TerminalSafe(ShortenPath(r.Path, settings.ReplacePathPrefix, settings.ReplaceWith));
    const std::string branch = failed ? "???" : util::TerminalSafe(BranchLabel(r));
    out += pal.Render(name_col, pal.Render(HeaderStyle, util::TerminalSafe(r.Name))) +
           pal.Render(branch_col, pal.Render(styles::BranchStyle, branch)) +
           pal.Render(status_col, row.statusStr) + pal.Render(styles::PathStyle, path) + '\n';
    if (report.details && failed) {
      // A failed row's detail block says why, in place of the branches it could not read.
      out += pal.Render(styles::MutedStyle, "  " + util::TerminalSafe(r.ErrorMsg)) + '\n';
      out += pal.Render(styles::MutedStyle, repeat("─", 80)) + '\n';
    } else if (report.details) {
      // The clock is dereferenced without a test, so the report must carry one.
      writeDetails(out, r, *report.clock, pal);
    }
  }

  if (settings.ShowSummary)
    writeSummary(out, report.summary, settings.CompactMode, rows.size(), pal);
  return out;
}

}  // namespace korvane::render
