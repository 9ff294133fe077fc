// What one configuration level, or one repository open, costs in libgit2: repeats a single
// operation N times with callgrind's collection on around the loop only, so that the count
// callgrind prints divided by N is the operation's instructions.
//   valgrind --tool=callgrind --collect-atstart=no config_levels_bench OPERATION N PATH
// Operations:
//   load PATH             a configuration file as one level, freed again
//   load-snapshot PATH    the same, plus a snapshot of it
//   open PATH             git_repository_open_ext and git_repository_free of a working tree
//   open-odb PATH         the same, plus its object database (git_repository_odb)
//   open-refs PATH        the same, plus a HEAD lookup (which opens the reference database)
//   open-local-only PATH  an open with the system, XDG and global search paths set empty, so
//                         that only the repository's own configuration is read
// Without valgrind the program runs the same loop and prints nothing.
#include <git2.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool runOnce(std::string_view operation, const char* path) {
  if (operation == "load" || operation == "load-snapshot") {
    git_config* config = nullptr;
    if (git_config_new(&config) < 0) return false;
    const bool ok =
        git_config_add_file_ondisk(config, path, GIT_CONFIG_LEVEL_LOCAL, nullptr, 0) == 0;
    if (ok && operation == "load-snapshot") {
      git_config* snapshot = nullptr;
      if (git_config_snapshot(&snapshot, config) == 0) git_config_free(snapshot);
    }
    git_config_free(config);
    return ok;
  }
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, path, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    return false;
  }
  bool ok = true;
  if (operation == "open-odb") {
    git_odb* odb = nullptr;
    ok = git_repository_odb(&odb, repo) == 0;
    git_odb_free(odb);
  } else if (operation == "open-refs") {
    git_reference* head = nullptr;
    ok = git_reference_lookup(&head, repo, "HEAD") == 0;
    git_reference_free(head);
  }
  git_repository_free(repo);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: config_levels_bench OPERATION N PATH\n");
    return 2;
  }
  const std::string_view operation = argv[1];
  const int count = std::atoi(argv[2]);
  const char* path = argv[3];
  git_libgit2_init();
  if (operation == "open-local-only") {
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
    }
  }
  const std::string_view step = operation == "open-local-only" ? "open" : operation;
  CALLGRIND_TOGGLE_COLLECT;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) ok = runOnce(step, path);
  CALLGRIND_TOGGLE_COLLECT;
  git_libgit2_shutdown();
  if (!ok) {
    const git_error* e = git_error_last();
    std::fprintf(stderr, "config_levels_bench: %s failed: %s\n", argv[1], e ? e->message : "?");
    return 1;
  }
  return 0;
}
