#pragma once
// What one inspection found, fact by fact, and the one place where a record is made of it. A new
// fact is a field here, the step that reads it, and a line in MakeRecord.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gitmonitor/history/remotefacts.h"
#include "gitmonitor/status/pathstatus.h"
#include "gitmonitor/status/worktree.h"
#include "report/records.h"
#include "util/error.h"
#include "util/timepoint.h"

namespace korvane::gitmonitor {

/// HEAD and the commit it names.
struct HeadFacts {
  std::string branch;       ///< the branch's short name; "HEAD" when detached
  std::string commit_id;    ///< the full id; empty when the branch has no commit yet
  bool has_commit = false;  ///< the commit could be read: its message and time below
  std::string commit_message;
  util::TimePoint commit_at;
};

/// The facts of one inspection. The steps run in a fixed order and the first failure stops them:
/// a step that did not run leaves its facts absent (or empty), and `failure` says why.
struct RepoFacts {
  std::optional<bool> has_remote;  ///< absent when the configuration could not be read
  std::string operation;           ///< the operation left half-done, as git's prompt names it
  std::string operation_branch;    ///< the branch a rebase or a bisect works on
  std::optional<HeadFacts> head;
  std::optional<std::vector<PathStatus>> status;  ///< the working tree's changed paths
  IndexFacts index;                               ///< read with the status
  std::optional<util::TimePoint> last_fetch;      ///< FETCH_HEAD's time
  /// The local branches, absent when they could not be listed or described.
  std::optional<std::vector<report::BranchInfo>> branches;
  std::optional<RemoteFacts> remote;  ///< present once the step ran, even when it failed
  std::optional<int64_t> stashes;
  std::optional<Error> failure;  ///< why the inspection stopped
};

/// The record of the repository named `name` at `path`, from what its inspection found.
report::RepoStatus MakeRecord(const std::string& name, const std::string& path,
                              const RepoFacts& facts);

}  // namespace korvane::gitmonitor
