/*
 * Drives ScanAll with scanners written for the tests, so that record order, thread limits,
 * progress calls, exceptions and deadlines are checked without a git repository. A test hands over
 * targets and a scanner, then compares the returned records with the targets by index or asks the
 * scanner what it saw on the worker threads. Scanners that count do so in mutable members, because
 * Scan is const and runs on several threads at once. Where a deadline leaves inspections behind,
 * the scanner must outlive them: the test opens the gate and waits for LeftRunning to reach zero
 * first.
 */
#include "gitmonitor/scanall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "gitmonitor/scanall_internal.h"

namespace korvane::gitmonitor {
namespace {

// A scanner whose behaviour is chosen by the target's name: "slow*" sleeps, "fail*" records an
// error after filling the record, "bare*" records only an error. It counts how many scans run
// at once and keeps the thread shares it was given.
class FakeScanner : public GitScanner {
 public:
  report::RepoStatus Scan(const std::string& name, const std::string& path,
                          int threads) const override {
    int now = ++running_;
    {
      std::lock_guard lock(mu_);
      // now was taken before the lock, so a scan that saw 3 may get here before one that saw 2;
      // max keeps the 3.
      peak_ = std::max(peak_, now);
      threads_.insert(std::this_thread::get_id());
      shares_.insert(threads);
    }
    if (name.rfind("slow", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running_;
    report::RepoStatus r;
    r.Name = name;
    r.Path = path;
    // Returns before ChangedFiles is filled, so a "bare" record has no map at all, while a "fail"
    // record below has an empty one.
    if (name.rfind("bare", 0) == 0) {
      r.Fail(Error("scanner exploded"));
      return r;
    }
    r.ChangedFiles.emplace();
    r.IsClean = true;
    if (name.rfind("fail", 0) == 0) r.Fail(Error("failed to open repo: boom"));
    return r;
  }
  // These readers take no lock, so they are for use once ScanAll has returned and no scan is
  // running.
  int peak() const { return peak_; }
  size_t thread_count() const { return threads_.size(); }
  std::set<int> shares() const { return shares_; }

 private:
  mutable std::atomic<int> running_{0};
  mutable std::mutex mu_;
  mutable int peak_ = 0;
  mutable std::set<std::thread::id> threads_;
  mutable std::set<int> shares_;
};

std::vector<report::Target> Targets(const std::vector<std::string>& names) {
  std::vector<report::Target> out;
  for (const auto& n : names) out.push_back({n, "/repos/" + n});
  return out;
}

TEST(ScanAll, ResultsFollowTargetOrderWhateverFinishesFirst) {
  FakeScanner scanner;
  // With four workers, b and d are done after about 2 ms, slow-a and slow-c after about 62 ms.
  // Records stored in the order they finish would fail the comparison by index.
  auto targets = Targets({"slow-a", "b", "slow-c", "d", "e"});
  auto results = ScanAll(scanner, targets, 4);
  ASSERT_EQ(results.size(), targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(results[i].Name, targets[i].Name);
    EXPECT_EQ(results[i].Path, targets[i].Path);
  }
}

TEST(ScanAll, FailedRecordsAreKeptAsTheScannerMadeThem) {
  FakeScanner scanner;
  auto results = ScanAll(scanner, Targets({"fail1", "bare1", "ok"}), 2);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].ErrorMsg, "failed to open repo: boom");
  EXPECT_TRUE(results[0].ChangedFiles.has_value());

  EXPECT_EQ(results[1].Name, "bare1");
  EXPECT_EQ(results[1].Path, "/repos/bare1");
  EXPECT_EQ(results[1].ErrorMsg, "scanner exploded");
  EXPECT_FALSE(results[1].ChangedFiles.has_value());

  EXPECT_EQ(results[2].ErrorMsg, "");
}

// The workers value is the budget of the whole run: the threads started and the share each
// inspection gets never multiply beyond it.
TEST(ScanAll, InspectionsShareTheThreadBudget) {
  // share is the budget divided by the inspections that can run side by side, rounded down and at
  // least 1. Jobs 4 on 2 targets gives 2 each, 8 on 3 gives 8 / 3 = 2, and 5 on 1 gives all 5.
  // Jobs 0 takes the processor count as the budget; 40000 is first cut to kMaxWorkers.
  struct Case {
    int64_t jobs;
    size_t targets;
    int share;
  };
  const int cpus = static_cast<int>(ProcessorCount());
  const Case cases[] = {
      {1, 6, 1},
      {2, 6, 1},
      {4, 2, 2},
      {8, 3, 2},
      {5, 1, 5},
      {0, 1, cpus},
      {0, 100, 1},
      {40000, 2, kMaxWorkers / 2},
      {40000, 1, kMaxWorkers},
  };
  for (const Case& c : cases) {
    FakeScanner scanner;
    std::vector<std::string> names;
    for (size_t i = 0; i < c.targets; ++i) names.push_back("t" + std::to_string(i));
    ScanAll(scanner, Targets(names), c.jobs);
    // Comparing whole sets demands that every inspection of the row got this share: one with
    // another value would add a second element.
    EXPECT_EQ(scanner.shares(), std::set<int>{c.share}) << "jobs " << c.jobs << ", " << c.targets;
  }
  // The limits of the helper itself: no targets still yields 1, 3 threads over 4 inspections round
  // down to 0 and are raised to 1, and 2^40 is cut to INT32_MAX.
  EXPECT_EQ(inspectionShare(0, 0), 1);
  EXPECT_EQ(inspectionShare(3, 4), 1);
  EXPECT_EQ(inspectionShare(int64_t{1} << 40, 1), INT32_MAX);
}

TEST(ScanAll, WorkerCount) {
  // max_peak bounds the scans running at once: 50 jobs on 3 targets can use 3 workers, 40000 on
  // 300 stop at kMaxWorkers. Zero and negative jobs both stand for the processor count, which may
  // exceed the 6 targets, hence the std::min below.
  struct Case {
    int64_t jobs;
    size_t targets;
    int max_peak;
  };
  const int cpus = static_cast<int>(ProcessorCount());
  const Case cases[] = {
      {1, 6, 1}, {2, 6, 2}, {0, 6, cpus}, {-3, 6, cpus}, {50, 3, 3}, {40000, 300, kMaxWorkers},
  };
  for (const Case& c : cases) {
    FakeScanner scanner;
    std::vector<std::string> names;
    for (size_t i = 0; i < c.targets; ++i) names.push_back("slow" + std::to_string(i));
    auto results = ScanAll(scanner, Targets(names), c.jobs);
    EXPECT_EQ(results.size(), c.targets);
    EXPECT_LE(scanner.peak(), c.max_peak) << "jobs " << c.jobs;
    EXPECT_LE(scanner.thread_count(), static_cast<size_t>(std::min<int>(c.max_peak, c.targets)));
    // The lower bound needs room for two workers, so on a machine with one processor the cpus rows
    // skip it. The "slow" names keep each scan counted for some 62 ms, long enough for a second
    // worker to join.
    if (c.max_peak > 1 && c.targets > 1) {
      EXPECT_GE(scanner.peak(), 2) << "jobs " << c.jobs;
    }
  }
}

TEST(ScanAll, ProgressCountsOneToNUnderOneLock) {
  FakeScanner scanner;
  auto targets = Targets({"slow-a", "b", "c", "slow-d", "e", "f", "g"});
  // counts, names and overlapped are plain variables written from worker threads, which works only
  // because ScanAll makes one progress call at a time. inside checks that promise.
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

// Counts the threads it runs on, nothing more, so that a large run stays quick.
class CountingScanner : public GitScanner {
 public:
  report::RepoStatus Scan(const std::string& name, const std::string& path, int) const override {
    {
      std::lock_guard lock(mu_);
      threads_.insert(std::this_thread::get_id());
    }
    report::RepoStatus r;
    r.Name = name;
    r.Path = path;
    return r;
  }
  size_t thread_count() const { return threads_.size(); }

 private:
  mutable std::mutex mu_;
  mutable std::set<std::thread::id> threads_;
};

// -jobs is a wish, not a thread count: a huge value starts at most kMaxWorkers threads.
TEST(ScanAll, HugeJobsOnManyTargetsStaysWithinTheWorkerCap) {
  CountingScanner scanner;
  std::vector<report::Target> targets;
  for (int i = 0; i < 100000; ++i) targets.push_back({"t" + std::to_string(i), "/r"});
  int64_t last = 0;
  auto results =
      ScanAll(scanner, targets, 40000,
              [&](int64_t done, const std::string&, const std::string&) { last = done; });
  ASSERT_EQ(results.size(), targets.size());
  EXPECT_EQ(results[99999].Name, "t99999");
  EXPECT_EQ(last, 100000);
  EXPECT_LE(scanner.thread_count(), static_cast<size_t>(kMaxWorkers));
}

// Exceptions out of one inspection become its record; the others are untouched.
TEST(ScanAll, AnExceptionBecomesThatTargetsErrorRecord) {
  class ThrowingScanner : public GitScanner {
   public:
    report::RepoStatus Scan(const std::string& name, const std::string& path, int) const override {
      if (name == "alloc") throw std::bad_alloc();
      // std::system_error appends the platform's text for the code to this message, so the test
      // below compares only the start of ErrorMsg.
      if (name == "thread") {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start thread");
      }
      // An int is no std::exception and has no what(), so the record can only say "unknown error".
      if (name == "other") throw 42;
      report::RepoStatus r;
      r.Name = name;
      r.Path = path;
      return r;
    }
  };
  ThrowingScanner scanner;
  // With one job the targets after "alloc" still need their records, so an exception must not end
  // the run.
  for (int64_t jobs : {1, 4}) {
    auto results = ScanAll(scanner, Targets({"alloc", "ok", "thread", "other"}), jobs);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].Name, "alloc");
    EXPECT_EQ(results[0].Path, "/repos/alloc");
    EXPECT_EQ(results[0].ErrorMsg, "inspection failed: out of memory");
    EXPECT_EQ(results[1].ErrorMsg, "");
    EXPECT_EQ(results[2].ErrorMsg.rfind("inspection failed: cannot start thread: ", 0), 0u)
        << results[2].ErrorMsg;
    EXPECT_EQ(results[3].ErrorMsg, "inspection failed: unknown error");
  }
}

// Targets named "block*" wait until the test opens the gate; the others return at once.
class BlockingScanner : public GitScanner {
 public:
  report::RepoStatus Scan(const std::string& name, const std::string& path, int) const override {
    if (name.rfind("block", 0) == 0) {
      std::unique_lock lock(mu_);
      // Counted before the wait and never taken back, so blocked_ is the number of scans that ever
      // reached the gate, even after Open.
      ++blocked_;
      // wait gives up mu_ while it sleeps, so more scans can arrive and be counted. The predicate
      // covers spurious wakeups and lets a scan that comes after Open pass at once.
      cv_.wait(lock, [&] { return open_; });
    }
    report::RepoStatus r;
    r.Name = name;
    r.Path = path;
    r.CurrentBranch = "found";
    return r;
  }
  void Open() {
    std::lock_guard lock(mu_);
    // Set under mu_, so that a scan between testing open_ and going to sleep cannot miss the
    // notification.
    open_ = true;
    cv_.notify_all();
  }
  int blocked() const {
    std::lock_guard lock(mu_);
    return blocked_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable int blocked_ = 0;
  bool open_ = false;
};

// Waits (bounded) until every inspection left behind has returned, so that the scanner they
// use may go away.
bool AllLeftBehindReturned(const LeftRunning& left) {
  // 1000 rounds of 10 ms bound the wait at about 10 seconds; a count still above zero then makes
  // the caller's assertion fail.
  for (int i = 0; i < 1000 && left.Count() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return left.Count() == 0;
}

TEST(ScanAll, AnInspectionPastItsDeadlineGetsAnErrorRecordAndIsLeftBehind) {
  struct Case {
    int64_t jobs;
    std::vector<std::string> names;
  };
  // With one worker the blocked inspection must not hold up the rest: a fresh worker takes over.
  const Case cases[] = {
      {1, {"block-a", "b", "c"}},
      {2, {"a", "block-b", "c", "d"}},
      {3, {"block-a", "block-b", "c", "block-d", "e"}},
  };
  for (const Case& c : cases) {
    BlockingScanner scanner;
    std::vector<std::string> progress;
    LeftRunning left;
    // The first row traced: block-a holds the only worker, gets its error record after 50 ms, and
    // b and c run on a fresh worker. ScanAll returns while block-a still waits inside the scanner.
    auto results = ScanAll(
        scanner, Targets(c.names), c.jobs,
        [&](int64_t, const std::string& name, const std::string&) { progress.push_back(name); },
        std::chrono::milliseconds(50), &left);
    ASSERT_EQ(results.size(), c.names.size());
    int blocked = 0;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(results[i].Name, c.names[i]);
      EXPECT_EQ(results[i].Path, "/repos/" + c.names[i]);
      if (c.names[i].rfind("block", 0) == 0) {
        ++blocked;
        EXPECT_EQ(results[i].ErrorMsg, "inspection did not finish within 50ms");
        EXPECT_EQ(results[i].CurrentBranch, "");
      } else {
        EXPECT_EQ(results[i].ErrorMsg, "");
        EXPECT_EQ(results[i].CurrentBranch, "found");
      }
    }
    EXPECT_EQ(progress.size(), c.names.size());
    EXPECT_EQ(scanner.blocked(), blocked);
    EXPECT_EQ(left.Count(), blocked);
    // The scanner lives in this iteration and the blocked threads still use its mutex, so they
    // must be released and gone before the loop body ends.
    scanner.Open();
    ASSERT_TRUE(AllLeftBehindReturned(left));
  }
}

// Fresh workers replace blocked ones only up to the worker cap; once every worker is blocked,
// the targets left are reported as not inspected instead of waited for.
TEST(ScanAll, BlockedWorkersAreReplacedOnlyUpToTheCap) {
  BlockingScanner scanner;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("block" + std::to_string(1000 + i));
  LeftRunning left;
  auto results = ScanAll(scanner, Targets(names), 1, nullptr, std::chrono::milliseconds(1), &left);
  ASSERT_EQ(results.size(), names.size());
  // A run with one job gives up on kMaxWorkers + 1 inspections, 257 as the message below has it.
  // Targets 0 to 256 time out; the other 43, 257 to 299, never reach the scanner.
  const size_t started = static_cast<size_t>(kMaxWorkers) + 1;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(results[i].Name, names[i]);
    EXPECT_EQ(results[i].ErrorMsg,
              i < started ? "inspection did not finish within 1ms"
                          : "not inspected: 257 inspections did not finish within the deadline")
        << i;
  }
  EXPECT_EQ(scanner.blocked(), static_cast<int>(started));
  EXPECT_EQ(left.Count(), static_cast<int64_t>(started));
  scanner.Open();
  ASSERT_TRUE(AllLeftBehindReturned(left));
}

// Without a deadline the run waits for every inspection, however long it takes.
TEST(ScanAll, NoDeadlineWaitsForEveryInspection) {
  BlockingScanner scanner;
  // Opens the gate only once block-b is waiting, and 100 ms later still, so a ScanAll that gave up
  // early would return without its finished record.
  std::thread opener([&] {
    while (scanner.blocked() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scanner.Open();
  });
  LeftRunning left;
  // A deadline of zero means none, not one that has already passed.
  auto results = ScanAll(scanner, Targets({"a", "block-b"}), 2, nullptr,
                         std::chrono::milliseconds::zero(), &left);
  opener.join();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].ErrorMsg, "");
  EXPECT_EQ(results[1].CurrentBranch, "found");
  EXPECT_EQ(left.Count(), 0);
}

TEST(ScanAll, DeadlineMessage) {
  // A whole number of seconds is written in s; 250 ms is not one and stays in ms.
  EXPECT_EQ(deadlineMessage(kDefaultInspectionDeadline), "inspection did not finish within 60s");
  EXPECT_EQ(deadlineMessage(std::chrono::seconds(5)), "inspection did not finish within 5s");
  EXPECT_EQ(deadlineMessage(std::chrono::milliseconds(250)),
            "inspection did not finish within 250ms");
}

}  // namespace
}  // namespace korvane::gitmonitor
