// Damaged and hostile repositories: every scan ends, in a forked child with an alarm so that a
// regression fails instead of hanging, and the record names the damage.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>

#include "gitmonitor/formats/looseodb.h"
#include "support/childrun.h"
#include "support/gitfixture.h"
#include "support/testutil.h"

namespace korvane::gitmonitor::testing {
namespace {

const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

constexpr rlim_t kMemoryLimit = rlim_t{1} << 30;

class BrokenRepoTest : public RepoTest {
 protected:
  /// The error of a scan through the public scanner, run in a bounded child.
  std::string ScanError(const std::string& dir, rlim_t memory = 0) {
    return RunInChild(
        [&] {
          auto scanner = NewScanner(clock);
          return scanner->Scan("repo", dir, 1).ErrorMsg;
        },
        memory);
  }

  std::string ObjectPath(const std::string& dir, const std::string& id) const {
    return dir + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
  }

  /// Cuts the loose object `id` of `dir` to half its length (it is read-only on disk).
  void Truncate(const std::string& dir, const std::string& id) const {
    const std::string path = ObjectPath(dir, id);
    chmod(path.c_str(), 0644);
    const std::string content = ReadFile(path);
    ASSERT_GT(content.size(), 4u);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(content.size() / 2)), 0);
  }

  void MakeFifo(const std::string& path) const {
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  }
};

TEST_F(BrokenRepoTest, TruncatedLooseObjectsAreCorrupt) {
  struct Case {
    const char* rev;
  };
  for (const Case& c : {Case{"HEAD"}, Case{"HEAD^{tree}"}}) {
    SCOPED_TRACE(c.rev);
    const std::string dir = Path(std::string("r-") + (c.rev[4] == '^' ? "tree" : "commit"));
    MakeRepo(git, dir, {{"a.txt", "some content\n"}, {"b/c.txt", "more content\n"}});
    const std::string id = Rev(dir, c.rev);
    Truncate(dir, id);
    EXPECT_EQ(ScanError(dir), "failed to get status: object " + id + " is corrupt");
  }
}

TEST_F(BrokenRepoTest, TruncatedBlobOfARacilyCleanFileEnds) {
  const std::string dir = Path("r");
  MakeRepo(git, dir, {{"a.txt", std::string(4000, 'x') + "\n"}});
  const std::string id = Rev(dir, "HEAD:a.txt");
  Truncate(dir, id);
  // The index now has the same modification second as the file, so its content is hashed;
  // the file itself still matches, so the repository is clean as git says.
  git(dir, {"update-index", "--really-refresh"});
  EXPECT_EQ(ScanError(dir), "");
  EXPECT_TRUE(GitStatus(dir).empty());
}

TEST_F(BrokenRepoTest, InflaterRefusesDamage) {
  // "blob 5\0hello" compressed by zlib.
  const std::string good(
      "\x78\x9c\x4b\xca\xc9\x4f\x52\x30\x65\xc8\x48\xcd\xc9\xc9\x07\x00\x19\xaa\x04\x09", 20);
  auto ok = inflateLooseObject(good, "x");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->type, GIT_OBJECT_BLOB);
  EXPECT_EQ(ok->data, "hello");
  for (size_t cut = 0; cut < good.size(); ++cut) {
    auto r = inflateLooseObject(good.substr(0, cut), "x");
    ASSERT_FALSE(r) << "cut at " << cut;
    EXPECT_EQ(r.error().message, "object x is corrupt");
  }
  EXPECT_FALSE(inflateLooseObject("not zlib at all", "x"));
}

TEST_F(BrokenRepoTest, InflatesObjectsLargerThanOneBuffer) {
  // 300,000 bytes of varied text: the inflater fills several output buffers in turn.
  std::string body;
  for (int i = 0; body.size() < 300000; ++i)
    body += "line " + std::to_string(i * 7919 % 100003) + "\n";
  body.resize(300000);
  const std::string raw = "blob 300000" + std::string(1, '\0') + body;
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
            Z_OK);
  packed.resize(size);
  auto ok = inflateLooseObject(packed, "x");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->size, 300000u);
  EXPECT_TRUE(ok->data == body);
  auto header = inflateLooseObject(packed, "x", true);
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(header->size, 300000u);
  for (size_t cut : {packed.size() / 2, packed.size() - 5, packed.size() - 1}) {
    EXPECT_FALSE(inflateLooseObject(packed.substr(0, cut), "x")) << "cut at " << cut;
  }
}

TEST_F(BrokenRepoTest, NamedPipesWhereFilesBelong) {
  struct Case {
    const char* file;
  };
  const Case cases[] = {{".git/index"},        {".git/config"},          {".git/packed-refs"},
                        {".git/HEAD"},         {".git/refs/heads/main"}, {".git/refs/heads/other"},
                        {".git/info/exclude"}, {".git/info/attributes"}, {".gitattributes"}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string dir = Path("r" + std::to_string(i++));
    MakeRepo(git, dir);
    git(dir, {"branch", "other"});
    const std::string fifo = dir + "/" + c.file;
    MakeFifo(fifo);
    EXPECT_EQ(ScanError(dir), "failed to open repo: " + fifo + ": not a regular file");
  }
}

// A loose object is read without asking its size first; whatever stands in its place that is
// no regular file is named as such, and nothing blocks.
TEST_F(BrokenRepoTest, LooseObjectsThatAreNoFiles) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> replace;
  };
  const Case cases[] = {
      {"named pipe", [&](const std::string& path) { MakeFifo(path); }},
      {"link to /dev/zero",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink("/dev/zero", path);
       }},
      {"link to /dev/null",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_symlink("/dev/null", path);
       }},
      {"directory",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path("o" + std::to_string(i++));
    MakeRepo(git, dir, {{"a.txt", "some content\n"}});
    const std::string path = ObjectPath(dir, Rev(dir, "HEAD^{tree}"));
    c.replace(path);
    EXPECT_EQ(RunInChild([&] { return NewScanner(clock)->Scan("repo", dir, 1).ErrorMsg; }, 0, 20),
              "failed to get status: " + path + ": not a regular file");
  }
}

// Files the Git library opens without looking first, found in the objects directory and in
// the configuration: a named pipe in their place is refused before the library opens the
// repository, instead of blocking the inspection.
TEST_F(BrokenRepoTest, NamedPipesTheLibraryWouldOpen) {
  const auto only_file = [](const std::string& dir, const std::string& suffix) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().string().ends_with(suffix)) return e.path().string();
    }
    ADD_FAILURE() << "no *" << suffix << " in " << dir;
    return dir + "/none" + suffix;
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> fifo;  // makes the repository's pipe
  };
  const Case cases[] = {
      {"pack index",
       [&](const std::string& dir) {
         git(dir, {"gc", "-q"});
         return only_file(dir + "/.git/objects/pack", ".idx");
       }},
      {"pack",
       [&](const std::string& dir) {
         git(dir, {"gc", "-q"});
         return only_file(dir + "/.git/objects/pack", ".pack");
       }},
      {"multi-pack index",
       [&](const std::string& dir) {
         git(dir, {"gc", "-q"});
         git(dir, {"multi-pack-index", "write"});
         return dir + "/.git/objects/pack/multi-pack-index";
       }},
      {"pack index of an alternate",
       [&](const std::string& dir) {
         const std::string shared = dir + "-shared";
         MakeRepo(git, shared);
         git(shared, {"gc", "-q"});
         WriteFile(dir + "/.git/objects/info/alternates", shared + "/.git/objects\n");
         return only_file(shared + "/.git/objects/pack", ".idx");
       }},
      {"include.path beside the configuration",
       [&](const std::string& dir) {
         git(dir, {"config", "include.path", "extra.conf"});
         return dir + "/.git/extra.conf";
       }},
      {"include.path in the home directory",
       [&](const std::string& dir) {
         git(dir,
             {"config", "include.path", "~/" + std::filesystem::path(dir).filename().string()});
         return git.home() + "/" + std::filesystem::path(dir).filename().string();
       }},
      {"includeIf gitdir",
       [&](const std::string& dir) {
         git(dir, {"config", "includeIf.gitdir:" + dir + "/.path", dir + "-gitdir.conf"});
         return dir + "-gitdir.conf";
       }},
      {"includeIf onbranch",
       [&](const std::string& dir) {
         git(dir, {"config", "includeIf.onbranch:main.path", "branch.conf"});
         return dir + "/.git/branch.conf";
       }},
      {"an include of an include",
       [&](const std::string& dir) {
         git(dir, {"config", "include.path", "first.conf"});
         WriteFile(dir + "/.git/first.conf", "[include]\n\tpath = sub/second.conf\n");
         MakeDirs(dir + "/.git/sub");
         return dir + "/.git/sub/second.conf";
       }},
      {"include.path of config.worktree",
       [&](const std::string& dir) {
         git(dir, {"config", "extensions.worktreeConfig", "true"});
         git(dir, {"config", "--worktree", "include.path", "worktree.conf"});
         return dir + "/.git/worktree.conf";
       }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path("r" + std::to_string(i++));
    MakeRepo(git, dir);
    const std::string fifo = c.fifo(dir);
    MakeFifo(fifo);
    EXPECT_EQ(RunInChild([&] { return NewScanner(clock)->Scan("repo", dir, 1).ErrorMsg; }, 0, 20),
              "failed to open repo: " + fifo + ": not a regular file");
  }
}

TEST_F(BrokenRepoTest, DeepTreeFinishes) {
  const std::string dir = Path("r");
  MakeRepo(git, dir, {{".gitignore", "*.log\n"}});
  // 3,000 nested directories, made relative to the parent since the deepest paths are longer
  // than PATH_MAX; an untracked and an ignored file at two depths that can still be reached.
  int fd = open(dir.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int depth = 1; depth <= 3000; ++depth) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_DIRECTORY | O_RDONLY);
    close(fd);
    ASSERT_GE(fd = next, 0);
    if (depth == 10 || depth == 1000) {
      for (const char* name : {"note.txt", "run.log"}) {
        const int file = openat(fd, name, O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(file, 0);
        close(file);
      }
    }
  }
  close(fd);
  const std::string counts = RunInChild([&] {
    RepoStatus r = NewScanner(clock)->Scan("repo", dir, 1);
    return r.ErrorMsg + "|" + std::to_string(r.UntrackedCount);
  });
  const size_t untracked = GitStatus(dir).size();
  EXPECT_EQ(untracked, 2u);
  EXPECT_EQ(counts, "|" + std::to_string(untracked));
  // Removal walks relative to each parent as well.
  korvane::testing::Run({"rm", "-rf", dir});
}

TEST_F(BrokenRepoTest, IndexClaimingTooManyEntriesUnderAMemoryLimit) {
  const std::string dir = Path("r");
  MakeRepo(git, dir);
  const std::string index = dir + "/.git/index";
  {
    // A 2 GB sparse file whose header claims 0x7FFFFFFF entries.
    const int fd = open(index.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    const char header[12] = {'D', 'I', 'R', 'C', 0, 0, 0, 2, 0x7f, '\xff', '\xff', '\xff'};
    ASSERT_EQ(write(fd, header, sizeof header), 12);
    ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);
    close(fd);
  }
  EXPECT_EQ(ScanError(dir, kMemoryLimit),
            "failed to get status: corrupt index: entry count exceeds the file size");
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
