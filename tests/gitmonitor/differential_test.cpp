// Random repositories made with the git CLI, inspected by korvane and asked of git: every field
// korvane fills must agree, without and with git's untracked cache. KORVANE_DIFF_REPOS (100 by
// default) and KORVANE_DIFF_SEED (20240301 by default; repository i takes the seed plus i) change
// the run.

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <sstream>

#include "support/gitcompare.h"
#include "support/repogen.h"

namespace korvane::gitmonitor::testing {
namespace {

class DifferentialTest : public ComparingTest {};

TEST_F(DifferentialTest, RandomRepositoriesAgreeWithGit) {
  const int repos = EnvInt("KORVANE_DIFF_REPOS", 100);
  const uint32_t seed = static_cast<uint32_t>(EnvInt("KORVANE_DIFF_SEED", 20240301));
  WriteFile(git.home() + "/.config/git/ignore", "*.swp\n");
  git(tmp.path(), {"config", "--global", "advice.detachedHead", "false"});
  git(tmp.path(), {"config", "--global", "init.defaultBranch", "main"});
  int compared = 0;
  std::map<std::string, int> features;
  for (int i = 0; i < repos; ++i) {
    where_ = "seed " + std::to_string(seed) + " repository " + std::to_string(i);
    Generator gen(git, Path("r" + std::to_string(i)), seed + static_cast<uint32_t>(i));
    gen.Build();
    if (HasFatalFailure()) return;
    Compare(gen.work());
    ++compared;
    for (const std::string& f : gen.features()) ++features[f];
  }
  std::cout << "compared " << compared << " random repositories with git (seed " << seed << "; "
            << dirty_ << " dirty, " << upstreams_ << " branches with an upstream, " << ahead_
            << " ahead, " << behind_ << " behind, " << stale_ << " stale, " << unborn_
            << " without commits, " << conflicts_ << " conflicted, " << incoming_
            << " with incoming commits, " << unpushed_ << " branches on no remote, " << operations_
            << " operations in progress): " << mismatches_ << " mismatches\n";
  for (const auto& [feature, count] : features)
    std::cout << "  " << count << " with " << feature << "\n";
  RecordProperty("compared", compared);
  RecordProperty("mismatches", mismatches_);
  EXPECT_GE(compared, repos);
  EXPECT_EQ(mismatches_, 0);
}

// The same with git's untracked cache filled by git status before the last edits (see
// Generator::FillUntrackedCache): korvane takes what the cache still vouches for and lists the
// rest, and must agree with git all the same. The cache has to answer for some directories, or
// this test would compare nothing new.
TEST_F(DifferentialTest, RandomRepositoriesWithGitsUntrackedCacheAgreeWithGit) {
  const int repos = EnvInt("KORVANE_DIFF_REPOS", 100);
  const uint32_t seed = static_cast<uint32_t>(EnvInt("KORVANE_DIFF_SEED", 20240301));
  WriteFile(git.home() + "/.config/git/ignore", "*.swp\n");
  git(tmp.path(), {"config", "--global", "advice.detachedHead", "false"});
  git(tmp.path(), {"config", "--global", "init.defaultBranch", "main"});
  int compared = 0, usable = 0;
  size_t cached = 0, listed = 0;
  for (int i = 0; i < repos; ++i) {
    where_ = "seed " + std::to_string(seed) + " repository " + std::to_string(i) +
             " with the untracked cache";
    Generator gen(git, Path("u" + std::to_string(i)), seed + static_cast<uint32_t>(i), true);
    gen.Build();
    if (HasFatalFailure()) return;
    if (auto repo = openRepository(gen.work())) {
      UntrackedStats stats;
      (void)worktreeStatus(NewScanContext(repo->get(), 1), nullptr, &stats);
      usable += stats.cache_usable;
      cached += stats.cached;
      listed += stats.listed;
    }
    Compare(gen.work());
    ++compared;
  }
  std::cout << "compared " << compared << " random repositories with git's untracked cache (seed "
            << seed << "; the cache fit " << usable << " of them and answered for " << cached
            << " directories, " << listed << " listed): " << mismatches_ << " mismatches\n";
  RecordProperty("compared", compared);
  RecordProperty("mismatches", mismatches_);
  EXPECT_GE(compared, repos);
  EXPECT_GT(cached, 0u);
  EXPECT_EQ(mismatches_, 0);
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
