#include "util/filelock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/testutil.h"

namespace korvane::util {
namespace {

using korvane::testing::TempDir;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

TEST(FileLock, SecondHolderWaitsThenGivesUp) {
  TempDir dir;
  const std::string path = dir / ".x.lock";
  auto first = FileLock::Acquire(path, milliseconds(0));
  ASSERT_TRUE(first) << first.error().message;

  bool busy = false;
  auto second = FileLock::Acquire(path, milliseconds(60), &busy);
  EXPECT_FALSE(second);
  EXPECT_TRUE(busy);

  // Released with its holder, and moved holders keep it.
  FileLock moved = std::move(*first);
  EXPECT_FALSE(FileLock::Acquire(path, milliseconds(0)));
  moved = FileLock();
  auto third = FileLock::Acquire(path, milliseconds(0), &busy);
  EXPECT_TRUE(third);
  EXPECT_FALSE(busy);
}

TEST(FileLock, UnopenableFileIsAnErrorNotBusy) {
  TempDir dir;
  bool busy = true;
  auto lock = FileLock::Acquire(dir / "missing/dir/.x.lock", milliseconds(0), &busy);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(busy);
  EXPECT_NE(lock.error().message.find("missing/dir/.x.lock"), std::string::npos);
}

TEST(FileLock, FileExistsOnlyWhileHeld) {
  TempDir dir;
  const std::string path = dir / ".x.lock";
  {
    auto lock = FileLock::Acquire(path, milliseconds(0));
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_TRUE(fs::exists(path));
    // A holder that gives up waiting leaves the holder's file alone.
    EXPECT_FALSE(FileLock::Acquire(path, milliseconds(30)));
    EXPECT_TRUE(fs::exists(path));
    FileLock moved = std::move(*lock);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

// A run waiting on the file of a holder that lets go finds that file removed; it takes the lock
// on the file the name gives then, and never holds it together with the run that made it.
TEST(FileLock, WaiterOnARemovedFileTakesTheNewOne) {
  TempDir dir;
  const std::string path = dir / ".x.lock";
  auto first = FileLock::Acquire(path, milliseconds(0));
  ASSERT_TRUE(first);
  std::atomic<bool> waiter_holds = false;
  std::thread waiter([&] {
    auto lock = FileLock::Acquire(path, milliseconds(20000));
    ASSERT_TRUE(lock) << lock.error().message;
    waiter_holds = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  *first = FileLock();
  // The name is free at once: a run arriving now makes a new file and holds it, whether or not
  // the waiter got there first.
  auto third = FileLock::Acquire(path, milliseconds(20000));
  ASSERT_TRUE(third);
  EXPECT_TRUE(fs::exists(path));
  *third = FileLock();
  waiter.join();
  EXPECT_TRUE(waiter_holds);
  EXPECT_FALSE(fs::exists(path));
}

// Threads taking turns many times: never two holders at once, and nothing left afterwards.
TEST(FileLock, TurnsTakenByManyHoldersStayExclusive) {
  TempDir dir;
  const std::string path = dir / ".x.lock";
  std::atomic<int> inside = 0;
  std::atomic<int> overlaps = 0;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        auto lock = FileLock::Acquire(path, milliseconds(20000));
        if (!lock) {
          ++failures;
          continue;
        }
        if (++inside != 1) ++overlaps;
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(overlaps, 0);
  EXPECT_FALSE(fs::exists(path));
}

// A holder killed while it holds leaves its file, which blocks nobody: the next holder takes it
// over and removes it.
TEST(FileLock, KilledHolderBlocksNobody) {
  TempDir dir;
  const std::string path = dir / ".x.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    auto lock = FileLock::Acquire(path, milliseconds(0));
    if (!lock) _exit(3);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_FALSE(FileLock::Acquire(path, milliseconds(0)));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(fs::exists(path));
  {
    auto lock = FileLock::Acquire(path, milliseconds(0));
    ASSERT_TRUE(lock) << lock.error().message;
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace korvane::util
