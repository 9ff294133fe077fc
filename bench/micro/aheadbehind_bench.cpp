// Ahead/behind counts of two revisions, for comparing with `git rev-list --left-right --count`:
// aheadbehind_bench [own|libgit2] REPO LEFT RIGHT prints "AHEAD<TAB>BEHIND".

#include <git2.h>

#include <cstdio>
#include <cstring>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/aheadbehind_internal.h"
#include "gitmonitor/repository/repository.h"

using namespace korvane::gitmonitor;

// Resolves two revisions in one repository and counts the commits that only one side reaches,
// either with countAheadBehind or with libgit2's git_graph_ahead_behind. Both ways get the same
// object ids and fill the same two counters, so their outputs compare directly. The status starts
// as failure and becomes 0 only once counts are printed.
int main(int argc, char** argv) {
  if (argc != 5 || (std::strcmp(argv[1], "own") != 0 && std::strcmp(argv[1], "libgit2") != 0)) {
    std::fprintf(stderr, "usage: aheadbehind_bench own|libgit2 REPO LEFT RIGHT\n");
    return 2;
  }
  git_libgit2_init();
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);  // as the program does
  int status = 1;
  auto repo = openRepository(argv[2]);
  if (repo) {
    git_object* left = nullptr;
    git_object* right = nullptr;
    if (git_revparse_single(&left, repo->get(), argv[3]) == 0 &&
        git_revparse_single(&right, repo->get(), argv[4]) == 0) {
      size_t ahead = 0, behind = 0;
      bool ok = std::strcmp(argv[1], "own") == 0
                    ? countAheadBehind(repo->get(), *git_object_id(left), *git_object_id(right),
                                       &ahead, &behind)
                          .ok()
                    : git_graph_ahead_behind(&ahead, &behind, repo->get(), git_object_id(left),
                                             git_object_id(right)) == 0;
      if (ok) {
        std::printf("%zu\t%zu\n", ahead, behind);
        status = 0;
      }
    }
    // Reached on failed lookups too: a side that was not resolved is still null, which
    // git_object_free accepts.
    git_object_free(left);
    git_object_free(right);
  }
  if (status != 0) std::fprintf(stderr, "failed\n");
  // Releases the repository while libgit2 is still up; otherwise the handle would live until main
  // returns, after the shutdown.
  repo = RepoPtr();
  git_libgit2_shutdown();
  return status;
}
