#pragma once
// The commits an upstream has and the current branch lacks, as `git log HEAD..UPSTREAM` lists
// them.

#include <git2.h>

#include <cstddef>
#include <string>
#include <vector>

#include "gitmonitor/history/walker.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// The most incoming commits a record lists.
inline constexpr size_t kMaxIncoming = 20;

/// The commits reachable from `upstream` and not from `head`, newest first in the order of
/// `git log head..upstream`, each as its first seven hexadecimal digits and its subject line;
/// at most `limit`. Commits listed in the repository's shallow file have no parents.
Expected<std::vector<std::string>> incomingCommits(CommitSource& source, const git_oid& head,
                                                   const git_oid& upstream, size_t limit);

}  // namespace korvane::gitmonitor
