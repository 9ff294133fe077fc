/*
 * Counts the commits of a branch that no remote-tracking reference reaches, by giving the tips of
 * those references and the branch to a CommitCounter. UnpushedCounter keeps the tips between
 * calls, so asking about several branches lists the references once.
 */
#include "gitmonitor/history/unpushed.h"

#include <string>

#include "gitmonitor/history/branches.h"
#include "gitmonitor/history/counts.h"
#include "gitmonitor/history/unpushed_internal.h"
#include "gitmonitor/repository/refsnapshot.h"

namespace korvane::gitmonitor {

Expected<std::vector<git_oid>> readRemoteTips(git_repository* repo, const RefSnapshot* refs) {
  auto names = listReferenceNames(repo, "refs/remotes/", refs);
  if (!names) return names.error().Wrap("list remote-tracking references");
  std::vector<git_oid> tips;
  for (const std::string& name : *names) {
    // A symbolic reference (origin/HEAD) names another remote-tracking reference, or nothing.
    git_oid id;
    if (resolveReference(repo, refs, name, &id)) tips.push_back(id);
  }
  return tips;
}

Expected<const std::vector<git_oid>*> UnpushedCounter::RemoteTips() {
  if (!tips_read_) {
    // Set before the read, so a failed read is not repeated: later calls return the error kept in
    // `tips_result_`.
    tips_read_ = true;
    auto tips = readRemoteTips(source_.repo(), source_.references());
    if (tips) {
      remote_tips_ = std::move(*tips);
    } else {
      tips_result_ = tips.error();
    }
  }
  if (!tips_result_) return tips_result_.error();
  return &remote_tips_;
}

Expected<size_t> UnpushedCounter::Count(const git_oid& tip) {
  if (auto opened = source_.Open(); !opened) return opened.error();
  auto tips = RemoteTips();
  if (!tips) return tips.error();
  CommitCounter counter(source_);
  counter.SetRemoteTips(**tips);
  // `question` identifies this tip's count within the counter, and the count is fetched with it
  // only after Run has succeeded.
  const size_t question = counter.AddUnpushed(tip);
  if (auto counted = counter.Run(); !counted) return counted.error();
  return counter.Unpushed(question);
}

Expected<size_t> countUnpushed(git_repository* repo, const git_oid& tip) {
  CommitSource source(repo);
  return UnpushedCounter(source).Count(tip);
}

}  // namespace korvane::gitmonitor
