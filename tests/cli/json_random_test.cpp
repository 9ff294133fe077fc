// `korvane -json` on seeded random repositories: the document that the binary writes (lookup,
// parallel scan, sorting, summary, report) equals the one made from scanning each repository
// directly, whose every field the differential test in tests/gitmonitor checks against git.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "gitmonitor/scanall.h"
#include "render/json.h"
#include "support/repogen.h"

namespace korvane::gitmonitor::testing {
namespace {

class JsonRandomRun : public RepoTest {
 protected:
  static void SetUpTestSuite() { git_libgit2_init(); }
  static void TearDownTestSuite() { git_libgit2_shutdown(); }
};

TEST_F(JsonRandomRun, BinaryAgreesWithDirectScansOfRandomRepositories) {
  const int repos = EnvInt("KORVANE_JSON_REPOS", 24);
  const uint32_t seed = static_cast<uint32_t>(EnvInt("KORVANE_JSON_SEED", 777));
  git(tmp.path(), {"config", "--global", "advice.detachedHead", "false"});
  git(tmp.path(), {"config", "--global", "init.defaultBranch", "main"});

  std::vector<report::Target> targets;
  for (int i = 0; i < repos; ++i) {
    Generator gen(git, Path("g" + std::to_string(i)), seed + static_cast<uint32_t>(i));
    gen.Build();
    if (HasFatalFailure()) return;
    targets.push_back({"repo-" + std::to_string(100 + i), gen.work()});
  }
  targets.push_back({"repo-000-missing", Path("missing")});  // a failed record among them

  // The configuration lists them in a shuffled order; the report sorts them by name.
  std::vector<report::Target> shuffled = targets;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
  std::string ini = "[projects]\n";
  for (const report::Target& t : shuffled) ini += t.Name + " = " + t.Path + "\n";
  WriteFile(Path("repos.ini"), ini);

  korvane::testing::ProcessOptions opts;
  opts.env = {{"HOME", git.home()},
              {"XDG_CONFIG_HOME", git.home() + "/.config"},
              {"GIT_CONFIG_NOSYSTEM", "1"},
              {"TZ", "UTC"}};
  korvane::testing::ProcessResult run = korvane::testing::Run(
      {korvane::testing::KorvaneBinary(), "-config", Path("repos.ini"), "-json", "-jobs", "3"},
      opts);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");

  std::sort(targets.begin(), targets.end(),
            [](const report::Target& a, const report::Target& b) { return a.Name < b.Name; });
  auto scanner = NewScanner(util::SystemClock());
  std::vector<RepoStatus> records = ScanAll(*scanner, targets, 1);
  render::ReportInput want;
  want.version = "1.3.0";
  want.summary = CountSummary(records);
  want.records = std::move(records);
  EXPECT_EQ(run.out, render::JSON(want));
  EXPECT_NE(run.out.find("\"errors\": 1"), std::string::npos);
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
