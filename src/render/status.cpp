/*
 * Puts a repository record into the short texts a report row shows, and a run's summary into one
 * sentence. statusParts collects the fragments in display order, with the file counts from
 * changedFilesSummary and the branch totals from report::SumBranches, and passes on the verdict of
 * report::NeedsAction. BranchLabel and ShortenPath supply the text of other columns, and
 * AttentionLine joins the phrases of reasonCount. The functions share no state and apply no colour
 * or escaping, which is left to the caller.
 */
#include "render/status.h"

#include <fmt/format.h>

namespace korvane::render {

std::pair<std::vector<statusPart>, bool> statusParts(const report::RepoStatus& record) {
  // A failed record ends here, because its other fields may be half-read: it shows ERROR alone,
  // even if changes were counted before the failure.
  if (!record.ErrorMsg.empty()) return {{{partError, "ERROR"}}, true};

  std::vector<statusPart> parts;
  if (!record.Operation.empty()) parts.push_back({partOperation, record.Operation});
  if (!record.IsClean) {
    parts.push_back({partDirty, "DIRTY" + changedFilesSummary(record.ChangedFiles)});
  }
  if (record.ConflictCount > 0) {
    parts.push_back(
        {partConflicts, fmt::format("{} {}", record.ConflictCount,
                                    record.ConflictCount == 1 ? "conflict" : "conflicts")});
  }
  // Bound by position, so these names must follow the order of the fields in the result.
  const auto [ahead, behind, stale] = report::SumBranches(record);
  if (ahead > 0) parts.push_back({partAhead, fmt::format("↑{}", ahead)});
  if (behind > 0) parts.push_back({partBehind, fmt::format("↓{}", behind)});
  if (record.StashCount > 0)
    parts.push_back({partStash, fmt::format("{} stash", record.StashCount)});
  // Work on no remote is as much to do as commits ahead: not CLEAN.
  if (parts.empty() && record.UnpushedBranches == 0) parts.push_back({partClean, "CLEAN"});
  // Fragments from here on come after the CLEAN test, so they can stand beside it: a repository
  // with nothing but two stale branches shows "CLEAN" and "2 stale". Added earlier, they would
  // suppress CLEAN.
  if (stale > 0) parts.push_back({partStale, fmt::format("{} stale", stale)});
  if (record.UnpushedBranches > 0) {
    parts.push_back({partUnpushed, fmt::format("{} unpushed", record.UnpushedBranches)});
  }
  if (!record.FetchError.empty()) parts.push_back({partFetchFailed, "fetch failed"});
  if (record.HasNoRemote) parts.push_back({partNoRemote, "(No Remote)"});
  // The verdict is computed from the record and not from the fragments, so a new fragment does not
  // change it.
  return {std::move(parts), report::NeedsAction(record)};
}

namespace {
// How the attention line counts the repositories of one reason: "2 dirty", "1 stashed".
std::string reasonCount(report::Reason reason, int64_t n) {
  switch (reason) {
    case report::Reason::kOperation:
      return fmt::format("{} {} in progress", n, n == 1 ? "operation" : "operations");
    case report::Reason::kConflicts:
      return fmt::format("{} conflicted", n);
    case report::Reason::kDirty:
      return fmt::format("{} dirty", n);
    case report::Reason::kAhead:
      return fmt::format("{} ahead", n);
    case report::Reason::kBehind:
      return fmt::format("{} behind", n);
    case report::Reason::kStash:
      return fmt::format("{} stashed", n);
    case report::Reason::kUnpushed:
      return fmt::format("{} unpushed", n);
    case report::Reason::kError:
      return fmt::format("{} {}", n, n == 1 ? "error" : "errors");
  }
  // Reached only by a value that is none of the listed reasons.
  return {};
}
}  // namespace

std::string BranchLabel(const report::RepoStatus& record) {
  if (record.OperationBranch.empty()) return record.CurrentBranch;
  // The branch comes from a rebase's state unless only a bisect is recorded; a merge stopped
  // while bisecting still works on the bisect's branch.
  const std::string_view operation = record.Operation;
  // Compared by prefix because a step count may follow, as in "REBASE 3/7". Any other operation,
  // or none, is labelled as a bisect.
  const bool rebasing = operation.starts_with("REBASE") || operation.starts_with("AM");
  return record.OperationBranch + (rebasing ? " (rebasing)" : " (bisecting)");
}

std::string AttentionLine(const report::Summary& summary) {
  std::string line = fmt::format("{} of {} {} {} attention", summary.NeedsAction, summary.Total,
                                 summary.Total == 1 ? "repository" : "repositories",
                                 summary.NeedsAction == 1 ? "needs" : "need");
  // The dash goes before the first reason and a comma before each later one; when every count is
  // zero the line ends at "attention".
  const char* separator = " — ";
  for (report::Reason reason : report::kReasons) {
    const int64_t n = report::CountFor(summary, reason);
    if (n == 0) continue;
    line += separator;
    line += reasonCount(reason, n);
    separator = ", ";
  }
  return line;
}

std::string changedFilesSummary(const std::optional<std::map<std::string, int64_t>>& files) {
  if (!files || files->empty()) return "";
  // std::map<std::string> already orders its keys byte-wise.
  std::string out = " (";
  size_t shown = 0;
  for (const auto& [key, count] : *files) {
    if (shown == 4) break;
    if (shown > 0) out += ", ";
    out += fmt::format("{}{}", count, key);
    ++shown;
  }
  // Counts the extensions left over, not their files: six keys show four and then ", +2".
  if (files->size() > 4) out += fmt::format(", +{}", files->size() - 4);
  out += ")";
  return out;
}

std::string ShortenPath(const std::string& path, const std::string& prefix,
                        const std::string& replacement) {
  // compare cuts the length to what the path holds, so a path shorter than the prefix simply does
  // not match. With prefix "/src" and replacement "~", "/src/app" becomes "~/app".
  if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0) {
    return replacement + path.substr(prefix.size());
  }
  return path;
}

}  // namespace korvane::render
