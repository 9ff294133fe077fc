/*
 * Turns the facts of one inspection into a flat report record. MakeRecord copies the facts that
 * are present and leaves the record's defaults for the absent ones; changed paths go through
 * evaluateStatus, which tallies them and groups them under the key extensionKey cuts from each
 * path.
 */
#include "gitmonitor/facts.h"

#include "gitmonitor/scanner_internal.h"

namespace korvane::gitmonitor {

// Scans back from the end, so the last dot wins and directory names are not reached: "a/x.tar.gz"
// gives ".gz", "v1.2/Makefile" gives "(no ext)", ".gitignore" is its own key.
std::string extensionKey(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "(no ext)";
}

// Adds to the counts already in `record`, so they must start at zero. The counts overlap: an
// untracked path also raises ModifiedCount.
void evaluateStatus(const std::vector<PathStatus>& status, report::RepoStatus& record) {
  if (!record.ChangedFiles) record.ChangedFiles.emplace();
  record.IsClean = true;
  for (const PathStatus& s : status) {
    if (s.staging != Code::kUnchanged || s.worktree != Code::kUnchanged) {
      record.IsClean = false;
      ++record.ModifiedCount;
      ++(*record.ChangedFiles)[extensionKey(s.path)];
    }
    if (s.worktree == Code::kUntracked) ++record.UntrackedCount;
    if (s.worktree == Code::kDeleted || s.staging == Code::kDeleted) ++record.DeletedCount;
  }
}

report::RepoStatus MakeRecord(const std::string& name, const std::string& path,
                              const RepoFacts& facts) {
  report::RepoStatus r;
  r.Name = name;
  r.Path = path;
  r.ChangedFiles.emplace();
  if (facts.has_remote) r.HasNoRemote = !*facts.has_remote;
  r.Operation = facts.operation;
  r.OperationBranch = facts.operation_branch;
  if (const auto& head = facts.head) {
    r.CurrentBranch = head->branch;
    r.LastCommitID = head->commit_id;
    if (head->has_commit) {
      r.LastCommitMsg = head->commit_message;
      r.LastCommitAt = head->commit_at;
    }
  }
  // An empty list still sets IsClean; an absent one leaves it at its default.
  if (facts.status) {
    evaluateStatus(*facts.status, r);
    r.InMergeConflict = facts.index.conflicted;
    r.ConflictCount = facts.index.conflicts;
    r.StagedCount = facts.index.staged;
    r.MainLanguage = facts.index.main_language;
  }
  if (facts.last_fetch) r.LastFetchAt = *facts.last_fetch;
  if (const auto& branches = facts.branches) {
    // Counts branches, not commits: Unpushed values 3, 0 and 1 add 2.
    for (const report::BranchInfo& b : *branches) r.UnpushedBranches += b.Unpushed > 0;
    if (!branches->empty()) r.LocalBranches = *branches;
  }
  if (const auto& remote = facts.remote) {
    r.RemoteURL = remote->url;
    r.RemoteBranchName = remote->upstream;
    r.IsTracking = remote->tracking;
    r.Ahead = remote->ahead;
    r.Behind = remote->behind;
    r.IsDiverged = remote->diverged;
    r.IncomingCommits = remote->incoming;
    r.HasRemoteUpdates = remote->has_updates;
  }
  if (facts.stashes) r.StashCount = *facts.stashes;
  if (facts.failure) r.Fail(*facts.failure);
  return r;
}

}  // namespace korvane::gitmonitor
