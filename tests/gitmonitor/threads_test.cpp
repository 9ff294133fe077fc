// Scan from many threads at once: the same repository and different ones, each answer equal to
// the one a lone scan gives.

#include <atomic>
#include <sstream>
#include <thread>

#include "gitmonitor/history/branches.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

std::string Describe(const RepoStatus& r) {
  std::ostringstream s;
  s << r.Name << '|' << r.Path << '|' << r.CurrentBranch << '|' << r.LastCommitID << '|'
    << r.LastCommitMsg << '|' << r.LastCommitAt.seconds << '|' << r.IsClean << '|'
    << r.ModifiedCount << '|' << r.UntrackedCount << '|' << r.DeletedCount << '|' << r.StashCount
    << '|' << r.HasNoRemote << '|' << r.LastFetchAt.seconds << '|' << r.ErrorMsg;
  if (r.ChangedFiles) {
    for (const auto& [k, v] : *r.ChangedFiles) s << '|' << k << '=' << v;
  }
  if (r.LocalBranches) {
    for (const auto& b : *r.LocalBranches) {
      s << '|' << b.Name << ',' << b.IsHead << ',' << b.Ahead << ',' << b.Behind << ','
        << b.LastCommitAt.seconds << ',' << b.IsStale;
    }
  }
  return s.str();
}

class ThreadsTest : public RepoTest {};

TEST_F(ThreadsTest, EightThreadsAgreeWithALoneScan) {
  std::vector<std::string> targets;
  // Big enough for the status to share its file checks among threads of its own.
  std::map<std::string, std::string> many;
  for (int i = 0; i < 9000; ++i)
    many["d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt"] = "x\n";
  MakeRepo(git, Path("big"), many);
  WriteFile(Path("big/d7/f7.txt"), "changed\n");
  WriteFile(Path("big/d9/new.txt"), "new\n");
  targets.push_back(Path("big"));
  for (int i = 0; i < 5; ++i) {
    const std::string dir = Path("small" + std::to_string(i));
    MakeRepo(git, dir, {{"a.txt", "a\n"}, {"b/c.md", "c\n"}});
    git(dir, {"branch", "feature/" + std::to_string(i)});
    for (int k = 0; k < i; ++k) WriteFile(dir + "/u" + std::to_string(k) + ".txt", "u\n");
    targets.push_back(dir);
  }
  targets.push_back(Path("missing"));
  MakeDirs(Path("plain"));
  targets.push_back(Path("plain"));

  std::vector<std::string> want;
  for (const auto& t : targets) want.push_back(Describe(ScanPath(t)));

  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::atomic<int> mismatches{0};
  std::atomic<int> scans{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t) {
    pool.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Half the threads all take the big repository together, the others spread out.
        const size_t k = t % 2 == 0 ? 0 : static_cast<size_t>(t + round) % targets.size();
        if (Describe(scan->Scan("repo", targets[k], kScanThreads)) != want[k]) ++mismatches;
        ++scans;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(scans.load(), kThreads * kRounds);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_NE(want[0].find("|2|1|0|"), std::string::npos) << want[0];  // 2 modified, 1 untracked
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
