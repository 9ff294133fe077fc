#include "gitmonitor/scanall.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace korvane::gitmonitor {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kIdle = SIZE_MAX;

std::atomic<int64_t> left_running{0};

// What the workers and the thread that started them share. A worker left behind at its
// deadline holds it too, so it stays valid however long that worker stays blocked.
struct Shared {
  std::mutex mu;
  // Only the starting thread waits here; a worker wakes it when an inspection ends (and when one
  // begins while it is awaiting_start).
  std::condition_variable cv;
  std::vector<Target> targets;
  std::vector<RepoStatus> results;
  std::vector<char> abandoned;  // per target: its record is already written, drop the result
  ProgressFunc progress;
  size_t next = 0;              // the first target not yet claimed
  size_t finished = 0;          // records written
  size_t live = 0;              // workers still taking targets
  bool awaiting_start = false;  // the starting thread waits without a deadline in view
  // Per worker: the target it is inspecting (kIdle when none) and since when.
  std::vector<size_t> current;
  std::vector<SteadyClock::time_point> began;

  // Writes target i's record; the caller holds mu.
  void finish(size_t i, RepoStatus record) {
    results[i] = std::move(record);
    ++finished;
    if (!progress) return;
    // The progress line only informs: failing to draw it must not lose the record.
    try {
      progress(static_cast<int64_t>(finished), targets[i].Name, targets[i].Path);
    } catch (...) {
    }
  }
};

RepoStatus ErrorRecord(const Target& target, const std::string& message) {
  RepoStatus record;
  record.Name = target.Name;
  record.Path = target.Path;
  record.Fail(Error(message));
  return record;
}

// One inspection; whatever it throws becomes its record.
RepoStatus Inspect(const GitScanner& scanner, const Target& target, int share) {
  try {
    return scanner.Scan(target.Name, target.Path, share);
  } catch (const std::bad_alloc&) {
    return ErrorRecord(target, "inspection failed: out of memory");
  } catch (const std::exception& e) {
    return ErrorRecord(target, std::string("inspection failed: ") + e.what());
  } catch (...) {
    return ErrorRecord(target, "inspection failed: unknown error");
  }
}

void Work(const std::shared_ptr<Shared>& s, const GitScanner& scanner, int share, size_t id) {
  std::unique_lock lock(s->mu);
  while (s->next < s->targets.size()) {
    const size_t i = s->next++;
    s->current[id] = i;
    s->began[id] = SteadyClock::now();
    // The targets never change once the workers run, so no copy (nothing that could throw).
    const Target& target = s->targets[i];
    // The starting thread, when it knows of no running inspection, waits for one to begin.
    if (s->awaiting_start) s->cv.notify_one();
    lock.unlock();
    RepoStatus record = Inspect(scanner, target, share);
    lock.lock();
    if (s->abandoned[i]) {
      // Given up on: the record is written, and a fresh worker has taken this one's place.
      --left_running;
      return;
    }
    s->current[id] = kIdle;
    s->finish(i, std::move(record));
    s->cv.notify_one();
  }
  --s->live;
  s->cv.notify_one();
}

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

int64_t InspectionsLeftRunning() { return left_running.load(); }

std::string DeadlineMessage(std::chrono::milliseconds deadline) {
  const int64_t ms = deadline.count();
  const std::string amount =
      ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
  return "inspection did not finish within " + amount;
}

std::vector<RepoStatus> ScanAll(const GitScanner& scanner, const std::vector<Target>& targets,
                                int64_t workers, const ProgressFunc& progress,
                                std::chrono::milliseconds deadline) {
  const size_t n = targets.size();
  if (n == 0) return {};
  // Past a year the time arithmetic could overflow; no run waits that long anyway.
  if (deadline < std::chrono::milliseconds::zero() || deadline > std::chrono::hours(24 * 365)) {
    deadline = std::chrono::milliseconds::zero();
  }
  const int64_t budget = std::min(workers > 0 ? workers : ProcessorCount(), kMaxWorkers);
  const size_t count = std::min<size_t>(static_cast<size_t>(budget), n);
  const int share = inspectionShare(budget, static_cast<int64_t>(count));

  auto s = std::make_shared<Shared>();
  s->targets = targets;
  s->results.resize(n);
  s->abandoned.assign(n, 0);
  s->progress = progress;

  std::vector<std::thread> threads;  // by worker id; an empty one for work done on this thread
  std::vector<char> left;            // by worker id: given up on at its deadline
  size_t given_up = 0;               // inspections left behind at their deadline
  std::unique_lock lock(s->mu);
  const auto add_worker = [&]() -> size_t {
    s->current.push_back(kIdle);
    s->began.emplace_back();
    threads.emplace_back();
    left.push_back(0);
    return threads.size() - 1;
  };
  // The new worker waits for the lock held here before it takes a target.
  const auto start = [&]() -> bool {
    const size_t id = add_worker();
    try {
      threads[id] = std::thread(Work, s, std::cref(scanner), share, id);
    } catch (const std::system_error&) {
      return false;
    }
    ++s->live;
    return true;
  };
  // Inspects what is left on this thread, without a deadline: the last resort when no thread
  // can be started.
  const auto work_here = [&] {
    const size_t id = add_worker();
    ++s->live;
    lock.unlock();
    Work(s, scanner, share, id);
    lock.lock();
  };

  for (size_t w = 0; w < count; ++w) {
    if (!start()) break;
  }
  while (s->finished < n) {
    if (s->live == 0 && s->next < n) {
      if (given_up == 0) {
        work_here();
        continue;
      }
      // Every worker is blocked and no more may be started: the rest are not inspected.
      const std::string message = "not inspected: " + std::to_string(given_up) +
                                  " inspections did not finish within the deadline";
      while (s->next < n) {
        const size_t i = s->next++;
        s->finish(i, ErrorRecord(s->targets[i], message));
      }
      continue;
    }
    if (deadline == std::chrono::milliseconds::zero()) {
      s->cv.wait(lock);
      continue;
    }
    size_t oldest = kIdle;
    for (size_t id = 0; id < threads.size(); ++id) {
      if (left[id] || s->current[id] == kIdle) continue;
      if (oldest == kIdle || s->began[id] < s->began[oldest]) oldest = id;
    }
    if (oldest == kIdle) {
      s->awaiting_start = true;
      s->cv.wait(lock);
      s->awaiting_start = false;
      continue;
    }
    const SteadyClock::time_point due = s->began[oldest] + deadline;
    if (SteadyClock::now() < due) {
      s->cv.wait_until(lock, due);
      continue;
    }
    const size_t i = s->current[oldest];
    s->abandoned[i] = 1;
    s->current[oldest] = kIdle;
    left[oldest] = 1;
    --s->live;
    ++left_running;
    s->finish(i, ErrorRecord(s->targets[i], DeadlineMessage(deadline)));
    // A fresh worker takes its place, up to kMaxWorkers of them in a run.
    if (++given_up <= static_cast<size_t>(kMaxWorkers) && s->next < n) start();
  }
  std::vector<RepoStatus> results = std::move(s->results);
  lock.unlock();
  for (size_t id = 0; id < threads.size(); ++id) {
    if (!threads[id].joinable()) continue;
    if (left[id]) {
      threads[id].detach();
    } else {
      threads[id].join();
    }
  }
  return results;
}

}  // namespace korvane::gitmonitor
