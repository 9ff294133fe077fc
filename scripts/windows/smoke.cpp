// Checks a cross-compiled libgit2: opens the repository named on the command line and prints
// the branch HEAD points at and how many paths differ from HEAD or the index (untracked files
// included, each path once), in the form
//   branch <name>
//   entries <count>
// Exit status 1 and a message on stderr when libgit2 fails.
#include <git2.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

struct RepositoryFree {
  void operator()(git_repository* repo) const { git_repository_free(repo); }
};
struct ReferenceFree {
  void operator()(git_reference* ref) const { git_reference_free(ref); }
};
struct StatusListFree {
  void operator()(git_status_list* list) const { git_status_list_free(list); }
};

bool fail(const char* what) {
  const git_error* err = git_error_last();
  std::fprintf(stderr, "smoke: %s: %s\n", what, err != nullptr ? err->message : "unknown error");
  return false;
}

/// The short name of the branch HEAD points at, born or not; "(detached)" otherwise.
bool headBranch(git_repository* repo, std::string* name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") != 0) return fail("failed to read HEAD");
  std::unique_ptr<git_reference, ReferenceFree> head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) {
    *name = "(detached)";
    return true;
  }
  std::string target = git_reference_symbolic_target(head.get());
  const std::string heads = "refs/heads/";
  *name = target.rfind(heads, 0) == 0 ? target.substr(heads.size()) : target;
  return true;
}

bool countStatus(git_repository* repo, size_t* count) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  if (git_status_list_new(&raw, repo, &opts) != 0) return fail("failed to read status");
  std::unique_ptr<git_status_list, StatusListFree> list(raw);
  *count = git_status_list_entrycount(list.get());
  return true;
}

bool run(const char* path) {
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, path) != 0) return fail("failed to open repo");
  std::unique_ptr<git_repository, RepositoryFree> repo(raw);
  std::string branch;
  size_t count = 0;
  if (!headBranch(repo.get(), &branch) || !countStatus(repo.get(), &count)) return false;
  std::printf("branch %s\nentries %zu\n", branch.c_str(), count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: smoke <repository>\n");
    return 2;
  }
  git_libgit2_init();
  bool ok = run(argv[1]);
  git_libgit2_shutdown();
  return ok ? 0 : 1;
}
