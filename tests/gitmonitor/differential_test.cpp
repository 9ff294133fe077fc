// Random repositories made with the git CLI, inspected by korvane and asked of git: every field
// korvane fills must agree. KORVANE_DIFF_REPOS and KORVANE_DIFF_SEED change the run.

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

}  // namespace
}  // namespace korvane::gitmonitor::testing
