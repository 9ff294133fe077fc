#pragma once
// A repository's state as a short row of fragments such as "DIRTY (2.go)", "↑3" or "CLEAN".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/records.h"

namespace korvane::render {

enum partKind : int {
  partError = 0,
  partDirty = 1,
  partAhead = 2,
  partBehind = 3,
  partStash = 4,
  partClean = 5,
  partStale = 6,
  partNoRemote = 7,
  partFetchFailed = 8,
  partOperation = 9,   ///< an operation left half-done: "MERGING", "REBASE 3/7"
  partConflicts = 10,  ///< "2 conflicts": unmerged paths in the index
  partUnpushed = 11,   ///< "1 unpushed": branches with commits on no remote
};

struct statusPart {
  partKind kind;
  std::string text;
  friend bool operator==(const statusPart&, const statusPart&) = default;
};

/// The fragments of a record in display order, and whether the repository needs action
/// (failed, in the middle of an operation, dirty, ahead, behind, stashed or with unpushed
/// branches; stale branches, a failed fetch and a missing remote do not count). The operation
/// comes first and the conflicts follow DIRTY; "CLEAN" stands only when nothing needs action;
/// the unpushed branches follow the stale ones.
std::pair<std::vector<statusPart>, bool> statusParts(const report::RepoStatus& record);

/// The branch a row shows: during a rebase or a bisect the branch being worked on, marked
/// "main (rebasing)" or "main (bisecting)"; otherwise the current branch as recorded ("HEAD"
/// when detached).
std::string BranchLabel(const report::RepoStatus& record);

/// "3 of 17 repositories need attention — 2 dirty, 1 unpushed": how many repositories need
/// action, of how many, and the number for each reason that is not zero, in the reasons' order.
std::string AttentionLine(const report::Summary& summary);

/// " (3.go, 1.md)": up to four extension keys in byte order with their counts, then "+N" for
/// the keys left over; empty for an absent or empty map.
std::string changedFilesSummary(const std::optional<std::map<std::string, int64_t>>& files);

/// The path with a leading `prefix` replaced by `replacement` (byte-wise; the prefix need not
/// end at a separator); unchanged when the prefix is empty or absent.
std::string ShortenPath(const std::string& path, const std::string& prefix,
                        const std::string& replacement);

}  // namespace korvane::render
