#include "render/tui.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "styles/styles.h"
#include "util/relative_time.h"

namespace korvane::render {

using report::RepoStatus;
using styles::Style;

const std::map<partKind, Style> partStyles = {
    {partError, styles::ErrorStyle},  {partDirty, styles::DirtyStyle},
    {partAhead, styles::AheadStyle},  {partBehind, styles::ErrorStyle},
    {partStash, styles::DirtyStyle},  {partClean, styles::CleanStyle},
    {partStale, styles::MutedStyle},  {partNoRemote, styles::RemoteStyle},
};

namespace {

struct rowInfo {
  const RepoStatus* status;
  std::string statusStr;
  bool needsAction;
};

std::string repeat(std::string_view unit, int64_t count) {
  std::string out;
  for (int64_t i = 0; i < count; ++i) out.append(unit);
  return out;
}

// Left-justifies `styled` to `width` characters, counting the characters of `plain` (the same
// text without its colour sequences).
std::string padRight(const std::string& styled, std::string_view plain, size_t width) {
  size_t chars = 0;
  for (unsigned char c : plain) {
    if ((c & 0xc0) != 0x80) ++chars;  // count every byte that does not continue a character
  }
  if (chars >= width) return styled;
  return styled + std::string(width - chars, ' ');
}

void writeDetails(std::ostream& out, const RepoStatus& r, const util::Clock& clock) {
  if (r.StashCount > 0) {
    out << fmt::format("  └─ {}: {}\n", styles::DirtyStyle.Render("Stashes"), r.StashCount);
  }
  if (r.LocalBranches) {
    for (const auto& b : *r.LocalBranches) {
      const std::string marker = b.IsHead ? styles::CleanStyle.Render("  *─") : "  ├─";
      std::string counts;
      if (b.Ahead > 0) counts += styles::AheadStyle.Render(fmt::format(" ↑{}", b.Ahead));
      if (b.Behind > 0) counts += styles::ErrorStyle.Render(fmt::format(" ↓{}", b.Behind));
      const std::string name = padRight(styles::BranchStyle.Render(b.Name), b.Name, 25);
      const std::string age_text = fmt::format(" ({}){}", util::RelativeTime(b.LastCommitAt, clock),
                                               b.IsStale ? " [STALE]" : "");
      const Style& age_style = b.IsStale ? styles::ErrorStyle : styles::MutedStyle;
      out << marker << " Branch: " << name << counts << age_style.Render(age_text) << '\n';
    }
  }
  out << styles::MutedStyle.Render(repeat("─", 80)) << '\n';
}

std::string counter(int64_t value, const Style& style) {
  if (value == 0) return styles::MutedStyle.Render("0");
  return style.Render(std::to_string(value));
}

std::string hint(int64_t value, const Style& style, std::string_view text) {
  return value > 0 ? style.Render(text) : "";
}

void writeSummary(std::ostream& out, const report::Summary& s, bool compact, size_t kept) {
  out << '\n' << styles::MutedStyle.Render(repeat("─", 40)) << '\n';
  out << styles::HeaderStyle.Render("SUMMARY:") << '\n';
  out << fmt::format("  Total Projects: {}\n", s.Total);
  if (compact) {
    out << styles::MutedStyle.Render(
               fmt::format("  (Compact Mode: showing {} repos needing action)", kept))
        << '\n';
  }
  out << fmt::format("  Dirty:         [ {} ] {}\n", counter(s.Dirty, styles::DirtyStyle),
                     hint(s.Dirty, styles::DirtyStyle, "(Action required!)"));
  out << fmt::format("  Ahead:         [ {} ] {}\n", counter(s.Ahead, styles::AheadStyle),
                     hint(s.Ahead, styles::AheadStyle, "(Need to push)"));
  out << fmt::format("  Behind:        [ {} ] {}\n", counter(s.Behind, styles::ErrorStyle),
                     hint(s.Behind, styles::ErrorStyle, "(Need to pull)"));
  out << fmt::format("  Errors:        [ {} ]\n", counter(s.Errors, styles::ErrorStyle));
  out << styles::MutedStyle.Render(repeat("─", 40)) << '\n';
}

}  // namespace

std::pair<std::string, bool> statusCell(const RepoStatus& record) {
  auto [parts, needs_action] = statusParts(record);
  std::string cell;
  for (const statusPart& part : parts) {
    if (!cell.empty()) cell += ' ';
    cell += partStyles.at(part.kind).Render(part.text);
  }
  return {std::move(cell), needs_action};
}

void TUI(std::ostream& out, const std::vector<RepoStatus>& records, const report::Summary& summary,
         const config::Config& config, bool details, const util::Clock& clock) {
  const config::Settings& settings = config.settings;
  std::vector<rowInfo> rows;
  // Names and branches are measured in bytes, which is never less than the cells they take
  // (a tab aside); the coloured status is measured in cells.
  size_t name_width = 4;
  size_t branch_width = 7;
  int status_width = 6;
  for (const RepoStatus& r : records) {
    auto [cell, needs_action] = statusCell(r);
    if (settings.CompactMode && !needs_action) continue;
    name_width = std::max(name_width, r.Name.size());
    if (r.ErrorMsg.empty()) branch_width = std::max(branch_width, r.CurrentBranch.size());
    status_width = std::max(status_width, styles::DisplayWidth(cell));
    rows.push_back({&r, std::move(cell), needs_action});
  }

  using styles::HeaderStyle;
  styles::NameColumnStyle = styles::NameColumnStyle.Width(static_cast<int>(name_width) + 2);
  styles::BranchColumnStyle = styles::BranchColumnStyle.Width(static_cast<int>(branch_width) + 2);
  styles::StatusColumnStyle = styles::StatusColumnStyle.Width(status_width + 2);
  const Style& name_col = styles::NameColumnStyle;
  const Style& branch_col = styles::BranchColumnStyle;
  const Style& status_col = styles::StatusColumnStyle;

  out << name_col.Render(HeaderStyle.Render("NAME")) << branch_col.Render(HeaderStyle.Render("BRANCH"))
      << status_col.Render(HeaderStyle.Render("STATUS")) << HeaderStyle.Render("PATH") << '\n';
  const auto rule = static_cast<int64_t>(name_width + branch_width) + status_width + 60;
  out << styles::MutedStyle.Render(repeat("─", rule)) << '\n';

  for (const rowInfo& row : rows) {
    const RepoStatus& r = *row.status;
    const bool failed = !r.ErrorMsg.empty();
    const std::string path =
        ShortenPath(r.Path, settings.ReplacePathPrefix, settings.ReplaceWith);
    out << name_col.Render(HeaderStyle.Render(r.Name))
        << branch_col.Render(styles::BranchStyle.Render(failed ? "???" : r.CurrentBranch))
        << status_col.Render(row.statusStr) << styles::PathStyle.Render(path) << '\n';
    if (details && !failed) writeDetails(out, r, clock);
  }

  if (settings.ShowSummary) writeSummary(out, summary, settings.CompactMode, rows.size());
}

}  // namespace korvane::render
