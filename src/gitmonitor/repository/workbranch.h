#pragma once
// The branch that a rebase or a bisect is working on, read from the git directory the way
// git's own shell prompt names it while HEAD is detached.

#include <string>

namespace korvane::gitmonitor {

/// The branch being rebased (rebase-merge/head-name, else rebase-apply/head-name, without
/// "refs/heads/") or, when no rebase is recorded, the branch a bisect started from
/// (BISECT_START); empty when there is none, when the rebase or bisect began on a detached
/// HEAD, and for git am. `git_dir` ends in a separator, as git_repository_path gives it. Named
/// pipes and devices are never opened for reading; what cannot be read counts as absent.
std::string branchInOperation(const std::string& git_dir);

}  // namespace korvane::gitmonitor
