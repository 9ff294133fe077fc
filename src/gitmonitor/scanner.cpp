#include "gitmonitor/scanner.h"

#include <atomic>
#include <memory>

#include "gitmonitor/facts.h"
#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/formats/reflog.h"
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

using report::RepoStatus;
namespace {

// The most a record's error may hold. Its parts clip what they quote from the repository (names,
// the library's messages); this bounds what they join up to, whatever a part missed.
constexpr size_t kMaxErrorBytes = 8 * util::kClipBytes;

// Records `error` as the reason the inspection stopped.
void fail(RepoFacts& facts, const Error& error) {
  facts.failure = Error(util::Clip(error.message, kMaxErrorBytes));
}

util::TimePoint fileTime(const util::FileStat& st) {
  return util::TimePoint::At(st.mtime.seconds, util::LocalOffsetAt(st.mtime.seconds),
                             static_cast<int32_t>(st.mtime.nanos));
}

}  // namespace

int64_t countStashes(git_repository* repo, const RefSnapshot* refs) {
  git_oid id;
  if (!resolveReference(repo, refs, "refs/stash", &id)) return 0;
  // Read here: the library's reader writes a log where a stash has none.
  const std::string common_dir = commonDirectory(repo, refs);
  return common_dir.empty() ? 0 : countReflogFileEntries(common_dir + "logs/refs/stash");
}

namespace {

class scanner : public GitScanner {
 public:
  explicit scanner(const util::Clock& clock) : clock_(clock) {}

  RepoStatus Scan(const std::string& name, const std::string& path, int threads) const override {
    return MakeRecord(name, path, inspect(path, threads));
  }

  void StartRun() override { run_.store(std::make_shared<const OpenShared>(ReadOpenShared())); }

 private:
  RepoFacts inspect(const std::string& path, int threads) const;
  void inspectRepo(RepoFacts& facts, OpenedRepository& opened, const std::string& path,
                   int threads) const;

  const util::Clock& clock_;
  // What the inspections of the run share; an inspection left running past its deadline may
  // still hold the one of an earlier run.
  std::atomic<std::shared_ptr<const OpenShared>> run_;
};

RepoFacts scanner::inspect(const std::string& path, int threads) const {
  RepoFacts facts;
  const auto st = util::Stat(path);
  if (!st) {
    if (st.error().notFound()) {
      // The configuration takes paths as written: a shell would have expanded the ~.
      const bool tilde = !path.empty() && path[0] == '~';
      facts.failure =
          Error("path does not exist: " + path + (tilde ? " (a leading ~ is not expanded)" : ""));
    } else {
      facts.failure = util::OsError("stat", path, st.error().code).Wrap("error accessing path");
    }
    return facts;
  }
  std::shared_ptr<const OpenShared> shared = run_.load();
  if (!shared) shared = std::make_shared<const OpenShared>(ReadOpenShared());
  // A directory the effective user owns and may read needs no asking (an access list gives
  // its owner the owner's bits); for any other the system is asked, which knows the groups,
  // access lists and file system.
  const bool owner_reads =
      !shared->own_uids.empty() && st->uid == shared->own_uids[0] && (st->permissions & 0400) != 0;
  if (!owner_reads) {
    if (auto listable = util::CheckListable(path); !listable && listable.error().denied()) {
      facts.failure = Error("permission denied");
      return facts;
    }
  }
  auto opened = openForInspection(path, *st, *shared);
  if (!opened) {
    fail(facts, opened.error().Wrap("failed to open repo"));
    return facts;
  }
  inspectRepo(facts, *opened, path, threads);
  return facts;
}

// Continues an inspection on an opened repository: remotes, the operation in progress, HEAD, last
// commit, working tree status, fetch time, branches, upstream facts and stashes, stopping at the
// first failure. HEAD, its commit and the configuration are read once here and shared by the
// steps.
void scanner::inspectRepo(RepoFacts& facts, OpenedRepository& opened, const std::string& path,
                          int threads) const {
  const ScanContext context = NewScanContext(opened, threads);
  git_repository* repo = context.repo;
  // Remotes come from the repository's own configuration file: every remote.<name>.<key> entry
  // names one.
  std::vector<Remote> remotes;
  if (context.has_config) {
    remotes = listRemotes(context.config);
    facts.has_remote = !remotes.empty();
  }
  // The git directory as the pre-check listed it, when it is the handle's.
  facts.operation = operationInProgress(
      context.git_dir, opened.files_of_handle ? &opened.files.git_dir_listing : nullptr);
  // The branch a rebase or bisect works on is looked for only while one is in progress.
  if (!facts.operation.empty()) facts.operation_branch = branchInOperation(context.git_dir);

  // git refuses a packed-refs file with a line it does not understand; the library passes over
  // it, and in a sorted file may then miss the branch HEAD names, making it look unborn.
  if (const auto& packed = context.refs.packedStatus(); !packed) {
    return fail(facts, packed.error().Wrap("failed to read references"));
  }
  // A branch without a commit yet (a new repository, an orphan branch) is a healthy state: the
  // branch has a name and no last commit, and the status compares the index with an empty tree.
  HeadFacts head;
  if (headUnborn(context)) {
    head.branch = std::string(shortBranchName(context.head_branch));
  } else if (!context.head) {
    return fail(facts, context.head_error.Wrap("failed to get head"));
  } else {
    head.branch = std::string(shortBranchName(git_reference_name(context.head.get())));
    if (const git_oid* head_id = git_reference_target(context.head.get())) {
      head.commit_id = oidHex(*head_id);
    }
  }
  if (const git_commit* commit = context.head_commit.get()) {
    head.has_commit = true;
    head.commit_message = messageAsUtf8(git_commit_raw_header(commit),
                                        git_commit_message_raw(commit), MessagePart::kWhole);
    head.commit_at = authorTime(commit);
  }
  facts.head = std::move(head);

  if (context.workdir.empty()) {
    return fail(facts, gitError(GIT_EBAREREPO).Wrap("failed to get worktree"));
  }
  auto status = worktreeStatus(context, &facts.index);
  if (!status) return fail(facts, status.error().Wrap("failed to get status"));
  facts.status = std::move(*status);

  // A listing of the common git directory, when the pre-check made one of the handle's.
  const DirListing* common_listing =
      opened.files_of_handle && opened.files.common_dir == opened.files.git_dir
          ? &opened.files.git_dir_listing
          : nullptr;
  // FETCH_HEAD lives in the common git directory, shared by linked working trees.
  if (!path.empty() && (common_listing == nullptr || !common_listing->Absent("FETCH_HEAD"))) {
    const std::string fetch_head = context.common_dir + "FETCH_HEAD";
    if (auto st = util::Stat(fetch_head)) facts.last_fetch = fileTime(*st);
  }

  // One reader of the shallow file, the objects and the commit-graph for every count. A branch
  // listing that cannot be read leaves the branches out, as git passes over a broken reference;
  // a count that cannot be made is the inspection's error.
  CommitSource commits(repo, context.has_config ? &context.config : nullptr);
  commits.setReferences(&context.refs);
  commits.setCommonListing(common_listing);
  // Without a remote nothing was ever pushed anywhere, and nothing is counted as unpushed.
  UnpushedCounter unpushed(commits);
  if (auto refs = listLocalBranches(repo, &context.refs, context.head.get())) {
    auto branches =
        describeBranches(context, commits, clock_, *refs, remotes.empty() ? nullptr : &unpushed);
    if (!branches) return fail(facts, branches.error());
    facts.branches = std::move(*branches);
  }
  facts.remote.emplace();
  if (auto read = readRemoteFacts(context, commits, remotes, facts.branches, &*facts.remote);
      !read) {
    return fail(facts, read.error());
  }
  facts.stashes = countStashes(repo, &context.refs);
}

}  // namespace

std::unique_ptr<GitScanner> NewScanner(const util::Clock& clock) {
  return std::make_unique<scanner>(clock);
}

}  // namespace korvane::gitmonitor
