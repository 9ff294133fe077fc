#include "render/status.h"

#include <fmt/format.h>

namespace korvane::render {

std::pair<std::vector<statusPart>, bool> statusParts(const report::RepoStatus& record) {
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
  const auto [ahead, behind, stale] = report::SumBranches(record);
  if (ahead > 0) parts.push_back({partAhead, fmt::format("↑{}", ahead)});
  if (behind > 0) parts.push_back({partBehind, fmt::format("↓{}", behind)});
  if (record.StashCount > 0)
    parts.push_back({partStash, fmt::format("{} stash", record.StashCount)});
  // Work on no remote is as much to do as commits ahead: not CLEAN.
  if (parts.empty() && record.UnpushedBranches == 0) parts.push_back({partClean, "CLEAN"});
  if (stale > 0) parts.push_back({partStale, fmt::format("{} stale", stale)});
  if (record.UnpushedBranches > 0) {
    parts.push_back({partUnpushed, fmt::format("{} unpushed", record.UnpushedBranches)});
  }
  if (!record.FetchError.empty()) parts.push_back({partFetchFailed, "fetch failed"});
  if (record.HasNoRemote) parts.push_back({partNoRemote, "(No Remote)"});
  return {std::move(parts), report::NeedsAction(record)};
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
  if (files->size() > 4) out += fmt::format(", +{}", files->size() - 4);
  out += ")";
  return out;
}

std::string ShortenPath(const std::string& path, const std::string& prefix,
                        const std::string& replacement) {
  if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0) {
    return replacement + path.substr(prefix.size());
  }
  return path;
}

}  // namespace korvane::render
