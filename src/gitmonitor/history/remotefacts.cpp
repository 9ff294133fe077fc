/*
 * Fills the caller's record of remote facts step by step, each step resting on earlier ones: the
 * upstream picks the remote and decides tracking, tracking allows a count of its own, and a
 * nonzero behind count leads to the list of incoming commits. Results are written straight into
 * the record, so an error return leaves the fields set before it in place.
 */
#include "gitmonitor/history/remotefacts.h"

#include "gitmonitor/history/aheadbehind.h"
#include "gitmonitor/history/branches.h"
#include "gitmonitor/history/incoming.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {
namespace {

// A remote without a URL is treated like a missing one, so the caller moves on to its next choice.
// The result points into `remotes` and is valid only while that vector is unchanged.
const Remote* remoteWithURL(const std::vector<Remote>& remotes, std::string_view name) {
  for (const Remote& r : remotes) {
    if (r.name == name && !r.url.empty()) return &r;
  }
  return nullptr;
}

}  // namespace

Expected<void> readRemoteFacts(const ScanContext& context, CommitSource& commits,
                               const std::vector<Remote>& remotes,
                               const std::optional<std::vector<report::BranchInfo>>& branches,
                               RemoteFacts* out) {
  RemoteFacts& facts = *out;
  git_repository* repo = context.repo;
  const ConfigTable* config = context.has_config ? &context.config : nullptr;
  const std::string_view head_branch = context.head_branch;
  // Only a name that shortBranchName makes shorter counts as a branch; otherwise `up` stays empty
  // and tracking ends up false.
  const bool on_branch = shortBranchName(head_branch).size() != head_branch.size();
  Upstream up;
  if (on_branch && config != nullptr) up = upstreamOf(*config, shortBranchName(head_branch));

  const Remote* remote = nullptr;
  if (!up.remote.empty() && up.remote != ".") remote = remoteWithURL(remotes, up.remote);
  if (remote == nullptr) remote = remoteWithURL(remotes, "origin");
  for (size_t i = 0; remote == nullptr && i < remotes.size(); ++i) {
    if (!remotes[i].url.empty()) remote = &remotes[i];
  }
  facts.url = remote ? withoutCredentials(remote->url) : std::string();

  git_oid upstream_id;
  facts.tracking = !up.ref.empty() && context.refs.Resolve(repo, up.ref, &upstream_id);
  facts.upstream = facts.tracking ? shortUnambiguousName(repo, up.ref, &context.refs) : "";

  // The current branch's counts are those of its entry among the local branches.
  facts.ahead = facts.behind = 0;
  // A flag of its own is needed because 0 ahead and 0 behind is a real answer, which must not
  // start a second count.
  bool counted = false;
  if (branches) {
    for (const report::BranchInfo& b : *branches) {
      if (b.IsHead) {
        facts.ahead = b.Ahead;
        facts.behind = b.Behind;
        counted = true;
      }
    }
  }
  const git_oid* head_id = context.head ? git_reference_target(context.head.get()) : nullptr;
  if (!counted && facts.tracking && head_id != nullptr && context.head_commit) {
    AheadBehindCounter counter(commits);
    auto counts = getAheadBehindForBranch(counter, repo, config, context.head.get(), &context.refs);
    if (!counts) return counts.error();
    facts.ahead = counts->ahead;
    facts.behind = counts->behind;
  }
  facts.diverged = facts.ahead > 0 && facts.behind > 0;

  facts.incoming.reset();
  // The counts may come from the branch list, so tracking is tested again: `upstream_id` holds an
  // id only if Resolve succeeded.
  if (facts.behind > 0 && facts.tracking && head_id != nullptr) {
    auto incoming = incomingCommits(commits, *head_id, upstream_id, kMaxIncoming);
    if (!incoming) {
      return incoming.error().Wrap("failed to list incoming commits of " +
                                   util::Clip(shortBranchName(head_branch)));
    }
    facts.incoming = std::move(*incoming);
  }

  facts.has_updates = false;
  if (branches) {
    for (const report::BranchInfo& b : *branches)
      facts.has_updates = facts.has_updates || b.Behind > 0;
  }
  return {};
}

}  // namespace korvane::gitmonitor
