#pragma once
// Repositories left with work that is easy to lose, made with the git CLI: operations stopped
// half-way (merges, rebases, am, cherry-picks, reverts, bisects), in the main working tree and
// in linked ones, and branches whose commits no remote has. The repository tests and the
// command-line tests share them.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace korvane::testing {

/// One repository state and what korvane reports for it.
struct WorkState {
  std::string name;       ///< a short name, usable as a directory and as a project name
  std::string operation;  ///< the operation in progress, as korvane names it; "" for none
  int64_t conflicts = 0;  ///< conflicted paths in the index
  /// The status cell of the table row, without colour. Commits carry git's fixed test date, so
  /// every branch but the current one, main and master is stale.
  std::string cell;
  /// Local branch name -> commits on no remote, for every branch that has any.
  std::map<std::string, int64_t> unpushed;
  /// Makes the state in `root` (a directory that does not exist yet) and returns the working
  /// tree to inspect: `root` itself, or a linked working tree made beside it.
  std::function<std::string(const Git& git, const std::string& root)> make;
};

/// Every operation in progress with and without conflicts, and in linked working trees.
std::vector<WorkState> OperationStates();

/// Branches with and without commits on a remote, with and without any remote.
std::vector<WorkState> UnpushedStates();

/// The operation that git's own prompt (__git_ps1 of git-sh-prompt) shows for the working
/// tree `dir`, such as "MERGING" or "REBASE 2/3"; "" for none; nullopt when the prompt script
/// is not installed.
std::optional<std::string> GitPromptOperation(const Git& git, const std::string& dir);

/// The commits `git rev-list BRANCH` lists in `dir` that `git rev-list --remotes` does not:
/// what `git rev-list --count BRANCH --not --remotes` means, counted exactly even where commit
/// dates go backwards.
int64_t GitUnpushed(const Git& git, const std::string& dir, const std::string& branch);

/// The number of distinct conflicted paths, as `git ls-files -u` lists them.
int64_t GitConflicts(const Git& git, const std::string& dir);

}  // namespace korvane::testing
