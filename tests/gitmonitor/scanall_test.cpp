#include "gitmonitor/scanall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace korvane::gitmonitor {
namespace {

// A scanner whose behaviour is chosen by the target's name: "slow*" sleeps, "fail*" records an
// error, "none*" returns neither record nor error, "bare*" returns only an error, "both*" an
// error next to a failed record. It counts how many scans run at once.
class FakeScanner : public GitScanner {
 public:
  ScanResult Scan(const std::string& name, const std::string& path) const override {
    int now = ++running_;
    {
      std::lock_guard lock(mu_);
      peak_ = std::max(peak_, now);
      threads_.insert(std::this_thread::get_id());
    }
    if (name.rfind("slow", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running_;
    RepoStatus r;
    r.Name = name;
    r.Path = path;
    r.ChangedFiles.emplace();
    r.IsClean = true;
    if (name.rfind("fail", 0) == 0) r.Fail(Error("failed to open repo: boom"));
    if (name.rfind("none", 0) == 0) return {};
    if (name.rfind("bare", 0) == 0) return {std::nullopt, Error("scanner exploded")};
    if (name.rfind("both", 0) == 0) {
      r.Fail(Error("first"));
      return {r, Error("second")};
    }
    return {r, std::nullopt};
  }
  int peak() const { return peak_; }
  size_t thread_count() const { return threads_.size(); }

 private:
  mutable std::atomic<int> running_{0};
  mutable std::mutex mu_;
  mutable int peak_ = 0;
  mutable std::set<std::thread::id> threads_;
};

std::vector<Target> Targets(const std::vector<std::string>& names) {
  std::vector<Target> out;
  for (const auto& n : names) out.push_back({n, "/repos/" + n});
  return out;
}

TEST(ScanAll, ResultsFollowTargetOrderWhateverFinishesFirst) {
  FakeScanner scanner;
  auto targets = Targets({"slow-a", "b", "slow-c", "d", "e"});
  auto results = ScanAll(scanner, targets, 4);
  ASSERT_EQ(results.size(), targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(results[i].Name, targets[i].Name);
    EXPECT_EQ(results[i].Path, targets[i].Path);
  }
}

TEST(ScanAll, FailuresBecomeRecords) {
  FakeScanner scanner;
  auto results = ScanAll(scanner, Targets({"fail1", "none1", "bare1", "both1", "ok"}), 2);
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].ErrorMsg, "failed to open repo: boom");
  EXPECT_TRUE(results[0].ChangedFiles.has_value());

  EXPECT_EQ(results[1].Name, "none1");
  EXPECT_EQ(results[1].Path, "/repos/none1");
  EXPECT_EQ(results[1].ErrorMsg, "");
  EXPECT_FALSE(results[1].ChangedFiles.has_value());

  EXPECT_EQ(results[2].Name, "bare1");
  EXPECT_EQ(results[2].ErrorMsg, "scanner exploded");
  ASSERT_TRUE(results[2].Err.has_value());
  EXPECT_EQ(results[2].Err->message, "scanner exploded");
  EXPECT_FALSE(results[2].ChangedFiles.has_value());

  EXPECT_EQ(results[3].ErrorMsg, "first");  // an error next to a failed record changes nothing
  EXPECT_EQ(results[4].ErrorMsg, "");
}

TEST(ScanAll, WorkerCount) {
  struct Case {
    int64_t jobs;
    size_t targets;
    int max_peak;
  };
  const int cpus = static_cast<int>(ProcessorCount());
  const Case cases[] = {
      {1, 6, 1}, {2, 6, 2}, {0, 6, cpus}, {-3, 6, cpus}, {50, 3, 3},
  };
  for (const Case& c : cases) {
    FakeScanner scanner;
    std::vector<std::string> names;
    for (size_t i = 0; i < c.targets; ++i) names.push_back("slow" + std::to_string(i));
    auto results = ScanAll(scanner, Targets(names), c.jobs);
    EXPECT_EQ(results.size(), c.targets);
    EXPECT_LE(scanner.peak(), c.max_peak) << "jobs " << c.jobs;
    EXPECT_LE(scanner.thread_count(), static_cast<size_t>(std::min<int>(c.max_peak, c.targets)));
    if (c.max_peak > 1 && c.targets > 1) {
      EXPECT_GE(scanner.peak(), 2) << "jobs " << c.jobs;
    }
  }
}

TEST(ScanAll, ProgressCountsOneToNUnderOneLock) {
  FakeScanner scanner;
  auto targets = Targets({"slow-a", "b", "c", "slow-d", "e", "f", "g"});
  std::vector<int64_t> counts;
  std::set<std::string> names;
  std::atomic<int> inside{0};
  bool overlapped = false;
  auto results = ScanAll(scanner, targets, 3,
                         [&](int64_t done, const std::string& name, const std::string& path) {
                           if (++inside > 1) overlapped = true;
                           counts.push_back(done);
                           names.insert(name);
                           EXPECT_EQ(path, "/repos/" + name);
                           std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           --inside;
                         });
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(counts.size(), targets.size());
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], static_cast<int64_t>(i + 1));
  EXPECT_EQ(names.size(), targets.size());
}

TEST(ScanAll, SequentialWithOneJobFollowsTargetOrder) {
  FakeScanner scanner;
  auto targets = Targets({"a", "slow-b", "c"});
  std::vector<std::string> order;
  ScanAll(scanner, targets, 1,
          [&](int64_t, const std::string& name, const std::string&) { order.push_back(name); });
  EXPECT_EQ(order, (std::vector<std::string>{"a", "slow-b", "c"}));
}

TEST(ScanAll, NoTargets) {
  FakeScanner scanner;
  bool called = false;
  auto results = ScanAll(scanner, {}, 4,
                         [&](int64_t, const std::string&, const std::string&) { called = true; });
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(called);
  EXPECT_EQ(scanner.thread_count(), 0u);
}

TEST(CountSummary, Table) {
  auto rec = [](bool clean, std::vector<std::pair<int64_t, int64_t>> branches,
                std::string err = "") {
    RepoStatus r;
    r.IsClean = clean;
    r.ErrorMsg = err;
    if (!branches.empty()) {
      r.LocalBranches.emplace();
      for (auto [a, b] : branches) {
        BranchInfo bi;
        bi.Ahead = a;
        bi.Behind = b;
        r.LocalBranches->push_back(bi);
      }
    }
    return r;
  };
  EXPECT_EQ(CountSummary({}), (Summary{0, 0, 0, 0, 0}));
  EXPECT_EQ(CountSummary({rec(false, {{1, 1}}, "boom")}), (Summary{1, 0, 0, 0, 1}));
  EXPECT_EQ(CountSummary({rec(true, {{1, 0}, {2, 0}, {3, 0}})}), (Summary{1, 0, 1, 0, 0}));
  EXPECT_EQ(CountSummary({rec(true, {{0, 0}, {0, 4}})}), (Summary{1, 0, 0, 1, 0}));
  EXPECT_EQ(CountSummary({rec(false, {{2, 3}})}), (Summary{1, 1, 1, 1, 0}));
  EXPECT_EQ(CountSummary({rec(true, {{0, 0}}), rec(true, {})}), (Summary{2, 0, 0, 0, 0}));
  RepoStatus with_record_level;
  with_record_level.IsClean = true;
  with_record_level.Ahead = 5;  // record-level counts play no part
  EXPECT_EQ(CountSummary({with_record_level}), (Summary{1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace korvane::gitmonitor
