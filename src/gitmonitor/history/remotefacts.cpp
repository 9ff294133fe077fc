#include "gitmonitor/history/remotefacts.h"

#include "gitmonitor/history/aheadbehind.h"
#include "gitmonitor/history/branches.h"
#include "gitmonitor/history/incoming.h"

namespace korvane::gitmonitor {
namespace {

const Remote* remoteWithURL(const std::vector<Remote>& remotes, std::string_view name) {
  for (const Remote& r : remotes) {
    if (r.name == name && !r.url.empty()) return &r;
  }
  return nullptr;
}

}  // namespace

void fillRemoteFacts(const ScanContext& context, CommitSource& commits,
                     const std::vector<Remote>& remotes, report::RepoStatus& record) {
  git_repository* repo = context.repo;
  const ConfigTable* config = context.has_config ? &context.config : nullptr;
  const std::string_view head_branch = context.head_branch;
  const bool on_branch = shortBranchName(head_branch).size() != head_branch.size();
  Upstream up;
  if (on_branch && config != nullptr) up = upstreamOf(*config, shortBranchName(head_branch));

  const Remote* remote = nullptr;
  if (!up.remote.empty() && up.remote != ".") remote = remoteWithURL(remotes, up.remote);
  if (remote == nullptr) remote = remoteWithURL(remotes, "origin");
  for (size_t i = 0; remote == nullptr && i < remotes.size(); ++i) {
    if (!remotes[i].url.empty()) remote = &remotes[i];
  }
  record.RemoteURL = remote ? withoutCredentials(remote->url) : std::string();

  git_oid upstream_id;
  record.IsTracking =
      !up.ref.empty() && gitOk(git_reference_name_to_id(&upstream_id, repo, up.ref.c_str()));
  record.RemoteBranchName = record.IsTracking ? shortUnambiguousName(repo, up.ref) : "";

  // The current branch's counts are those of its entry among the local branches.
  record.Ahead = record.Behind = 0;
  bool counted = false;
  if (record.LocalBranches) {
    for (const report::BranchInfo& b : *record.LocalBranches) {
      if (b.IsHead) {
        record.Ahead = b.Ahead;
        record.Behind = b.Behind;
        counted = true;
      }
    }
  }
  const git_oid* head_id = context.head ? git_reference_target(context.head.get()) : nullptr;
  if (!counted && record.IsTracking && head_id != nullptr && context.head_commit) {
    AheadBehindCounter counter(commits);
    auto counts = getAheadBehindForBranch(counter, repo, config, context.head.get());
    if (counts) {
      record.Ahead = counts->ahead;
      record.Behind = counts->behind;
    }
  }
  record.IsDiverged = record.Ahead > 0 && record.Behind > 0;

  record.IncomingCommits.reset();
  if (record.Behind > 0 && record.IsTracking && head_id != nullptr) {
    auto incoming = incomingCommits(commits, *head_id, upstream_id, kMaxIncoming);
    if (incoming) record.IncomingCommits = std::move(*incoming);
  }

  record.HasRemoteUpdates = false;
  if (record.LocalBranches) {
    for (const report::BranchInfo& b : *record.LocalBranches) {
      record.HasRemoteUpdates = record.HasRemoteUpdates || b.Behind > 0;
    }
  }
}

}  // namespace korvane::gitmonitor
