#pragma once
// The steps of an inspection that its tests, and the comparison with git, call directly.

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/status/pathstatus.h"
#include "report/records.h"

namespace korvane::gitmonitor {

class RefSnapshot;

/// The number of stash entries, as `git stash list` lists them; `refs`, when given, tells a
/// repository without a stash at once.
int64_t countStashes(git_repository* repo, const RefSnapshot* refs = nullptr);

/// The key under which a changed path is counted: its extension with the dot (".md", ".gz",
/// ".gitignore"), or "(no ext)" when its last element has no dot.
std::string extensionKey(std::string_view path);

/// Fills IsClean, the three counts and ChangedFiles from a working-tree status.
void evaluateStatus(const std::vector<PathStatus>& status, report::RepoStatus& record);

}  // namespace korvane::gitmonitor
