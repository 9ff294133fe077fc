#include "util/osfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/testutil.h"

namespace korvane::util {
namespace {

using korvane::testing::TempDir;
using korvane::testing::WriteFile;

TEST(ReadWholeFile, SizeBound) {
  TempDir dir;
  WriteFile(dir / "f", std::string(1024, 'x'));
  struct Case {
    uint64_t max;
    bool ok;
  };
  for (const Case& c : {Case{kNoSizeLimit, true}, Case{1024, true}, Case{2048, true},
                        Case{1023, false}, Case{0, false}}) {
    auto text = ReadWholeFile(dir / "f", nullptr, c.max);
    ASSERT_EQ(static_cast<bool>(text), c.ok) << c.max;
    if (c.ok) {
      EXPECT_EQ(text->size(), 1024u);
    }
  }
  EXPECT_EQ(ReadWholeFile(dir / "f", nullptr, 1023).error().message,
            dir / "f" + ": file larger than 1023 bytes");
  EXPECT_EQ(ReadWholeFile(dir / "f", nullptr, 512).error().message,
            dir / "f" + ": file larger than 512 bytes");
  EXPECT_EQ(ReadWholeFile(dir / "f", nullptr, 1).error().message,
            dir / "f" + ": file larger than 1 bytes");
  WriteFile(dir / "big", std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(ReadWholeFile(dir / "big", nullptr, 1 << 20).error().message,
            dir / "big" + ": file larger than 1 MiB");
  // A file whose size the system reports as zero is still bound while it is read.
  auto status = ReadWholeFile("/proc/self/status", nullptr, 16);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "/proc/self/status: file larger than 16 bytes");
}

TEST(ReadWholeFile, OnlyRegularFiles) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  for (const std::string& path : {dir / "pipe", std::string("/dev/zero")}) {
    auto text = ReadWholeFile(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().message, path + ": not a regular file");
  }
}

}  // namespace
}  // namespace korvane::util
