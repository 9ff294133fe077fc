#include "util/filelock.h"

#include <gtest/gtest.h>

#include "support/testutil.h"

namespace korvane::util {
namespace {

using korvane::testing::TempDir;
using std::chrono::milliseconds;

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

}  // namespace
}  // namespace korvane::util
