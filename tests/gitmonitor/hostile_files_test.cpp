// Repository files that are huge, sparse, out of order or of the wrong kind: each scan ends at
// once, in a forked child whose address space is limited and whose peak memory is measured, and
// the record says which file and why; a count of commits that cannot be made is the record's
// error; caches that cannot be read are left aside.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/childrun.h"
#include "support/deflate.h"
#include "support/gitfixture.h"
#include "support/testutil.h"

namespace korvane::gitmonitor::testing {
namespace {

const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;
// Room for a mapped index of 1 GiB, not for reading one into memory as well.
constexpr rlim_t kMemoryLimit = 2 * kGiB;
// A scan that ends at the first bytes of a damaged file stays far below this.
constexpr int64_t kPeakKiB = 256 * 1024;
// A scan of a small repository that reads no large object stays below this: 64 MiB, or 96 MiB
// under AddressSanitizer, whose shadow memory and quarantine add their own (either is well below
// the 128 MiB of the objects these tests refuse to read whole).
constexpr int64_t kSmallPeakKiB = (korvane::testing::kAddressSanitizer ? 96 : 64) * 1024;

class HostileFilesTest : public RepoTest {
 protected:
  /// The record's error, then its counts, from a scan of `dir` in a bounded child:
  /// "error|ahead|behind|modified|untracked".
  ChildRun ScanInChild(const std::string& dir, rlim_t memory = kMemoryLimit) {
    return RunMeasured(
        [&] {
          const RepoStatus r = NewScanner(clock)->Scan("repo", dir, 1);
          return r.ErrorMsg + "|" + std::to_string(r.Ahead) + "|" + std::to_string(r.Behind) + "|" +
                 std::to_string(r.ModifiedCount) + "|" + std::to_string(r.UntrackedCount);
        },
        memory);
  }

  std::string ObjectPath(const std::string& dir, const std::string& id) const {
    return dir + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
  }

  /// Makes `path` `size` bytes long (through its read-only mode): cut, or grown with a hole.
  static void Resize(const std::string& path, uint64_t size) {
    chmod(path.c_str(), 0644);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
  }

  /// Replaces `path` by `content` (through its read-only mode).
  static void Replace(const std::string& path, const std::string& content) {
    chmod(path.c_str(), 0644);
    WriteFile(path, content);
  }

  /// A pack of one object of `type` (1 commit, 2 tree) made of `megabytes` MiB of zero bytes,
  /// in the objects of `dir` and indexed by git; the object's id.
  std::string PackZeroBomb(const std::string& dir, int type, size_t megabytes) {
    std::string pack("PACK\0\0\0\2\0\0\0\1", 12);
    // The entry's header: its type and the low four bits of its size, then seven bits a byte.
    uint64_t rest = uint64_t{megabytes} << 20;
    auto byte = static_cast<unsigned char>((type << 4) | (rest & 0x0f));
    for (rest >>= 4; rest != 0; rest >>= 7) {
      pack += static_cast<char>(byte | 0x80);
      byte = static_cast<unsigned char>(rest & 0x7f);
    }
    pack += static_cast<char>(byte);
    pack += ZeroBomb("", megabytes);
    const std::string unsummed = Path("unsummed.pack");
    WriteFile(unsummed, pack);
    const std::string sum = korvane::testing::Run({"sha1sum", unsummed}).out.substr(0, 40);
    for (size_t i = 0; i < 40; i += 2) {
      pack += static_cast<char>(std::stoi(sum.substr(i, 2), nullptr, 16));
    }
    const std::string name = dir + "/.git/objects/pack/pack-" + sum;
    WriteFile(name + ".pack", pack);
    git(dir, {"index-pack", name + ".pack"});
    const std::string listing = git.Feed(dir, {"show-index"}, ReadFile(name + ".idx"));
    return listing.substr(listing.find(' ') + 1, 40);
  }

  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  static void Fifo(const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  }

  /// A clone of a shared origin with two commits of its own on main: ahead 2, behind 0.
  std::string CloneAheadByTwo(const std::string& name) {
    const std::string origin = Path("origin");
    if (!std::filesystem::exists(origin)) MakeRepo(git, origin, {{"a.txt", "one\n"}});
    const std::string dir = Path(name);
    git(Path(""), {"clone", "-q", origin, dir});
    Commit(dir, "a.txt", "two\n", "second");
    Commit(dir, "a.txt", "three\n", "third");
    return dir;
  }

  /// A way to damage a repository, which gives what a scan of it must then say.
  struct Damage {
    const char* name;
    std::function<std::string(const std::string& dir)> apply;
  };

  /// Applies each damage to a clone of its own (CloneAheadByTwo) and scans it in a child.
  void ExpectOnClones(const std::vector<Damage>& cases) {
    int i = 0;
    for (const Damage& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string dir = CloneAheadByTwo("clone" + std::to_string(i++));
      const std::string want = c.apply(dir);
      EXPECT_EQ(ScanInChild(dir).text, want);
    }
  }
};

// Files far larger than their kind allows, or damaged right after their start, end the scan at
// their first bytes; the peak memory shows that nothing else of them was read.
TEST_F(HostileFilesTest, HugeAndHostileFilesEndTheScanAtOnce) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> damage;  // gives the expected error
  };
  const auto index_over_zeros = [this](const std::string& dir, std::vector<int> entries) {
    // The entries of a.txt (0) and b.txt (1), 72 bytes each after the 12-byte header.
    const std::string index = ReadFile(dir + "/.git/index");
    std::string bytes("DIRC\0\0\0\2\1\0\0\0", 12);  // 16 M entries
    for (int e : entries) bytes += index.substr(12 + 72 * static_cast<size_t>(e), 72);
    Replace(dir + "/.git/index", bytes);
    Resize(dir + "/.git/index", kGiB);
  };
  const Case cases[] = {
      {"HEAD's object padded to 100 GiB",
       [&](const std::string& dir) {
         const std::string id = Rev(dir, "HEAD");
         Resize(ObjectPath(dir, id), 100 * kGiB);
         return "failed to get status: object " + id + " is corrupt";
       }},
      {"3 GiB after the stream of HEAD's object",
       [&](const std::string& dir) {
         const std::string id = Rev(dir, "HEAD");
         Resize(ObjectPath(dir, id), std::filesystem::file_size(ObjectPath(dir, id)) + 3 * kGiB);
         return "failed to get status: object " + id + " is corrupt";
       }},
      {"one byte after the stream of HEAD's object",
       [&](const std::string& dir) {
         const std::string id = Rev(dir, "HEAD");
         Replace(ObjectPath(dir, id), ReadFile(ObjectPath(dir, id)) + "x");
         return "failed to get status: object " + id + " is corrupt";
       }},
      {"HEAD of 2 GiB",
       [&](const std::string& dir) {
         Resize(dir + "/.git/HEAD", 2 * kGiB);
         return "failed to open repo: " + dir + "/.git/HEAD: file larger than 4 KiB";
       }},
      {"HEAD naming a reference of 1 MiB",
       [&](const std::string& dir) {
         std::string name;
         for (int i = 0; i < (1 << 19); ++i) name += "a/";
         WriteFile(dir + "/.git/HEAD", "ref: refs/heads/" + name + "b\n");
         return "failed to open repo: " + dir + "/.git/HEAD: file larger than 4 KiB";
       }},
      {"a branch of 1 MiB",
       [&](const std::string& dir) {
         git(dir, {"branch", "other"});
         Resize(dir + "/.git/refs/heads/other", kMiB);
         return "failed to open repo: " + dir + "/.git/refs/heads/other: file larger than 4 KiB";
       }},
      {"packed-refs of 300 MiB",
       [&](const std::string& dir) {
         git(dir, {"pack-refs", "--all"});
         Resize(dir + "/.git/packed-refs", 300 * kMiB);
         return "failed to open repo: " + dir + "/.git/packed-refs: file larger than 256 MiB";
       }},
      {"config of 2 GiB",
       [&](const std::string& dir) {
         Resize(dir + "/.git/config", 2 * kGiB);
         return "failed to open repo: " + dir + "/.git/config: file larger than 16 MiB";
       }},
      {"stash log of 2 GiB",
       [&](const std::string& dir) {
         WriteFile(dir + "/a.txt", "stashed\n");
         git(dir, {"stash", "-q"});
         Resize(dir + "/.git/logs/refs/stash", 2 * kGiB);
         return "failed to open repo: " + dir + "/.git/logs/refs/stash: file larger than 64 MiB";
       }},
      {"an index claiming 16 M entries over 1 GiB of zeros",
       [&](const std::string& dir) {
         index_over_zeros(dir, {});
         return std::string("failed to get status: corrupt index: entry with an unknown mode");
       }},
      {"an index whose first entry is repeated, then zeros",
       [&](const std::string& dir) {
         index_over_zeros(dir, {0, 0});
         return std::string("failed to get status: corrupt index: entry repeated");
       }},
      {"an index whose first entries are out of order, then zeros",
       [&](const std::string& dir) {
         index_over_zeros(dir, {1, 0});
         return std::string("failed to get status: corrupt index: entries out of order");
       }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path("r" + std::to_string(i++));
    MakeRepo(git, dir, {{"a.txt", "some content\n"}, {"b.txt", "more content\n"}});
    const std::string want = c.damage(dir);
    const ChildRun run = ScanInChild(dir);
    EXPECT_EQ(run.text, want + "|0|0|0|0");
    if (!korvane::testing::kAddressSanitizer) {
      EXPECT_LT(run.peak_kib, kPeakKiB);
    }
  }
}

// A small stream whose header announces a commit of 1 GiB, and that inflates to it, ends in an
// error under an address-space limit of 1 GiB: the reader refuses it by its header, past the
// cap of a commit, and reads nothing more of it.
TEST_F(HostileFilesTest, ObjectInflatingPastTheMemoryLimit) {
  if (korvane::testing::kAddressSanitizer) GTEST_SKIP() << "needs an address-space limit";
  const std::string dir = Path("r");
  MakeRepo(git, dir, {{"a.txt", "some content\n"}});
  const std::string id = Rev(dir, "HEAD");
  Replace(ObjectPath(dir, id), ZeroBomb(std::string("commit 1073741824\0", 18), 1024));
  ASSERT_LT(std::filesystem::file_size(ObjectPath(dir, id)), 2 * kMiB);
  const ChildRun run = ScanInChild(dir, kGiB);
  EXPECT_EQ(run.text, "failed to get status: object " + id + ": commit larger than 64 MiB|0|0|0|0");
  EXPECT_LT(run.peak_kib, kSmallPeakKiB);
}

// Objects that inflate far past their kind's cap, loose or in a pack that git indexed: each is
// refused by its header, before the reader (korvane's own for loose objects, the library's for
// packs) sizes a buffer by it, and the record says which object and why.
TEST_F(HostileFilesTest, ObjectsPastTheirCapAreNeverReadWhole) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> damage;  // gives the object refused
    const char* type;
  };
  const Case cases[] = {
      {"a loose tree",
       [&](const std::string& dir) {
         const std::string id = Rev(dir, "HEAD^{tree}");
         Replace(ObjectPath(dir, id), ZeroBomb(std::string("tree 134217728\0", 15), 128));
         return id;
       },
       "tree"},
      {"a packed commit",
       [&](const std::string& dir) {
         const std::string id = PackZeroBomb(dir, 1, 128);
         WriteFile(dir + "/.git/refs/heads/main", id + "\n");
         return id;
       },
       "commit"},
      {"a packed tree",
       [&](const std::string& dir) {
         const std::string id = PackZeroBomb(dir, 2, 128);
         const std::string commit = Trim(git(dir, {"commit-tree", id, "-m", "bomb"}));
         git(dir, {"update-ref", "refs/heads/main", commit});
         return id;
       },
       "tree"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path("r" + std::to_string(i++));
    MakeRepo(git, dir, {{"a.txt", "some content\n"}});
    const std::string id = c.damage(dir);
    const ChildRun run = ScanInChild(dir, kGiB);
    EXPECT_EQ(run.text,
              "failed to get status: object " + id + ": " + c.type + " larger than 64 MiB|0|0|0|0");
    EXPECT_LT(run.peak_kib, kSmallPeakKiB);
  }
}

// Counting commits against the upstream reads commits and the shallow file; when that fails,
// the record says so instead of showing 0 and 0. Without a usable upstream the branch's commits
// are counted against every remote instead, and a commit that walk cannot read fails it too.
TEST_F(HostileFilesTest, CountsThatCannotBeMadeAreTheRecordsError) {
  const std::vector<Damage> cases = {
      {"healthy", [](const std::string&) { return std::string("|2|0|0|0"); }},
      {"a commit in between truncated",
       [&](const std::string& dir) {
         const std::string id = Rev(dir, "HEAD~1");
         Resize(ObjectPath(dir, id), 10);
         return "failed to count commits of main: object " + id + " is corrupt|0|0|0|0";
       }},
      {"another branch's tip truncated",
       [&](const std::string& dir) {
         git(dir, {"branch", "-q", "--track", "topic", "origin/main"});
         git(dir, {"checkout", "-q", "topic"});
         Commit(dir, "b.txt", "topic\n");
         const std::string id = Rev(dir, "HEAD");
         git(dir, {"checkout", "-q", "main"});
         Resize(ObjectPath(dir, id), 10);
         return "failed to count commits of topic: object " + id + " is corrupt|0|0|0|0";
       }},
      {"shallow file a named pipe",
       [&](const std::string& dir) {
         Fifo(dir + "/.git/shallow");
         return "failed to count commits of main: " + dir +
                "/.git/shallow: not a regular file|0|0|0|0";
       }},
      {"shallow file a directory",
       [&](const std::string& dir) {
         MakeDirs(dir + "/.git/shallow");
         return "failed to count commits of main: read " + dir +
                "/.git/shallow: is a directory|0|0|0|0";
       }},
      {"shallow file a link to /dev/zero",
       [&](const std::string& dir) {
         std::filesystem::create_symlink("/dev/zero", dir + "/.git/shallow");
         return "failed to count commits of main: " + dir +
                "/.git/shallow: not a regular file|0|0|0|0";
       }},
      {"shallow file of 2 GiB",
       [&](const std::string& dir) {
         WriteFile(dir + "/.git/shallow", "");
         Resize(dir + "/.git/shallow", 2 * kGiB);
         return "failed to count commits of main: " + dir +
                "/.git/shallow: file larger than 64 MiB|0|0|0|0";
       }},
      {"no upstream, the unpushed walk meets a truncated commit",
       [&](const std::string& dir) {
         git(dir, {"branch", "-q", "--unset-upstream"});
         const std::string id = Rev(dir, "HEAD~1");
         Resize(ObjectPath(dir, id), 10);
         return "failed to count unpushed commits of main: object " + id + " is corrupt|0|0|0|0";
       }},
      {"an upstream never fetched, the unpushed walk meets a truncated commit",
       [&](const std::string& dir) {
         git(dir, {"config", "branch.main.merge", "refs/heads/never"});
         const std::string id = Rev(dir, "HEAD~1");
         Resize(ObjectPath(dir, id), 10);
         return "failed to count unpushed commits of main: object " + id + " is corrupt|0|0|0|0";
       }},
  };
  ExpectOnClones(cases);
}

// Caches and attribute files that are named pipes are left aside, never opened for reading:
// the commit-graph (the counts come from the objects), a layer of a split commit-graph, and a
// .gitattributes in a subdirectory, read here because a file's stat data changed (the
// attributes then come from the index, as when the file cannot be read).
TEST_F(HostileFilesTest, NamedPipesLeftAside) {
  const std::vector<Damage> cases = {
      {"commit-graph",
       [&](const std::string& dir) {
         Fifo(dir + "/.git/objects/info/commit-graph");
         return std::string("|2|0|0|0");
       }},
      {"a layer of a split commit-graph",
       [&](const std::string& dir) {
         git(dir, {"commit-graph", "write", "--split", "--reachable"});
         const std::string graphs = dir + "/.git/objects/info/commit-graphs/";
         std::string layer = ReadFile(graphs + "commit-graph-chain").substr(0, 40);
         Fifo(graphs + "graph-" + layer + ".graph");
         return std::string("|2|0|0|0");
       }},
      {".gitattributes in a subdirectory",
       [&](const std::string& dir) {
         WriteFile(dir + "/sub/.gitattributes", "*.txt text\n");
         Commit(dir, "sub/f.txt", "line\n");
         git(dir, {"add", "sub/.gitattributes"});
         git(dir, {"commit", "-q", "-m", "attributes"});
         Fifo(dir + "/sub/.gitattributes");
         // Same size, another time: the content is compared, under the attributes.
         const std::string file = dir + "/sub/f.txt";
         std::filesystem::last_write_time(
             file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
         return std::string("|4|0|1|0");
       }},
  };
  ExpectOnClones(cases);
}

// Names quoted in a record's error are clipped: a branch of 900 bytes (the library takes names
// up to 1,024 bytes) whose count fails, and HEAD naming a reference of 3,000 bytes, whose name
// the library's message quotes.
TEST_F(HostileFilesTest, LongNamesAreClippedInErrors) {
  std::string name;
  for (int i = 0; i < 450; ++i) name += "a/";
  name += "b";
  const std::string clipped =
      name.substr(0, 300) + "\u2026(" + std::to_string(name.size() - 300) + " more bytes)";

  std::string dir = CloneAheadByTwo("branch");
  git(dir, {"branch", "-q", "--track", name, "origin/main"});
  const std::string id = Rev(dir, "HEAD~1");
  git(dir, {"update-ref", "refs/heads/" + name, "HEAD"});
  Resize(ObjectPath(dir, id), 10);
  EXPECT_EQ(ScanInChild(dir).text,
            "failed to count commits of " + clipped + ": object " + id + " is corrupt|0|0|0|0");

  dir = Path("head");
  MakeRepo(git, dir);
  WriteFile(dir + "/.git/HEAD", "ref: refs/heads/" + name + name + name + "\n");
  const std::string text = ScanInChild(dir).text;
  EXPECT_EQ(text.rfind("failed to get head: ", 0), 0u) << text;
  EXPECT_NE(text.find(" more bytes)"), std::string::npos) << text;
  EXPECT_LT(text.size(), 700u) << text;
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
