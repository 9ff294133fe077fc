#pragma once
// Local branches of an opened repository: their listing order, ahead/behind counts against
// the upstream and staleness.

#include <git2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/aheadbehind.h"
#include "gitmonitor/history/unpushed.h"
#include "gitmonitor/repository/context.h"
#include "report/records.h"
#include "util/error.h"
#include "util/timepoint.h"

namespace korvane::gitmonitor {

/// A branch is stale when its tip is older than this (and it is neither current nor main/master).
inline constexpr double kStaleHours = 720;

/// The full names of the references below `prefix` ("refs/heads/", "refs/remotes/"): first the
/// loose ones in a depth-first walk of the directory in byte order of names, then those only in
/// packed-refs, in that file's order. Fails as a whole when any part cannot be read; a named
/// pipe among the loose references is an error, never read.
/// `refs`, when given, answers from what the inspection has read already.
Expected<std::vector<std::string>> listReferenceNames(git_repository* repo,
                                                      const std::string& prefix,
                                                      const RefSnapshot* refs = nullptr);

/// Every reference below refs/heads/, looked up, in the order of listReferenceNames.
/// With `refs`, a branch only in packed-refs is made from it, and the branch `head` (HEAD
/// resolved, when given) is that reference again: neither is read a second time.
Expected<std::vector<ReferencePtr>> listLocalBranches(git_repository* repo,
                                                      const RefSnapshot* refs = nullptr,
                                                      const git_reference* head = nullptr);

struct AheadBehind {
  int64_t ahead = 0;
  int64_t behind = 0;
  bool upstream = false;  ///< the branch has an upstream that resolves
};

/// Whether the branch has an upstream (see upstreamOf) that resolves; its commit id in `out`.
/// `refs`, when given, resolves the upstream's name.
bool upstreamTip(git_repository* repo, const ConfigTable* config, const git_reference* branch,
                 git_oid* out, const RefSnapshot* refs = nullptr);

/// Commits on `branch` and not on its upstream (ahead) and the reverse (behind). The upstream
/// is refs/remotes/<remote>/<merge without refs/heads/> from the branch's section of the
/// repository `config`, or the reference `merge` itself when the remote is "."; without a
/// usable upstream (no section, or a remote-tracking reference that does not exist) both are 0.
/// A count that fails (a commit missing or damaged, a shallow file that cannot be read) is the
/// error "failed to count commits of <branch>: <cause>". Reads no commit beyond what the count
/// needs; `counter` belongs to `repo`.
Expected<AheadBehind> getAheadBehindForBranch(AheadBehindCounter& counter, git_repository* repo,
                                              const ConfigTable* config,
                                              const git_reference* branch,
                                              const RefSnapshot* refs = nullptr);

/// One record per branch of `refs`, in their order, for listLocalBranches' result. Uses the
/// repository's own configuration, HEAD and its commit from `context`. With `unpushed` (a
/// repository that has a remote), a branch without a usable upstream gets the count of its
/// commits that no remote-tracking reference reaches. Every count is made by one CommitCounter;
/// when that fails, the branches are counted one by one in listing order and the first count
/// that fails is the error, naming its branch.
Expected<std::vector<report::BranchInfo>> describeBranches(const ScanContext& context,
                                                           CommitSource& commits,
                                                           const util::Clock& clock,
                                                           const std::vector<ReferencePtr>& refs,
                                                           UnpushedCounter* unpushed = nullptr);

/// listLocalBranches, then describeBranches: one record per local branch in listing order;
/// empty when there are none. Fails when the listing or a count fails.
Expected<std::vector<report::BranchInfo>> collectBranchDetails(const ScanContext& context,
                                                               CommitSource& commits,
                                                               const util::Clock& clock,
                                                               UnpushedCounter* unpushed = nullptr);

/// The author time of a commit with the author's UTC offset.
util::TimePoint authorTime(const git_commit* commit);

}  // namespace korvane::gitmonitor
