#include "util/fsys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "util/osfile.h"

// These tests use only the C++ library to set up their files, so that they also run on
// Windows, where they check the Windows side of the file-system calls.

namespace korvane::util {
namespace {

namespace fs = std::filesystem;

// A directory of its own under the system's temporary directory, removed with its content.
class Scratch {
 public:
  Scratch() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("korvane-fsys-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  /// The UTF-8 path of `name` inside the directory.
  std::string operator/(std::u8string_view name) const {
    const std::u8string text = (path_ / fs::path(name)).u8string();
    return std::string(text.begin(), text.end());
  }
  std::string str() const { return *this / u8""; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path Native(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void Put(const std::string& utf8_path, const std::string& bytes) {
  std::ofstream out(Native(utf8_path), std::ios::binary);
  out << bytes;
}

TEST(DirStream, ListsNamesWithTheirTypes) {
  Scratch dir;
  Put(dir / u8"plain.txt", "x");
  Put(dir / u8"naïve café.md", "y");
  fs::create_directory(Native(dir / u8"sub"));
  DirStream d(dir.str());
  ASSERT_TRUE(d.valid());
  std::map<std::string, int> seen;
  while (const DirEntry* e = d.Next()) seen[e->d_name] = e->d_type;
  EXPECT_EQ(errno, 0);
  const std::map<std::string, int> want = {{".", DT_DIR},
                                           {"..", DT_DIR},
                                           {"plain.txt", DT_REG},
                                           {"naïve café.md", DT_REG},
                                           {"sub", DT_DIR}};
  ASSERT_EQ(seen.size(), want.size());
  for (const auto& [name, type] : want) {
    ASSERT_EQ(seen.count(name), 1u) << name;
    // Some file systems leave the type to a status call.
    if (seen[name] != DT_UNKNOWN) {
      EXPECT_EQ(seen[name], type) << name;
    }
  }
  FileStat st;
  ASSERT_EQ(d.StatAt("sub", &st, false), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(d.StatAt("naïve café.md", &st, true), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 1);
  EXPECT_NE(d.StatAt("absent", &st, true), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(DirStream, FailsOnWhatIsNoDirectory) {
  Scratch dir;
  Put(dir / u8"file", "x");
  const struct {
    const char8_t* name;
    int err;
  } cases[] = {{u8"file", ENOTDIR}, {u8"missing", ENOENT}};
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    EXPECT_FALSE(DirStream(path).valid()) << path;
    EXPECT_EQ(errno, c.err) << path;
    EXPECT_FALSE(DirStream(path, false).valid()) << path;
    EXPECT_EQ(errno, c.err) << path;
  }
  DirStream none;
  EXPECT_FALSE(none.valid());
}

TEST(DirStream, RefusesALinkWhenAskedNotToFollow) {
  Scratch dir;
  fs::create_directory(Native(dir / u8"target"));
  std::error_code ec;
  fs::create_directory_symlink(Native(dir / u8"target"), Native(dir / u8"link"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_TRUE(DirStream(dir / u8"link").valid());
  EXPECT_TRUE(DirStream(dir / u8"link", true).valid());
  EXPECT_FALSE(DirStream(dir / u8"link", false).valid());
  FileStat st;
  ASSERT_EQ(LinkStat(dir / u8"link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(Stat(dir / u8"link", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FileStat, SizeTypeAndModificationTime) {
  Scratch dir;
  const std::string file = dir / u8"größe.bin";
  Put(file, std::string(1234, 'z'));
  // 2021-03-04T05:06:07.5Z, a time with a fraction every file system here keeps.
  const auto when =
      std::chrono::sys_seconds(std::chrono::seconds(1614834367)) + std::chrono::milliseconds(500);
  fs::last_write_time(Native(file), std::chrono::file_clock::from_sys(when));
  FileStat st;
  ASSERT_EQ(Stat(file, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 1234);
  EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
  // mingw's C++ library sets whole seconds only; where it did, the fraction is gone on disk.
  const bool fraction_kept =
      fs::last_write_time(Native(file)) == std::chrono::file_clock::from_sys(when);
  EXPECT_EQ(st.st_mtim.tv_nsec, fraction_kept ? 500000000 : 0);
  FileStat lst;
  ASSERT_EQ(LinkStat(file, &lst), 0);
  EXPECT_EQ(lst.st_size, 1234);
  EXPECT_EQ(lst.st_mtim.tv_sec, st.st_mtim.tv_sec);
  EXPECT_FALSE(S_ISLNK(lst.st_mode));

  ASSERT_EQ(Stat(dir.str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(Stat(dir / u8"missing", &st), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(LinkStat(dir / u8"missing/deeper", &st), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileStat, ExecutableBitOnlyWhereTheSystemKeepsOne) {
  Scratch dir;
  const std::string script = dir / u8"run.sh";
  Put(script, "#!/bin/sh\n");
  fs::permissions(Native(script), fs::perms::owner_exec, fs::perm_options::add);
  FileStat st;
  ASSERT_EQ(LinkStat(script, &st), 0);
  EXPECT_EQ((st.st_mode & S_IXUSR) != 0, kHasExecBit);
}

TEST(ReadLink, PlainFilesAreLinksOnlyWhereLinksAreCheckedOutAsFiles) {
  Scratch dir;
  const std::string file = dir / u8"link";
  Put(file, "../target/file.txt");
  char buffer[64];
  const ssize_t n = ReadLink(file, buffer, sizeof buffer);
  if (kHasSymlinks) {
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, EINVAL);
  } else {
    ASSERT_EQ(n, 18);
    EXPECT_EQ(std::string(buffer, 18), "../target/file.txt");
  }
  EXPECT_EQ(ReadLink(dir / u8"missing", buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, ENOENT);
  std::error_code ec;
  fs::create_symlink("some/target", Native(dir / u8"real"), ec);
  if (ec) return;
  ASSERT_EQ(ReadLink(dir / u8"real", buffer, sizeof buffer), 11);
  EXPECT_EQ(std::string(buffer, 11), "some/target");
}

TEST(Open, ReadsBytesAsTheyAreAtAnOffset) {
  Scratch dir;
  const std::string file = dir / u8"data";
  Put(file, "line one\r\nline two\n\x1a tail");
  const int fd = Open(file, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileStat st;
  ASSERT_EQ(FileStatOf(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 25);
  char buffer[32] = {};
  EXPECT_EQ(ReadAt(fd, buffer, 10, 8), 10);
  EXPECT_EQ(std::string(buffer, 10), "\r\nline two");
  EXPECT_EQ(ReadAt(fd, buffer, sizeof buffer, 19), 6);
  EXPECT_EQ(std::string(buffer, 6), "\x1a tail");
  EXPECT_EQ(ReadAt(fd, buffer, sizeof buffer, 25), 0);
  void* map = MapFile(fd, 25);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(map), 25), "line one\r\nline two\n\x1a tail");
  UnmapFile(map, 25);
  close(fd);
  EXPECT_LT(Open(dir / u8"missing", O_RDONLY), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SaveFileAtomic, ReplacesWholeFilesByteForByte) {
  Scratch dir;
  const std::string file = dir / u8"конфиг.ini";
  const std::string first = "[projects]\r\napp = C:\\code\\app\r\n";
  const std::string second = "[projects]\nkept = /srv/x\n";
  ASSERT_TRUE(SaveFileAtomic(file, first));
  Expected<std::string> got = ReadWholeFile(file);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, first);
  ASSERT_TRUE(SaveFileAtomic(file, second));
  got = ReadWholeFile(file);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, second);
  // Nothing is left beside the file.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_FALSE(SaveFileAtomic(dir / u8"no/such/dir/file", "x"));
}

TEST(LongPaths, WorkBeyondTheClassicLimit) {
  Scratch dir;
  std::string path = dir.str();
  const std::string element(60, 'd');
  for (int i = 0; i < 6; ++i) path += "/" + element;
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(MakeDirs(path, 0777));
  const std::string file = path + "/file.txt";
  ASSERT_TRUE(SaveFileAtomic(file, "deep\n"));
  FileStat st;
  ASSERT_EQ(Stat(file, &st), 0);
  EXPECT_EQ(st.st_size, 5);
  DirStream d(path);
  ASSERT_TRUE(d.valid());
  bool found = false;
  while (const DirEntry* e = d.Next()) found = found || std::string(e->d_name) == "file.txt";
  EXPECT_TRUE(found);
  Expected<std::string> got = ReadWholeFile(file);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "deep\n");
  EXPECT_EQ(RemoveFile(file), 0);
  EXPECT_NE(Stat(file, &st), 0);
}

}  // namespace
}  // namespace korvane::util
