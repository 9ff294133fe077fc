#include "gitmonitor/scanall.h"

#include <git2.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/scanall_internal.h"
#include "util/env.h"
#include "util/fsys.h"
#include "util/paths.h"
#include "util/processors.h"

namespace korvane::gitmonitor {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kIdle = SIZE_MAX;

// One worker as the starting thread sees it.
struct Slot {
  size_t target = kIdle;          // the target it is inspecting, kIdle when none
  SteadyClock::time_point began;  // since when
  bool left = false;              // given up at its deadline
};

// What the workers and the thread that started them share. A worker left behind at its
// deadline holds it too, so it stays valid however long that worker stays blocked.
struct Shared {
  std::mutex mu;
  // Only the starting thread waits here; a worker wakes it when the last inspection ends, when it
  // stops taking targets, and when an inspection begins while it is awaiting_start.
  std::condition_variable cv;
  std::vector<report::Target> targets;
  std::vector<report::RepoStatus> results;
  std::vector<char> abandoned;  // per target: its record is already written, drop the result
  std::vector<Slot> slots;      // per worker, by id
  ProgressFunc progress;
  size_t next = 0;              // the first target not yet claimed
  size_t finished = 0;          // records written
  size_t live = 0;              // workers still taking targets
  bool awaiting_start = false;  // the starting thread waits without a deadline in view
  std::shared_ptr<std::atomic<int64_t>> left_running;

  // Writes target i's record; the caller holds mu.
  void finish(size_t i, report::RepoStatus record) {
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

report::RepoStatus errorRecord(const report::Target& target, const std::string& message) {
  report::RepoStatus record;
  record.Name = target.Name;
  record.Path = target.Path;
  record.Fail(Error(message));
  return record;
}

// One inspection; whatever it throws becomes its record.
report::RepoStatus inspect(const GitScanner& scanner, const report::Target& target, int share) {
  try {
    return scanner.Scan(target.Name, target.Path, share);
  } catch (const std::bad_alloc&) {
    return errorRecord(target, "inspection failed: out of memory");
  } catch (const std::exception& e) {
    return errorRecord(target, std::string("inspection failed: ") + e.what());
  } catch (...) {
    return errorRecord(target, "inspection failed: unknown error");
  }
}

void work(const std::shared_ptr<Shared>& s, const GitScanner& scanner, int share, size_t id) {
  std::unique_lock lock(s->mu);
  while (s->next < s->targets.size()) {
    const size_t i = s->next++;
    s->slots[id].target = i;
    s->slots[id].began = SteadyClock::now();
    // The targets never change once the workers run, so no copy (nothing that could throw).
    const report::Target& target = s->targets[i];
    // The starting thread, when it knows of no running inspection, waits for one to begin.
    if (s->awaiting_start) s->cv.notify_one();
    lock.unlock();
    report::RepoStatus record = inspect(scanner, target, share);
    lock.lock();
    if (s->abandoned[i]) {
      // Given up on: the record is written, and a fresh worker has taken this one's place.
      --*s->left_running;
      return;
    }
    s->slots[id].target = kIdle;
    s->finish(i, std::move(record));
    // The starting thread sleeps until the last record or the oldest inspection's deadline:
    // waking it for every record would cost a switch to it and back each time. An inspection
    // that ends before its deadline only makes that wait end early when it is the last one.
    if (s->finished == s->targets.size()) s->cv.notify_one();
  }
  --s->live;
  s->cv.notify_one();
}

}  // namespace

// The workers of one ScanAll, started, watched against the deadline, and joined or left behind.
class WorkerPool {
 public:
  WorkerPool(const GitScanner& scanner, const std::vector<report::Target>& targets,
             const ProgressFunc& progress, const LeftRunning& left)
      : scanner_(scanner), s_(std::make_shared<Shared>()) {
    s_->targets = targets;
    s_->results.resize(targets.size());
    s_->abandoned.assign(targets.size(), 0);
    s_->progress = progress;
    s_->left_running = left.count_;
  }

  std::vector<report::RepoStatus> Run(int64_t workers, std::chrono::milliseconds deadline) {
    const size_t n = s_->targets.size();
    const int64_t budget = std::min(workers > 0 ? workers : ProcessorCount(), kMaxWorkers);
    const size_t count = std::min<size_t>(static_cast<size_t>(budget), n);
    share_ = inspectionShare(budget, static_cast<int64_t>(count));
    lock_ = std::unique_lock(s_->mu);
    for (size_t w = 0; w < count; ++w) {
      if (!start()) break;
    }
    while (s_->finished < n) {
      if (s_->live == 0 && s_->next < n) {
        if (given_up_ == 0) {
          workHere();
        } else {
          reportNotInspected();
        }
      } else if (deadline == std::chrono::milliseconds::zero()) {
        s_->cv.wait(lock_);
      } else {
        watch(deadline);
      }
    }
    std::vector<report::RepoStatus> results = std::move(s_->results);
    lock_.unlock();
    for (size_t id = 0; id < threads_.size(); ++id) {
      if (!threads_[id].joinable()) continue;
      if (s_->slots[id].left) {
        threads_[id].detach();
      } else {
        threads_[id].join();
      }
    }
    return results;
  }

 private:
  size_t addWorker() {
    s_->slots.emplace_back();
    threads_.emplace_back();
    return threads_.size() - 1;
  }

  // A new worker thread; it waits for the lock held here before it takes a target.
  bool start() {
    const size_t id = addWorker();
    try {
      threads_[id] = std::thread(work, s_, std::cref(scanner_), share_, id);
    } catch (const std::system_error&) {
      return false;
    }
    ++s_->live;
    return true;
  }

  // Inspects what is left on this thread, without a deadline: the last resort when no thread
  // can be started.
  void workHere() {
    const size_t id = addWorker();
    ++s_->live;
    lock_.unlock();
    work(s_, scanner_, share_, id);
    lock_.lock();
  }

  // Every worker is blocked and no more may be started: the rest are not inspected.
  void reportNotInspected() {
    const std::string message = "not inspected: " + std::to_string(given_up_) +
                                " inspections did not finish within the deadline";
    while (s_->next < s_->targets.size()) {
      const size_t i = s_->next++;
      s_->finish(i, errorRecord(s_->targets[i], message));
    }
  }

  // Waits for the oldest running inspection to end or reach its deadline, and gives it up then.
  void watch(std::chrono::milliseconds deadline) {
    size_t oldest = kIdle;
    for (size_t id = 0; id < s_->slots.size(); ++id) {
      const Slot& slot = s_->slots[id];
      if (slot.left || slot.target == kIdle) continue;
      if (oldest == kIdle || slot.began < s_->slots[oldest].began) oldest = id;
    }
    if (oldest == kIdle) {
      s_->awaiting_start = true;
      s_->cv.wait(lock_);
      s_->awaiting_start = false;
      return;
    }
    const SteadyClock::time_point due = s_->slots[oldest].began + deadline;
    if (SteadyClock::now() < due) {
      s_->cv.wait_until(lock_, due);
      return;
    }
    Slot& slot = s_->slots[oldest];
    const size_t i = slot.target;
    s_->abandoned[i] = 1;
    slot.target = kIdle;
    slot.left = true;
    --s_->live;
    ++*s_->left_running;
    s_->finish(i, errorRecord(s_->targets[i], deadlineMessage(deadline)));
    // A fresh worker takes its place, up to kMaxWorkers of them in a run.
    if (++given_up_ <= static_cast<size_t>(kMaxWorkers) && s_->next < s_->targets.size()) start();
  }

  const GitScanner& scanner_;
  std::shared_ptr<Shared> s_;
  std::unique_lock<std::mutex> lock_;
  std::vector<std::thread> threads_;  // by worker id; an empty one for work done on this thread
  int share_ = 1;
  size_t given_up_ = 0;  // inspections left behind at their deadline
};

int64_t ProcessorCount() {
  static const int64_t count = util::ProcessorCount();
  return count;
}

Expected<void> CheckRepositoryFiles(const std::string& path) {
  // git reads every loose reference when it fetches, not only those an inspection reads.
  if (auto files = checkRepositoryFiles(path, true); !files) return files.error();
  return {};
}

std::string RepositoryKey(const std::string& path) {
  const std::string common_dir = commonDirectoryOf(gitDirectoryOf(path));
  // The device and inode name a directory however the path reaches it; where the file system
  // gives no inode (Windows), the cleaned absolute path does.
  if (auto st = util::Stat(common_dir); st && st->ino != 0) {
    return std::to_string(st->dev) + ":" + std::to_string(st->ino);
  }
  Expected<std::string> abs = util::AbsPath(common_dir);
  return abs ? *abs : util::CleanPath(common_dir);
}

int inspectionShare(int64_t budget, int64_t workers) {
  if (budget < 1 || workers < 1) return 1;
  return static_cast<int>(std::clamp<int64_t>(budget / workers, 1, INT32_MAX));
}

std::string deadlineMessage(std::chrono::milliseconds deadline) {
  return "inspection did not finish within " + util::DeadlineText(deadline);
}

std::vector<report::RepoStatus> ScanAll(const GitScanner& scanner,
                                        const std::vector<report::Target>& targets, int64_t workers,
                                        const ProgressFunc& progress,
                                        std::chrono::milliseconds deadline, LeftRunning* left) {
  if (targets.empty()) return {};
  // Past a year the time arithmetic could overflow; no run waits that long anyway.
  if (deadline < std::chrono::milliseconds::zero() || deadline > std::chrono::hours(24 * 365)) {
    deadline = std::chrono::milliseconds::zero();
  }
  LeftRunning own;
  WorkerPool pool(scanner, targets, progress, left ? *left : own);
  return pool.Run(workers, deadline);
}

RepositoryScan::RepositoryScan(const util::Clock& clock) {
  git_libgit2_init();
  applyGitEnvironment(util::ProcessEnv());
  // Like git, trust the object database on reading instead of hashing every object read again:
  // a tenth of the work of a run over many small repositories.
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
  scanner_ = NewScanner(clock);
}

RepositoryScan::~RepositoryScan() {
  if (InspectionsLeftRunning()) {
    // A thread left behind may still use the scanner and the library until the process ends.
    (void)scanner_.release();
    return;
  }
  scanner_.reset();
  git_libgit2_shutdown();
}

std::vector<report::RepoStatus> RepositoryScan::Run(const std::vector<report::Target>& targets,
                                                    int64_t workers, const ProgressFunc& progress,
                                                    std::chrono::milliseconds deadline) {
  scanner_->StartRun();
  return ScanAll(*scanner_, targets, workers, progress, deadline, &left_);
}

}  // namespace korvane::gitmonitor
