// git's untracked cache as the index stores it: written by hand, byte by byte, for every part
// and every kind of damage, and written by git for what it really holds.

#include "gitmonitor/formats/untrackedcache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gitmonitor/formats/indexfile.h"
#include "support/ewahwriter.h"
#include "support/gitfixture.h"
#include "support/repogen.h"
#include "util/sysname.h"

namespace korvane::gitmonitor {
namespace {

// git's varint: seven bits a byte, most significant first, each continued group one less.
void putVarint(std::string& out, uint64_t value) {
  // The lowest group is found first but written last, so the buffer fills from its end. Sixteen
  // bytes hold any 64-bit value, which needs at most ten. For 300: 300 & 127 is 44, 300 >> 7 is 2,
  // less one is 1, so the bytes are 0x81 0x2C.
  char bytes[16];
  size_t pos = sizeof bytes - 1;
  bytes[pos] = static_cast<char>(value & 127);
  while (value >>= 7) bytes[--pos] = static_cast<char>(128 | (--value & 127));
  out.append(bytes + pos, sizeof bytes - pos);
}

// One directory of a tree to write. Subdirectories are held by value, so adding one copies its
// whole subtree, and later changes to the original do not reach the copy.
struct DirSpec {
  std::string name;
  std::vector<std::string> files;
  std::vector<DirSpec> dirs;
  bool valid = true;
  bool check_only = false;
  char id = 0;  // the ignore file's id, 20 times this byte; none when 0
  uint32_t mtime = 0;
};

// What untrBytes() writes. Without a root the bytes end right after the header.
struct CacheLayout {
  std::string ident = "Location /w, system Linux";
  uint32_t flags = 0;
  char info_exclude = 'i';
  std::string per_dir = ".gitignore";
  std::optional<DirSpec> root;
};

// Parent first, then each subtree in turn: a directory's position in `out` is its bit number in
// the bitmaps, so this order must stay the same as putDir's. The pointers lead into `dir`, which
// must outlive them unchanged.
void flatten(const DirSpec& dir, std::vector<const DirSpec*>& out) {
  out.push_back(&dir);
  for (const DirSpec& d : dir.dirs) flatten(d, out);
}

// Both counts come before the name, and the subdirectories follow whole, one after another. Adding
// the character '\0' really appends a NUL, where the literal "\0" would append nothing.
void putDir(std::string& out, const DirSpec& dir) {
  putVarint(out, dir.files.size());
  putVarint(out, dir.dirs.size());
  out += dir.name + '\0';
  for (const std::string& f : dir.files) out += f + '\0';
  for (const DirSpec& d : dir.dirs) putDir(out, d);
}

std::string untrBytes(const CacheLayout& layout) {
  std::string out;
  // The length counts the closing NUL: 26 for the default ident of 25 characters.
  putVarint(out, layout.ident.size() + 1);
  out += layout.ident + '\0';
  // Two stat records of 36 bytes, left zero; the ids that belong with them follow the flags.
  out += std::string(2 * 36, '\0');
  Put32(out, layout.flags);
  out += std::string(20, layout.info_exclude);
  out += std::string(20, '\0');
  out += layout.per_dir + '\0';
  if (layout.root) {
    std::vector<const DirSpec*> dirs;
    flatten(*layout.root, dirs);
    putVarint(out, dirs.size());
    putDir(out, *layout.root);
    std::vector<uint32_t> valid, check_only, with_id;
    // With threeLevels() the lists become valid {0, 1, 2, 4}, check_only {4} and with_id {1}.
    for (uint32_t i = 0; i < dirs.size(); ++i) {
      if (dirs[i]->valid) valid.push_back(i);
      if (dirs[i]->check_only) check_only.push_back(i);
      if (dirs[i]->id != 0) with_id.push_back(i);
    }
    const auto n = static_cast<uint32_t>(dirs.size());
    out += BitmapOf(n, valid) + BitmapOf(n, check_only) + BitmapOf(n, with_id);
    // Only directories with their bit set get a record here, and likewise an id below. The records
    // are packed without gaps, so the nth record belongs to the nth set bit and both loops must
    // run in bit order.
    for (uint32_t i : valid) {
      std::string stat(36, '\0');
      std::string mtime;
      Put32(mtime, dirs[i]->mtime);
      // The change time's seconds and nanoseconds fill the first eight bytes; the modification
      // time's seconds come next.
      stat.replace(8, 4, mtime);
      out += stat;
    }
    for (uint32_t i : with_id) out += std::string(20, dirs[i]->id);
  }
  return out + '\0';
}

DirSpec dirOf(std::string name, std::vector<std::string> files) {
  DirSpec d;
  d.name = std::move(name);
  d.files = std::move(files);
  return d;
}

// In written order the directories are the top (0), a (1), deep (2), b (3) and c (4), five in all.
// The damage cases below count on these numbers, and on the top having one file and three
// subdirectories.
CacheLayout threeLevels() {
  CacheLayout layout;
  DirSpec root = dirOf("", {"top.txt"});
  DirSpec a = dirOf("a", {});
  a.dirs.push_back(dirOf("deep", {"x.c", "y.c"}));
  a.id = 'g';
  a.mtime = 7;
  DirSpec b = dirOf("b", {"nested/"});
  b.valid = false;
  DirSpec c = dirOf("c", {});
  c.check_only = true;
  root.dirs = {a, b, c};
  layout.root = root;
  return layout;
}

TEST(UntrackedCacheTest, ReadsEveryPart) {
  auto cache = UntrackedCache::Parse(untrBytes(threeLevels()));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->ident(), "Location /w, system Linux");
  EXPECT_EQ(cache->dirFlags(), 0u);
  EXPECT_EQ(cache->excludePerDir(), ".gitignore");
  git_oid info;
  // The temporary string lives until the end of this statement, long enough for its 20 bytes to be
  // copied into `info`.
  git_oid_fromraw(&info, reinterpret_cast<const unsigned char*>(std::string(20, 'i').data()));
  EXPECT_TRUE(git_oid_equal(&cache->infoExcludeId(), &info));
  EXPECT_TRUE(git_oid_is_zero(&cache->excludesFileId()));

  const UntrackedDir* root = cache->root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name, "");
  ASSERT_EQ(cache->files(*root).size(), 1u);
  EXPECT_EQ(cache->files(*root)[0], "top.txt");
  ASSERT_EQ(cache->children(*root).size(), 3u);
  const UntrackedDir* a = cache->child(*root, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->valid);
  EXPECT_FALSE(a->check_only);
  EXPECT_EQ(a->stat.mtime_seconds, 7u);
  ASSERT_TRUE(a->has_exclude_id);
  EXPECT_EQ(a->exclude_id.id[0], 'g');
  const UntrackedDir* deep = cache->child(*a, "deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(std::vector<std::string_view>(cache->files(*deep).begin(), cache->files(*deep).end()),
            (std::vector<std::string_view>{"x.c", "y.c"}));
  const UntrackedDir* b = cache->child(*root, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->valid);
  EXPECT_EQ(cache->files(*b)[0], "nested/");
  const UntrackedDir* c = cache->child(*root, "c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->check_only);
  EXPECT_FALSE(c->has_exclude_id);
  // Lookup goes one level down only: "deep" is under a, not under the top. "aa" would sort between
  // a and b, and the empty name is the top's own.
  EXPECT_EQ(cache->child(*root, "deep"), nullptr);
  EXPECT_EQ(cache->child(*root, "aa"), nullptr);
  EXPECT_EQ(cache->child(*root, ""), nullptr);
}

TEST(UntrackedCacheTest, MadeButNotYetFilled) {
  CacheLayout layout;
  auto cache = UntrackedCache::Parse(untrBytes(layout));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->root(), nullptr);
}

// git goes without a damaged cache, and so does korvane: each of these is no cache at all, and
// none of them reads outside the bytes or sizes anything by a count it cannot hold.
TEST(UntrackedCacheTest, DamageMeansNoCache) {
  const std::string good = untrBytes(threeLevels());
  // The offset of the directory count: after the header and ".gitignore\0".
  const size_t dirs_at = good.find(".gitignore") + 11;
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
  };
  const Case cases[] = {
      {"empty", [] { return std::string(); }},
      {"no final NUL", [&] { return good.substr(0, good.size() - 1) + "x"; }},
      {"the ident longer than the data",
       [&] {
         std::string b = good;
         // 0x7f is still a varint of one byte, so the ident now claims 127 bytes where 61 are
         // left. The NUL put back at the end keeps the missing terminator from being the reason
         // for refusal.
         b[0] = '\x7f';
         return b.substr(0, 60) + '\0';
       }},
      {"the header cut short", [&] { return good.substr(0, 40) + '\0'; }},
      {"a directory count beyond the data",
       [&] {
         std::string b = good.substr(0, dirs_at);
         putVarint(b, uint64_t{1} << 30);
         return b + good.substr(dirs_at + 1);
       }},
      {"a count past 32 bits",
       [&] {
         std::string b = good.substr(0, dirs_at);
         // The low 32 bits of 2^40 are all zero, so a count cut down to 32 bits would pass for 0.
         putVarint(b, uint64_t{1} << 40);
         return b + good.substr(dirs_at + 1);
       }},
      {"fewer directories than counted",
       [&] {
         std::string b = good;
         // The tree has five directories, so the sixth would have to be read from the bitmaps.
         b[dirs_at] = 6;
         return b;
       }},
      {"more children than directories",
       [&] {
         std::string b = good;
         b[dirs_at + 2] = 9;  // the top's number of subdirectories
         return b;
       }},
      {"zero directories with more to follow",
       [&] {
         std::string b = good;
         b[dirs_at] = 0;
         return b;
       }},
      {"a stat array cut short", [&] { return good.substr(0, good.size() - 1 - 20 - 10) + '\0'; }},
      {"a byte too many", [&] { return good.substr(0, good.size() - 1) + "x" + '\0'; }},
      {"every byte after the names gone",
       [&] { return good.substr(0, good.find("y.c") + 4) + '\0'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(UntrackedCache::Parse(c.bytes()).has_value());
  }
  // The undamaged bytes must parse, or the refusals above would prove nothing.
  EXPECT_TRUE(UntrackedCache::Parse(good).has_value());
}

// A cache of directories a hundred thousand deep reads without a call per level.
TEST(UntrackedCacheTest, DeepTreesReadWithoutRecursion) {
  // The body is built in a loop because putDir() and flatten() call themselves once per level.
  constexpr int kDepth = 100000;
  std::string body;
  for (int i = 0; i < kDepth; ++i) {
    putVarint(body, 0);
    putVarint(body, i + 1 < kDepth ? 1 : 0);
    body += (i == 0 ? std::string() : "d") + '\0';
  }
  CacheLayout layout;
  std::string bytes = untrBytes(layout);
  // The final NUL of the bare header comes off so that the directories can follow, and is added
  // again after the bitmaps.
  bytes.pop_back();
  putVarint(bytes, kDepth);
  bytes += body;
  // With no bit set in any bitmap, no stat records or ids have to follow.
  const std::string none = BitmapOf(kDepth, {});
  bytes += none + none + none + '\0';
  auto cache = UntrackedCache::Parse(bytes);
  ASSERT_TRUE(cache);
  const UntrackedDir* dir = cache->root();
  int depth = 1;
  while ((dir = cache->child(*dir, "d")) != nullptr) ++depth;
  EXPECT_EQ(depth, kDepth);
}

}  // namespace

namespace testing {
namespace {

class UntrackedCacheGitTest : public RepoTest {};

// What git itself writes: every untracked file git lists is in the cache, under the directory
// it is in; the ident names this working tree and system; info/exclude and a .gitignore are
// recorded by the id of their content with a line break added, as git hashes them.
TEST_F(UntrackedCacheGitTest, ReadsWhatGitWrote) {
  const std::string dir = Path("repo");
  MakeRepo(git, dir);
  // c/ignored-1 matches the pattern in c/.gitignore, so it must be missing from both git's list
  // and the cache.
  for (const char* f : {"a/b/new.txt", "top.txt", "c/keep", "c/ignored-1", "c/.gitignore"}) {
    WriteFile(dir + "/" + f, std::string(f) == "c/.gitignore" ? "ignored-*\n" : "x\n");
  }
  git(dir, {"init", "-q", "c/inner"});
  git(dir, {"config", "core.untrackedCache", "true"});
  // With "all", git lists the files inside an untracked directory instead of its name alone, and
  // records 0 as the cache's flags. Both settings must be in place before status runs.
  git(dir, {"config", "status.showUntrackedFiles", "all"});
  const std::string status = git(dir, {"status", "--porcelain", "-z"});

  auto index = readIndexFile(dir + "/.git/index");
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->untracked.has_value());
  const UntrackedCache& cache = *index->untracked;
  char real[4096];
  // git records the resolved path, which differs from `dir` if the temporary directory is reached
  // through a symlink.
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  EXPECT_EQ(cache.ident(), "Location " + std::string(real) + ", system " + util::SystemName());
  EXPECT_EQ(cache.dirFlags(), 0u);
  EXPECT_EQ(cache.excludePerDir(), ".gitignore");

  // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda must return an id.
  const auto idOf = [&](const std::string& text) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, Trim(git.Feed(dir, {"hash-object", "--stdin"}, text)).c_str()),
              0);
    return id;
  };
  const git_oid info = idOf(ReadFile(dir + "/.git/info/exclude") + "\n");
  EXPECT_TRUE(git_oid_equal(&cache.infoExcludeId(), &info));

  std::set<std::string> cached;
  // A std::function because the lambda calls itself by name, which one declared with auto cannot
  // do.
  std::function<void(const UntrackedDir&, const std::string&)> collect =
      [&](const UntrackedDir& d, const std::string& prefix) {
        EXPECT_TRUE(d.valid) << prefix;
        for (std::string_view f : cache.files(d)) cached.insert(prefix + std::string(f));
        for (uint32_t child : cache.children(d)) {
          collect(cache.at(child), prefix + std::string(cache.at(child).name) + "/");
        }
      };
  ASSERT_NE(cache.root(), nullptr);
  collect(*cache.root(), "");
  std::set<std::string> listed;
  for (const std::string& entry : Split(status, '\0')) listed.insert(entry.substr(3));
  EXPECT_EQ(cached, listed);
  EXPECT_TRUE(cached.count("c/inner/"));

  const UntrackedDir* c = cache.child(*cache.root(), "c");
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->has_exclude_id);
  const git_oid ignore = idOf("ignored-*\n\n");
  EXPECT_TRUE(git_oid_equal(&c->exclude_id, &ignore));
  EXPECT_FALSE(cache.root()->has_exclude_id);
}

}  // namespace
}  // namespace testing
}  // namespace korvane::gitmonitor
