// Runs korvane's repository inspection for the scan benchmarks (bench/README.md).
//   scan_bench one PATH       one Scan of one repository with one thread per processor
//   scan_bench status PATH    the working-tree status alone, on one thread
//   scan_bench all DIR [JOBS] every subdirectory of DIR scanned in parallel by ScanAll
#include <git2.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/repository/repository.h"
#include "gitmonitor/scanall.h"
#include "gitmonitor/scanner.h"
#include "gitmonitor/status/worktree.h"
#include "report/records.h"

namespace gm = korvane::gitmonitor;
namespace report = korvane::report;

// Drives one of three inspection paths, picked by the first argument, and prints its result as one
// line of counts, so that runs can be checked for equal results as well as timed. In the two modes
// that take a single repository, a failed inspection gives exit status 1. The directory mode keeps
// status 0 whatever the records hold and shows failures only in its errors figure. Wrong usage
// gives 2.
static int usage() {
  std::fprintf(stderr, "usage: scan_bench one PATH | status PATH | all DIR [JOBS]\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  git_libgit2_init();
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);  // as the program does
  int rc = 0;
  if (mode == "one") {
    auto scanner = gm::NewScanner();
    const report::RepoStatus s = scanner->Scan("bench", argv[2], gm::ProcessorCount());
    // LocalBranches may be unset, which prints as branches=0 just like an empty list.
    std::printf("branch=%s modified=%lld untracked=%lld deleted=%lld branches=%zu error=%s\n",
                s.CurrentBranch.c_str(), static_cast<long long>(s.ModifiedCount),
                static_cast<long long>(s.UntrackedCount), static_cast<long long>(s.DeletedCount),
                s.LocalBranches ? s.LocalBranches->size() : 0, s.ErrorMsg.c_str());
    rc = s.ErrorMsg.empty() ? 0 : 1;
  } else if (mode == "status") {
    auto repo = gm::openRepository(argv[2]);
    if (!repo) return 1;
    auto status = gm::worktreeStatus(gm::NewScanContext(repo->get(), 1));
    // A failed status also prints changed=0; only the exit status tells it from an unchanged tree.
    std::printf("changed=%zu\n", status ? status->size() : 0);
    rc = status ? 0 : 1;
  } else if (mode == "all") {
    std::vector<report::Target> targets;
    for (const auto& e : std::filesystem::directory_iterator(argv[2])) {
      // Looks at direct children only and does not test whether they are repositories.
      // is_directory follows symbolic links, so a link to a directory becomes a target too.
      if (e.is_directory()) targets.push_back({e.path().filename().string(), e.path().string()});
    }
    // Directory iteration has no specified order; sorting by name hands ScanAll the same sequence
    // on each run.
    std::sort(targets.begin(), targets.end(),
              [](const report::Target& a, const report::Target& b) { return a.Name < b.Name; });
    const int64_t jobs = argc > 3 ? std::stoll(argv[3]) : 0;
    auto scanner = gm::NewScanner();
    auto records = gm::ScanAll(*scanner, targets, jobs);
    report::Summary sum = report::CountSummary(records);
    std::printf("total=%lld dirty=%lld ahead=%lld behind=%lld errors=%lld\n",
                static_cast<long long>(sum.Total), static_cast<long long>(sum.Dirty),
                static_cast<long long>(sum.Ahead), static_cast<long long>(sum.Behind),
                static_cast<long long>(sum.Errors));
  } else {
    // An unknown mode is noticed only after libgit2 is initialised, so the code goes through rc to
    // reach the shutdown below.
    rc = usage();
  }
  git_libgit2_shutdown();
  return rc;
}
