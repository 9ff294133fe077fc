#include "gitmonitor/scanner.h"

#include "gitmonitor/formats/packedrefs.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/branches.h"
#include "gitmonitor/history/commit.h"
#include "gitmonitor/history/remotefacts.h"
#include "gitmonitor/history/unpushed.h"
#include "gitmonitor/history/walker.h"
#include "gitmonitor/repository/context.h"
#include "gitmonitor/repository/operation.h"
#include "gitmonitor/repository/repository.h"
#include "gitmonitor/repository/workbranch.h"
#include "gitmonitor/scanner_internal.h"
#include "gitmonitor/status/worktree.h"
#include "util/fsys.h"
#include "util/osfile.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {

using report::BranchInfo;
using report::RepoStatus;
namespace {

// The most a record's error may hold. Its parts clip what they quote from the repository (names,
// the library's messages); this bounds what they join up to, whatever a part missed.
constexpr size_t kMaxErrorBytes = 8 * util::kClipBytes;

// Records `error` as the reason the inspection of `record` stopped.
void fail(RepoStatus& record, const Error& error) {
  record.Fail(Error(util::Clip(error.message, kMaxErrorBytes)));
}

util::TimePoint fileTime(const util::FileStat& st) {
  return util::TimePoint::At(st.mtime.seconds, util::LocalOffsetAt(st.mtime.seconds),
                             static_cast<int32_t>(st.mtime.nanos));
}

}  // namespace

std::string extensionKey(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "(no ext)";
}

void evaluateStatus(const std::vector<PathStatus>& status, RepoStatus& record) {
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

int64_t countStashes(git_repository* repo) {
  git_oid id;
  if (!gitOk(git_reference_name_to_id(&id, repo, "refs/stash"))) return 0;
  git_reflog* reflog = nullptr;
  if (!gitOk(git_reflog_read(&reflog, repo, "refs/stash"))) return 0;
  ReflogPtr owner(reflog);
  return static_cast<int64_t>(git_reflog_entrycount(reflog));
}

namespace {

class scanner : public GitScanner {
 public:
  explicit scanner(const util::Clock& clock) : clock_(clock) {}

  RepoStatus Scan(const std::string& name, const std::string& path, int threads) const override;

 private:
  RepoStatus scanRepo(RepoStatus record, git_repository* repo, int threads) const;

  const util::Clock& clock_;
};

RepoStatus scanner::Scan(const std::string& name, const std::string& path, int threads) const {
  RepoStatus record;
  record.Name = name;
  record.Path = path;
  record.ChangedFiles.emplace();

  if (auto st = util::Stat(path); !st) {
    if (st.error().notFound()) {
      // The configuration takes paths as written: a shell would have expanded the ~.
      const bool tilde = !path.empty() && path[0] == '~';
      record.Fail(
          Error("path does not exist: " + path + (tilde ? " (a leading ~ is not expanded)" : "")));
    } else {
      record.Fail(util::OsError("stat", path, st.error().code).Wrap("error accessing path"));
    }
    return record;
  }
  if (auto listable = util::CheckListable(path); !listable && listable.error().denied()) {
    record.Fail(Error("permission denied"));
    return record;
  }
  // The library reports a .git it may not read as a missing repository.
  if (auto listable = util::CheckListable(path + "/.git"); !listable && listable.error().denied()) {
    record.Fail(Error("permission denied").Wrap("failed to open repo"));
    return record;
  }
  auto repo = openRepository(path);
  if (!repo) {
    fail(record, repo.error().Wrap("failed to open repo"));
    return record;
  }
  return scanRepo(std::move(record), repo->get(), threads);
}

// Continues an inspection on an opened repository: remotes, the operation in progress, HEAD, last
// commit, working tree status, fetch time, branches, upstream facts and stashes, stopping at the
// first recorded failure. HEAD, its commit and the configuration are read once here and shared by
// the steps.
RepoStatus scanner::scanRepo(RepoStatus record, git_repository* repo, int threads) const {
  const ScanContext context = NewScanContext(repo, threads);
  // Remotes come from the repository's own configuration file: every remote.<name>.<key> entry
  // names one.
  std::vector<Remote> remotes;
  if (context.has_config) {
    remotes = listRemotes(context.config);
    record.HasNoRemote = remotes.empty();
  }
  record.Operation = operationInProgress(repo);
  record.OperationBranch = branchInOperation(repo);

  // git refuses a packed-refs file with a line it does not understand; the library passes over
  // it, and in a sorted file may then miss the branch HEAD names, making it look unborn.
  if (auto packed = checkPackedRefs(repo); !packed) {
    fail(record, packed.error().Wrap("failed to read references"));
    return record;
  }
  // A branch without a commit yet (a new repository, an orphan branch) is a healthy state: the
  // branch has a name and no last commit, and the status compares the index with an empty tree.
  if (headUnborn(context)) {
    record.CurrentBranch = std::string(shortBranchName(context.head_branch));
  } else if (!context.head) {
    fail(record, context.head_error.Wrap("failed to get head"));
    return record;
  } else {
    record.CurrentBranch = std::string(shortBranchName(git_reference_name(context.head.get())));
    if (const git_oid* head_id = git_reference_target(context.head.get())) {
      record.LastCommitID = oidHex(*head_id);
    }
  }
  if (const git_commit* commit = context.head_commit.get()) {
    record.LastCommitMsg = messageAsUtf8(git_commit_raw_header(commit),
                                         git_commit_message_raw(commit), MessagePart::kWhole);
    record.LastCommitAt = authorTime(commit);
  }

  if (git_repository_is_bare(repo)) {
    fail(record, gitError(GIT_EBAREREPO).Wrap("failed to get worktree"));
    return record;
  }
  IndexFacts facts;
  auto status = worktreeStatus(context, &facts);
  if (!status) {
    fail(record, status.error().Wrap("failed to get status"));
    return record;
  }
  evaluateStatus(*status, record);
  record.InMergeConflict = facts.conflicted;
  record.ConflictCount = facts.conflicts;
  record.StagedCount = facts.staged;
  record.MainLanguage = std::move(facts.main_language);

  // FETCH_HEAD lives in the common git directory, shared by linked working trees.
  if (!record.Path.empty()) {
    const std::string fetch_head = std::string(git_repository_commondir(repo)) + "FETCH_HEAD";
    if (auto st = util::Stat(fetch_head)) record.LastFetchAt = fileTime(*st);
  }

  // One reader of the shallow file, the objects and the commit-graph for every count. A branch
  // listing that cannot be read leaves the branches out, as git passes over a broken reference;
  // a count that cannot be made is the inspection's error.
  CommitSource commits(repo, context.has_config ? &context.config : nullptr);
  // Without a remote nothing was ever pushed anywhere, and nothing is counted as unpushed.
  UnpushedCounter unpushed(commits);
  if (auto refs = listLocalBranches(repo)) {
    auto branches =
        describeBranches(context, commits, clock_, *refs, remotes.empty() ? nullptr : &unpushed);
    if (!branches) {
      fail(record, branches.error());
      return record;
    }
    for (const BranchInfo& b : *branches) record.UnpushedBranches += b.Unpushed > 0;
    if (!branches->empty()) record.LocalBranches = std::move(*branches);
  }
  if (auto facts = fillRemoteFacts(context, commits, remotes, record); !facts) {
    fail(record, facts.error());
    return record;
  }
  record.StashCount = countStashes(repo);
  return record;
}

}  // namespace

std::unique_ptr<GitScanner> NewScanner(const util::Clock& clock) {
  return std::make_unique<scanner>(clock);
}

}  // namespace korvane::gitmonitor
