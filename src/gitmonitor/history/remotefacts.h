#pragma once
// The remote facts of a repository: the remote's URL, the current branch's upstream, its counts
// and the commits it brings, and whether any branch has updates to pull.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gitmonitor/history/remotes.h"
#include "gitmonitor/history/walker.h"
#include "gitmonitor/repository/context.h"
#include "report/records.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// What the repository knows of its remote and the current branch's upstream, without network.
struct RemoteFacts {
  std::string url;        ///< the remote's URL without credentials; empty when there is none
  std::string upstream;   ///< the upstream's shortest unambiguous name; empty when not tracking
  bool tracking = false;  ///< the current branch has an upstream that exists
  int64_t ahead = 0;      ///< the current branch's commits the upstream lacks
  int64_t behind = 0;     ///< the upstream's commits the current branch lacks
  bool diverged = false;  ///< both of the above
  std::optional<std::vector<std::string>> incoming;  ///< listed only when behind
  bool has_updates = false;                          ///< some local branch is behind its upstream
};

/// Reads the remote facts into `out`, from `remotes` (the repository's configuration) and the
/// local branches already described (`branches`: absent when they could not be listed); reads
/// commits through `commits`. A count or a list of incoming commits that cannot be made is the
/// error, and the facts read up to then stay in `out`.
Expected<void> readRemoteFacts(const ScanContext& context, CommitSource& commits,
                               const std::vector<Remote>& remotes,
                               const std::optional<std::vector<report::BranchInfo>>& branches,
                               RemoteFacts* out);

}  // namespace korvane::gitmonitor
