#include "gitmonitor/scanall.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace korvane::gitmonitor {

namespace {
// A queue without buffer space: Put returns only once a worker has taken the value, so the
// feeding thread never runs ahead of the workers.
class Rendezvous {
 public:
  void Put(size_t value) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !full_; });
    value_ = value;
    full_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !full_; });
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  /// The next value, or nothing once the queue is closed and drained.
  std::optional<size_t> Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return full_ || closed_; });
    if (!full_) return std::nullopt;
    full_ = false;
    cv_.notify_all();
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t value_ = 0;
  bool full_ = false;
  bool closed_ = false;
};

int64_t CountProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

int64_t ProcessorCount() {
  static const int64_t count = CountProcessors();
  return count;
}

int inspectionShare(int64_t budget, int64_t workers) {
  if (budget < 1 || workers < 1) return 1;
  return static_cast<int>(std::clamp<int64_t>(budget / workers, 1, INT32_MAX));
}

std::vector<RepoStatus> ScanAll(const GitScanner& scanner, const std::vector<Target>& targets,
                                int64_t workers, const ProgressFunc& progress) {
  const int64_t budget = workers > 0 ? workers : ProcessorCount();
  const size_t n = targets.size();
  std::vector<RepoStatus> results(n);
  Rendezvous queue;
  std::mutex progress_mu;
  int64_t completed = 0;

  const size_t count = std::min<size_t>(static_cast<size_t>(budget), n);
  const int share = inspectionShare(budget, static_cast<int64_t>(count));
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t w = 0; w < count; ++w) {
    threads.emplace_back([&] {
      while (std::optional<size_t> i = queue.Take()) {
        const Target& target = targets[*i];
        results[*i] = scanner.Scan(target.Name, target.Path, share);
        if (progress) {
          std::lock_guard lock(progress_mu);
          progress(++completed, target.Name, target.Path);
        }
      }
    });
  }
  for (size_t i = 0; i < n; ++i) queue.Put(i);
  queue.Close();
  for (std::thread& t : threads) t.join();
  return results;
}

}  // namespace korvane::gitmonitor
