#include "gitmonitor/repository/context.h"

#include "util/fsys.h"

namespace korvane::gitmonitor {

namespace {

// Reads HEAD and its commit into `context`. HEAD is read once: the branch it names (known
// before that branch's first commit), then what the branch resolves to.
void readHead(ScanContext& context) {
  git_repository* repo = context.repo;
  git_reference* head = nullptr;
  context.head_code = context.refs.Head(repo, &context.head_branch, &head);
  if (context.head_code < 0) {
    context.head_error = gitError(context.head_code);
    return;
  }
  context.head.reset(head);
  const git_oid* id = git_reference_target(head);
  git_commit* commit = nullptr;
  int rc = 0;
  if (id == nullptr) {
    context.head_commit_error = Error("HEAD names no commit");
  } else if ((rc = git_commit_lookup(&commit, repo, id)) == 0) {
    context.head_commit.reset(commit);
  } else {
    context.head_commit_error = gitError(rc);
  }
}

// `own_reads`: whether `files` describe the git directory of `repo`, so that references may be
// read from it without the library (RefSnapshot::Take).
ScanContext newContext(git_repository* repo, int threads, RepositoryFiles* files,
                       std::optional<ConfigTable> config, bool own_reads) {
  ScanContext context;
  context.repo = repo;
  context.threads = threads < 1 ? 1 : threads;
  if (config) {
    context.config = std::move(*config);
    context.has_config = true;
  } else {
    // Read once into a table: no later step goes back to the library's configuration, which
    // also keeps the helper threads of the status off it. (A repository opened by
    // openRepository answers from a table already, config.worktree included.)
    git_config* raw = nullptr;
    int rc = git_repository_config(&raw, repo);
    if (rc == 0) {
      ConfigPtr owned(raw);
      auto table = ConfigTable::Read(raw);
      if (table) {
        context.config = std::move(*table);
        context.has_config = true;
      } else {
        context.config_error = table.error();
      }
    } else {
      context.config_error = gitError(rc);
    }
  }
  // Where the library changes the form of names it reads (decomposed Unicode on macOS), it
  // reads them itself.
  if (!context.has_config || context.config.Bool("core.precomposeunicode", false)) {
    own_reads = false;
  }
  context.refs = RefSnapshot::Take(repo, files, own_reads);
  readHead(context);
  return context;
}

// The git and common directories of a handle the library opened.
void libraryDirectories(ScanContext& context) {
  if (const char* git_dir = git_repository_path(context.repo)) context.git_dir = git_dir;
  if (const char* common_dir = git_repository_commondir(context.repo)) {
    context.common_dir = common_dir;
  }
}

}  // namespace

ScanContext NewScanContext(git_repository* repo, int threads, RepositoryFiles* files) {
  const char* git_dir = git_repository_path(repo);
  const bool own_reads = files != nullptr && git_dir != nullptr && files->git_dir == git_dir;
  ScanContext context = newContext(repo, threads, files, std::nullopt, own_reads);
  if (const char* workdir = git_repository_workdir(repo)) context.workdir = workdir;
  libraryDirectories(context);
  return context;
}

ScanContext NewScanContext(OpenedRepository& opened, int threads) {
  ScanContext context = newContext(opened.repo.get(), threads, &opened.files,
                                   std::move(opened.config), opened.files_of_handle);
  opened.config.reset();
  context.workdir = opened.workdir;
  context.run = opened.run;
  if (opened.files_of_handle) {
    context.git_dir = opened.files.git_dir;
    context.common_dir = opened.files.common_dir;
    if (opened.files.info_exclude) context.info_exclude = &*opened.files.info_exclude;
  } else {
    libraryDirectories(context);
  }
  return context;
}

bool headUnborn(const ScanContext& context) {
  return context.head_code == GIT_EUNBORNBRANCH && !context.head_branch.empty();
}

Expected<TreePtr> headTree(const ScanContext& context) {
  if (context.head_code == GIT_EUNBORNBRANCH || context.head_code == GIT_ENOTFOUND) {
    return TreePtr();
  }
  if (context.head_code < 0) return context.head_error;
  if (!context.head_commit) return context.head_commit_error;
  git_tree* tree = nullptr;
  int rc = git_commit_tree(&tree, context.head_commit.get());
  if (rc < 0) return gitError(rc);
  return TreePtr(tree);
}

}  // namespace korvane::gitmonitor
