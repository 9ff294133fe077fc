/*
 * Exercises the file-system layer against real files: directory listings, status calls, link
 * reading, reads at an offset, whole-file saves and very long paths. Each test makes its own
 * Scratch directory, fills it through the standard library, then checks what the korvane calls
 * return for it. Paths travel as UTF-8 strings, as those calls take them, and Native turns them
 * back into fs::path where the standard library needs one. Failures are compared as errno values
 * such as ENOENT, so one expectation serves POSIX and Windows alike. Where symbolic links cannot
 * be made, the checks that need them are left out.
 */
#include "util/fsys.h"

#include <gtest/gtest.h>

#include <cerrno>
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
  // The random number in the name keeps tests that run at the same time out of each other's files.
  Scratch() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("korvane-fsys-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor;
    // leftovers do not fail the test.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would name the same directory, and whichever object died first would delete it under
  // the other.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  /// The UTF-8 path of `name` inside the directory.
  std::string operator/(std::u8string_view name) const {
    // u8string() gives UTF-8 on every platform, while string() would use the narrow encoding on
    // Windows. The bytes are then copied one by one because std::u8string does not convert to
    // std::string.
    const std::u8string text = (path_ / fs::path(name)).u8string();
    return std::string(text.begin(), text.end());
  }
  // Appending an empty name adds a separator, so the result ends in one.
  std::string str() const { return *this / u8""; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Going through char8_t makes fs::path read the bytes as UTF-8; a plain std::string would be read
// in the narrow encoding, which on Windows can garble a name such as "größe.bin".
fs::path Native(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Binary mode stops Windows from turning "\n" into "\r\n", which would upset the sizes and bytes
// compared later. An existing file is truncated, and the stream closes on return, so the content
// is written before the test goes on.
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
  std::map<std::string, DirEntry> seen;
  while (const DirEntry* e = d.Next()) seen[e->name] = *e;
  // The loop ends at a null entry; a zero code here requires that it ended without an error.
  EXPECT_EQ(d.error().code, 0);
  const std::map<std::string, FileType> want = {{".", FileType::kDirectory},
                                                {"..", FileType::kDirectory},
                                                {"plain.txt", FileType::kRegular},
                                                {"naïve café.md", FileType::kRegular},
                                                {"sub", FileType::kDirectory}};
  // Equal sizes plus every wanted name being found mean that no unexpected name was listed either.
  ASSERT_EQ(seen.size(), want.size());
  for (const auto& [name, type] : want) {
    ASSERT_EQ(seen.count(name), 1u) << name;
    // Some file systems leave the type to a status call.
    if (seen[name].type_known) {
      EXPECT_EQ(seen[name].type, type) << name;
    }
  }
  auto sub = d.StatAt("sub", false);
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->isDir());
  auto named = d.StatAt("naïve café.md", true);
  ASSERT_TRUE(named);
  EXPECT_TRUE(named->isRegular());
  EXPECT_EQ(named->size, 1);
  // Nothing has this name, so the lookup has to report ENOENT and not an empty status.
  auto absent = d.StatAt("absent", true);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, ENOENT);
}

TEST(DirStream, FailsOnWhatIsNoDirectory) {
  Scratch dir;
  Put(dir / u8"file", "x");
  const struct {
    const char8_t* name;
    int err;
  } cases[] = {{u8"file", ENOTDIR}, {u8"missing", ENOENT}};
  // Neither case is a link, so following or not must make no difference to the error.
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    const DirStream followed(path);
    EXPECT_FALSE(followed.valid()) << path;
    EXPECT_EQ(followed.error().code, c.err) << path;
    const DirStream unfollowed(path, false);
    EXPECT_FALSE(unfollowed.valid()) << path;
    EXPECT_EQ(unfollowed.error().code, c.err) << path;
  }
  DirStream none;
  EXPECT_FALSE(none.valid());
}

TEST(DirStream, RefusesALinkWhenAskedNotToFollow) {
  Scratch dir;
  fs::create_directory(Native(dir / u8"target"));
  // Making links can need a privilege on Windows, so a refusal skips the test instead of failing
  // it.
  std::error_code ec;
  fs::create_directory_symlink(Native(dir / u8"target"), Native(dir / u8"link"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // Following is the default: with one argument the result is the same as with true.
  EXPECT_TRUE(DirStream(dir / u8"link").valid());
  EXPECT_TRUE(DirStream(dir / u8"link", true).valid());
  EXPECT_FALSE(DirStream(dir / u8"link", false).valid());
  // The same path gives two answers: LinkStat describes the link itself, Stat the directory it
  // points to.
  auto link = LinkStat(dir / u8"link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isLink());
  auto target = Stat(dir / u8"link");
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->isDir());
}

// Paths relative to an opened directory answer as the full paths do, the directory itself
// included; a directory with many entries is listed whole, whatever the listing's buffer holds.
TEST(BaseDir, AnswersRelativePathsLikeFullOnes) {
  Scratch dir;
  fs::create_directories(Native(dir / u8"a/b"));
  Put(dir / u8"a/b/file.txt", "12345");
  // The slash binds tighter than the plus, so the number is appended to the finished path string,
  // giving names such as "many-7-entry.txt".
  for (int i = 0; i < 2000; ++i) Put(dir / u8"a/many-" + std::to_string(i) + "-entry.txt", "");
  auto base = BaseDir::Open(dir.str());
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->valid());
  EXPECT_EQ(base->path(), dir.str());
  for (const char* rel : {"", "a", "a/b", "a/b/file.txt"}) {
    SCOPED_TRACE(rel);
    auto relative = base->LinkStat(rel);
    // An empty relative path stands for the base directory itself, so its full counterpart is the
    // directory's path with nothing added.
    auto full = LinkStat(*rel ? dir.str() + "/" + rel : dir.str());
    ASSERT_TRUE(relative);
    ASSERT_TRUE(full);
    EXPECT_EQ(relative->type, full->type);
    EXPECT_EQ(relative->size, full->size);
    EXPECT_EQ(relative->mtime.seconds, full->mtime.seconds);
    EXPECT_EQ(relative->mtime.nanos, full->mtime.nanos);
  }
  auto absent = base->LinkStat("a/absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, ENOENT);

  DirStream listing(*base, "a");
  ASSERT_TRUE(listing.valid());
  size_t names = 0;
  bool saw_b = false;
  while (const DirEntry* e = listing.Next()) {
    ++names;
    saw_b = saw_b || e->name == "b";
  }
  EXPECT_EQ(listing.error().code, 0);
  EXPECT_EQ(names, 2000u + 3);  // ".", ".." and "b"
  EXPECT_TRUE(saw_b);
  DirStream top(*base, "");
  ASSERT_TRUE(top.valid());
  EXPECT_FALSE(DirStream(*base, "a/b/file.txt").valid());
  EXPECT_EQ(DirStream(*base, "missing").error().code, ENOENT);

  auto file = BaseDir::Open(dir / u8"a/b/file.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ENOTDIR);
  // A default-made base is invalid, and a listing built on it must come out invalid too.
  EXPECT_FALSE(BaseDir().valid());
  EXPECT_FALSE(DirStream(BaseDir(), "a").valid());
}

// The directory itself is listed whole each time it is asked for, the first listing through
// the opened directory's own descriptor on POSIX; lookups go on beside and after it, and the
// listing outlives nothing it depends on.
TEST(BaseDir, ListsItselfAgainAndAgain) {
  Scratch dir;
  fs::create_directories(Native(dir / u8"sub"));
  for (int i = 0; i < 300; ++i) Put(dir / u8"entry-" + std::to_string(i), "x");
  auto base = BaseDir::Open(dir.str());
  ASSERT_TRUE(base);
  // Counts only what is left in the listing, and uses it up: a second call on the same stream
  // would not start over.
  const auto count = [](DirStream& listing) {
    size_t names = 0;
    while (listing.Next() != nullptr) ++names;
    EXPECT_EQ(listing.error().code, 0);
    return names;
  };
  // All rounds share one base, so a read position left at the end by one round would show as a
  // short count in the next.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    DirStream top(*base, "");
    ASSERT_TRUE(top.valid());
    ASSERT_NE(top.Next(), nullptr);
    // A lookup halfway through the listing.
    auto sub = base->LinkStat("sub");
    ASSERT_TRUE(sub);
    EXPECT_TRUE(sub->isDir());
    // One entry was taken before the lookup, so 302 remain: 1 + 302 = 303, which is the 300 files
    // plus "sub", "." and "..".
    EXPECT_EQ(1 + count(top), 300u + 3);
  }
  // Two listings at once each see every name.
  DirStream first(*base, "");
  // Both are open before either is read. If they shared a read position, the first would use up
  // the names and the second would count none.
  DirStream second(*base, "");
  EXPECT_EQ(count(first), 303u);
  EXPECT_EQ(count(second), 303u);
  auto entry = base->LinkStat("entry-7");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, 1);
}

TEST(FileStat, SizeTypeAndModificationTime) {
  Scratch dir;
  const std::string file = dir / u8"größe.bin";
  Put(file, std::string(1234, 'z'));
  // 2021-03-04T05:06:07.5Z, a time with a fraction every file system here keeps.
  const auto when =
      std::chrono::sys_seconds(std::chrono::seconds(1614834367)) + std::chrono::milliseconds(500);
  // The file clock may count from another epoch than the system clock, hence the conversion.
  fs::last_write_time(Native(file), std::chrono::file_clock::from_sys(when));
  auto st = Stat(file);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isRegular());
  EXPECT_EQ(st->size, 1234);
  // The time is reported in two parts: the whole seconds here, and the remaining 500 ms as
  // 500000000 in nanos.
  EXPECT_EQ(st->mtime.seconds, 1614834367);
  // mingw's C++ library sets whole seconds only; where it did, the fraction is gone on disk.
  const bool fraction_kept =
      fs::last_write_time(Native(file)) == std::chrono::file_clock::from_sys(when);
  EXPECT_EQ(st->mtime.nanos, fraction_kept ? 500000000u : 0u);
  auto lst = LinkStat(file);
  ASSERT_TRUE(lst);
  EXPECT_EQ(lst->size, 1234);
  EXPECT_EQ(lst->mtime.seconds, st->mtime.seconds);
  EXPECT_FALSE(lst->isLink());

  auto top = Stat(dir.str());
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->isDir());
  auto missing = Stat(dir / u8"missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_TRUE(missing.error().notFound());
  // Here the parent is missing as well. Windows has a separate error for that, which must still
  // arrive as ENOENT.
  auto deeper = LinkStat(dir / u8"missing/deeper");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().code, ENOENT);
}

TEST(FileStat, ExecutableBitOnlyWhereTheSystemKeepsOne) {
  Scratch dir;
  const std::string script = dir / u8"run.sh";
  Put(script, "#!/bin/sh\n");
  fs::permissions(Native(script), fs::perms::owner_exec, fs::perm_options::add);
  auto st = LinkStat(script);
  ASSERT_TRUE(st);
  // Comparing with the constant covers both kinds of system: the bit must show where it exists and
  // stay false elsewhere, even after the permission was added.
  EXPECT_EQ(st->ownerExecutable(), kHasExecBit);
}

TEST(ReadLink, PlainFilesAreLinksOnlyWhereLinksAreCheckedOutAsFiles) {
  Scratch dir;
  const std::string file = dir / u8"link";
  Put(file, "../target/file.txt");
  auto plain = ReadLink(file, 64);
  // With symbolic links, a plain file is refused with EINVAL; without them, its content is taken
  // as the link's target.
  if (kHasSymlinks) {
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().code, EINVAL);
  } else {
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "../target/file.txt");
  }
  auto missing = ReadLink(dir / u8"missing", 64);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  std::error_code ec;
  fs::create_symlink("some/target", Native(dir / u8"real"), ec);
  if (ec) return;
  auto real = ReadLink(dir / u8"real", 64);
  ASSERT_TRUE(real);
  // The target does not exist, so this also shows that the link's text is returned without being
  // resolved.
  EXPECT_EQ(*real, "some/target");
}

TEST(Open, ReadsBytesAsTheyAreAtAnOffset) {
  Scratch dir;
  const std::string file = dir / u8"data";
  // These 25 bytes hold what Windows text mode would alter: "\r\n" would shrink to "\n", and 0x1a
  // would end the file early.
  Put(file, "line one\r\nline two\n\x1a tail");
  auto fd = OpenForReading(file);
  ASSERT_TRUE(fd);
  auto st = StatOf(*fd);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isRegular());
  EXPECT_EQ(st->size, 25);
  char buffer[32] = {};
  // Offset 8 is just past "line one", so ten bytes cover "\r\n" and "line two". Offset 19 leaves
  // 25 - 19 = 6 bytes, a short read, and offset 25 is the end, which reads 0 bytes without an
  // error.
  EXPECT_EQ(*ReadAt(*fd, buffer, 10, 8), 10u);
  EXPECT_EQ(std::string(buffer, 10), "\r\nline two");
  EXPECT_EQ(*ReadAt(*fd, buffer, sizeof buffer, 19), 6u);
  EXPECT_EQ(std::string(buffer, 6), "\x1a tail");
  EXPECT_EQ(*ReadAt(*fd, buffer, sizeof buffer, 25), 0u);
  const FileMap map(*fd, 25);
  ASSERT_TRUE(map.valid());
  EXPECT_EQ(std::string(static_cast<const char*>(map.data()), 25),
            "line one\r\nline two\n\x1a tail");
  auto missing = OpenForReading(dir / u8"missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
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
  // The second text is shorter than the first, so overwriting in place without truncating would
  // leave a tail of old bytes.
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
  // A temporary file left behind by either save would make this 2.
  EXPECT_EQ(entries, 1u);
  EXPECT_FALSE(SaveFileAtomic(dir / u8"no/such/dir/file", "x"));
}

TEST(LongPaths, WorkBeyondTheClassicLimit) {
  Scratch dir;
  std::string path = dir.str();
  const std::string element(60, 'd');
  // Six elements of 61 characters with their slashes add 366, beyond the 260 of the classic
  // Windows limit, while each element alone stays within the usual limit for one name.
  for (int i = 0; i < 6; ++i) path += "/" + element;
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(MakeDirs(path, 0777));
  const std::string file = path + "/file.txt";
  ASSERT_TRUE(SaveFileAtomic(file, "deep\n"));
  auto st = Stat(file);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 5);
  DirStream d(path);
  ASSERT_TRUE(d.valid());
  bool found = false;
  while (const DirEntry* e = d.Next()) found = found || e->name == "file.txt";
  EXPECT_TRUE(found);
  Expected<std::string> got = ReadWholeFile(file);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "deep\n");
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(Stat(file));
}

}  // namespace
}  // namespace korvane::util
