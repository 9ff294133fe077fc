/*
 * Exercises reading a whole file under a size bound and saving a file atomically, against real
 * files, pipes, links and devices. Each test builds its files in a TempDir of its own, calls the
 * function, then looks at the file system again, so it checks what is left on disk as well as the
 * result. Failures are compared by their full message, which makes the wording part of what
 * callers get.
 */
#include "util/osfile.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/testutil.h"

namespace korvane::util {
namespace {

using korvane::testing::Entries;
using korvane::testing::ModeOf;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;

TEST(ReadWholeFile, SizeBound) {
  TempDir dir;
  WriteFile(dir / "f", std::string(1024, 'x'));
  struct Case {
    uint64_t max;
    bool ok;
  };
  // The bound is inclusive: 1024 bytes pass with a maximum of 1024 and fail with 1023. Zero is a
  // real bound, under which this file fails; kNoSizeLimit is what lifts it.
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
  // One byte past the limit, 1048577 against 1048576. The message gives this limit as 1 MiB, while
  // 1023 above is printed in bytes.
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
  // A blocking open of a pipe without a writer would hang, and /dev/zero has no end, so the kind
  // of file must be found out before either can stall the read.
  for (const std::string& path : {dir / "pipe", std::string("/dev/zero")}) {
    auto text = ReadWholeFile(path);
    ASSERT_FALSE(text) << path;
    EXPECT_EQ(text.error().message, path + ": not a regular file");
  }
}

// Sets the umask for the life of the object.
class Umask {
 public:
  // umask() returns the mask it replaces, so one call both sets the new mask and saves the old.
  // The mask belongs to the whole process, so nested objects must end in reverse order.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(SaveFileAtomic, NewModeIsExactAndAnExistingFileKeepsItsOwn) {
  TempDir dir;
  // Under this mask a plain create with 0644 would give 0600, so finding 0644 shows that new_mode
  // is not cut by the umask.
  const Umask strict(077);
  SaveOptions options;
  options.new_mode = 0644;
  ASSERT_TRUE(SaveFileAtomic(dir / "new.prom", "a\n", options));
  EXPECT_EQ(ModeOf(dir / "new.prom"), 0644u);
  // Without a mode of its own, a new file is 0666 less the umask, as before.
  ASSERT_TRUE(SaveFileAtomic(dir / "plain.ini", "a\n"));
  EXPECT_EQ(ModeOf(dir / "plain.ini"), 0600u);

  WriteFile(dir / "old.prom", "old\n");
  ASSERT_EQ(::chmod((dir / "old.prom").c_str(), 0640), 0);
  // The options still ask for 0644; the 0640 found afterwards shows that new_mode counts for new
  // files only.
  ASSERT_TRUE(SaveFileAtomic(dir / "old.prom", "new\n", options));
  EXPECT_EQ(ModeOf(dir / "old.prom"), 0640u);
  EXPECT_EQ(korvane::testing::ReadFile(dir / "old.prom"), "new\n");

  // A link is written through: the link stays, its target is replaced and keeps its mode.
  ASSERT_EQ(::symlink("old.prom", (dir / "link.prom").c_str()), 0);
  ASSERT_TRUE(SaveFileAtomic(dir / "link.prom", "linked\n", options));
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and report a regular file.
  ASSERT_EQ(::lstat((dir / "link.prom").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(korvane::testing::ReadFile(dir / "old.prom"), "linked\n");
  EXPECT_EQ(ModeOf(dir / "old.prom"), 0640u);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"link.prom", "new.prom", "old.prom", "plain.ini"}));
}

TEST(SaveFileAtomic, OnlyRegularFilesAreReplacedWhenAsked) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
  WriteFile(dir / "dir/keep", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  // The link leads to the pipe beside it, and the expected message names the pipe, not the link.
  ASSERT_EQ(::symlink("pipe", (dir / "to-pipe").c_str()), 0);
  SaveOptions options;
  options.regular_only = true;
  const std::pair<std::string, std::string> cases[] = {
      {dir / "dir", "open " + dir / "dir" + ": is a directory"},
      {dir / "pipe", dir / "pipe" + ": not a regular file"},
      {dir / "to-pipe", dir / "pipe" + ": not a regular file"},
      {"/dev/null", "/dev/null: not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    Expected<void> saved = SaveFileAtomic(path, "content", options);
    ASSERT_FALSE(saved) << path;
    EXPECT_EQ(saved.error().message, message);
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(korvane::testing::ReadFile(dir / "dir/keep"), "x");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"dir", "pipe", "to-pipe"}));
}

}  // namespace
}  // namespace korvane::util
