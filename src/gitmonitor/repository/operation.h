#pragma once
// The operation a working tree was left in the middle of (a merge, a rebase, a cherry-pick...),
// read from its git directory the way git's own shell prompt reads it.

#include <string>

#include "gitmonitor/formats/preflight.h"

namespace korvane::gitmonitor {

/// The operation in progress recorded in the git directory `git_dir` (ending in a separator,
/// as git_repository_path gives it), named as git's prompt names it: "REBASE 3/7" (with the step
/// and total when the rebase records them), "AM 1/2", "AM/REBASE", "MERGING",
/// "CHERRY-PICKING", "REVERTING" or "BISECTING"; empty when there is none. When several are
/// recorded the prompt's order decides. Lists the git directory once and reads only the first
/// bytes of the state files that hold a count or a command, whatever their size; named pipes
/// and devices are never read, and what cannot be read counts as absent. `listing`, when given,
/// is a listing of the git directory already made.
std::string operationInProgress(const std::string& git_dir, const DirListing* listing = nullptr);

}  // namespace korvane::gitmonitor
