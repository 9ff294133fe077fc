// The built binary on a set of damaged and hostile repositories, and on configuration files that
// are no files: every run ends (the harness kills it otherwise), every repository gets its
// record, and nothing on disk changes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gitmonitor/deflate.h"
#include "support/snapshot.h"
#include "support/testutil.h"

namespace korvane::testing {
namespace {

// Seconds after which the harness kills a run that has not ended.
constexpr const char* kKillAfter = "300";
// The address space of the run over every damaged repository: room for a mapped index of 1 GiB,
// not for reading any of the huge files. No limit under AddressSanitizer, as below.
constexpr const char* kRunMemoryLimit = kAddressSanitizer ? nullptr : "--as=2147483648";
// The address space a run may use in the memory cases.
// No limit under AddressSanitizer; the size bound alone keeps the reads small there.
constexpr const char* kMemoryLimit = kAddressSanitizer ? nullptr : "--as=1073741824";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The top-level fields of each record of a -json report, by record name.
std::map<std::string, std::map<std::string, std::string>> Records(const std::string& json) {
  std::map<std::string, std::map<std::string, std::string>> records;
  const std::string start = "\n    {\n      \"name\": \"";
  size_t pos = json.find(start);
  while (pos != std::string::npos) {
    const size_t name_begin = pos + start.size();
    const std::string name = json.substr(name_begin, json.find('"', name_begin) - name_begin);
    const size_t next = json.find(start, name_begin);
    const std::string body =
        json.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    auto& fields = records[name];
    size_t line = body.find("\n      \"");
    while (line != std::string::npos) {
      const size_t key_begin = line + 8;
      const size_t key_end = body.find('"', key_begin);
      const size_t end = body.find('\n', key_end);
      std::string value = body.substr(key_end + 3, end - key_end - 3);
      if (!value.empty() && value.back() == ',') value.pop_back();
      fields[body.substr(key_begin, key_end - key_begin)] = value;
      line = body.find("\n      \"", key_end);
    }
    pos = next;
  }
  return records;
}

class BrokenRunTest : public ::testing::Test {
 protected:
  BrokenRunTest() : git(home.path()) {}

  std::string Path(const std::string& rel) const { return root / rel; }

  std::string Rev(const std::string& dir, const std::string& rev) const {
    return Trim(git(dir, {"rev-parse", rev}));
  }

  void Fifo(const std::string& path) const {
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
  }

  // Overwrites `count` bytes of `path` from `offset` with 0xA5, through its read-only mode.
  void Scribble(const std::string& path, size_t offset, size_t count) const {
    chmod(path.c_str(), 0644);
    std::string content = ReadFile(path);
    ASSERT_LE(offset + count, content.size()) << path;
    for (size_t i = 0; i < count; ++i) content[offset + i] = '\xA5';
    WriteFile(path, content);
  }

  // Makes `path` `size` bytes long, through its read-only mode: grown with a hole, or cut.
  void Resize(const std::string& path, uintmax_t size) const {
    chmod(path.c_str(), 0644);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
  }

  std::string ObjectPath(const std::string& dir, const std::string& id) const {
    return dir + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
  }

  // The index of `dir` with its entries (72 bytes each: their paths are five bytes long)
  // rearranged as `order` lists them, its checksum made again so that git takes it.
  void ReorderIndex(const std::string& dir, const std::vector<int>& order) const {
    const std::string path = dir + "/.git/index";
    const std::string index = ReadFile(path);
    const size_t count = static_cast<size_t>(static_cast<unsigned char>(index[11]));
    std::string bytes = index.substr(0, 8);
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((order.size() >> shift) & 0xff);
    for (int e : order) bytes += index.substr(12 + 72 * static_cast<size_t>(e), 72);
    bytes += index.substr(12 + 72 * count, index.size() - 20 - 12 - 72 * count);
    WriteFile(path, bytes);
    const std::string sum = korvane::testing::Run({"sha1sum", path}).out.substr(0, 40);
    for (size_t i = 0; i < 40; i += 2)
      bytes += static_cast<char>(std::stoi(sum.substr(i, 2), nullptr, 16));
    WriteFile(path, bytes);
  }

  // A clone of the shared origin with two commits of its own: ahead of its upstream by 2.
  std::string CloneAheadByTwo(const std::string& name) const {
    const std::string origin = home / "origin";
    if (!std::filesystem::exists(origin)) MakeRepo(git, origin, {{"a.txt", "one\n"}});
    const std::string dir = Path(name);
    git(root.path(), {"clone", "-q", origin, dir});
    for (const char* text : {"two\n", "three\n"}) {
      WriteFile(dir + "/a.txt", text);
      git(dir, {"commit", "-q", "-am", text});
    }
    return dir;
  }

  void Cut(const std::string& path) const {
    chmod(path.c_str(), 0644);
    const std::string content = ReadFile(path);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(content.size() / 2)), 0);
  }

  std::string OnlyFile(const std::string& dir, const std::string& suffix) const {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.size() > suffix.size() && name.ends_with(suffix)) return e.path().string();
    }
    ADD_FAILURE() << "no *" << suffix << " in " << dir;
    return dir + "/none" + suffix;
  }

  /// korvane with `args`, bounded by the harness, with the test's home and no other setting.
  ProcessResult Korvane(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {},
                        const char* memory_limit = nullptr) const {
    std::vector<std::string> argv;
    if (memory_limit != nullptr) argv = {"prlimit", memory_limit, "--"};
    argv.insert(argv.end(), {"timeout", "-s", "KILL", kKillAfter, KorvaneBinary()});
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = env;
    options.env["HOME"] = home.path();
    options.env["TZ"] = "UTC";
    options.cwd = root.path();
    return korvane::testing::Run(argv, options);
  }

  TempDir home;
  TempDir root;
  Git git;
};

TEST_F(BrokenRunTest, EveryRepositoryGetsItsRecordAndNothingChanges) {
  // name -> a text the error must hold (empty: any error)
  std::map<std::string, std::string> broken;
  const auto repo = [&](const std::string& name) {
    const std::string dir = Path(name);
    MakeRepo(git, dir, {{"a.txt", "some content\n"}, {"b/c.txt", "more content\n"}});
    return dir;
  };

  std::string dir = repo("truncated-object");
  const std::string commit = Rev(dir, "HEAD");
  Cut(dir + "/.git/objects/" + commit.substr(0, 2) + "/" + commit.substr(2));
  broken["truncated-object"] = "object " + commit + " is corrupt";

  for (const char* file : {"index", "config", "packed-refs", "refs/heads/main"}) {
    const std::string name = std::string("fifo-") + (file[0] == 'r' ? "ref" : file);
    dir = repo(name);
    if (std::string(file) == "packed-refs") git(dir, {"pack-refs", "--all"});
    Fifo(dir + "/.git/" + file);
    broken[name] = "not a regular file";
  }

  dir = repo("corrupt-pack");
  git(dir, {"gc", "-q"});
  const std::string pack = OnlyFile(dir + "/.git/objects/pack", ".pack");
  Scribble(pack, 12, static_cast<size_t>(std::filesystem::file_size(pack)) - 12 - 20);
  broken["corrupt-pack"] = "";

  dir = repo("corrupt-pack-index");
  git(dir, {"gc", "-q"});
  const std::string idx = OnlyFile(dir + "/.git/objects/pack", ".idx");
  Scribble(idx, 8, static_cast<size_t>(std::filesystem::file_size(idx)) - 8 - 40);
  broken["corrupt-pack-index"] = "";

  dir = repo("corrupt-index");
  // The signature: the trailing checksum is deliberately not verified (see indexfile.cpp).
  Scribble(dir + "/.git/index", 0, 4);
  broken["corrupt-index"] = "";

  dir = repo("truncated-index");
  Cut(dir + "/.git/index");
  broken["truncated-index"] = "";

  dir = repo("garbage-head");
  WriteFile(dir + "/.git/HEAD", "garbage \x01\x02 not a reference\n");
  broken["garbage-head"] = "";

  dir = repo("symref-loop");
  WriteFile(dir + "/.git/HEAD", "ref: refs/heads/a\n");
  WriteFile(dir + "/.git/refs/heads/a", "ref: refs/heads/b\n");
  WriteFile(dir + "/.git/refs/heads/b", "ref: refs/heads/a\n");
  broken["symref-loop"] = "";

  dir = repo("bad-config");
  WriteFile(dir + "/.git/config", "[core\n\trepositoryformatversion = 0\n[[[ what\n");
  broken["bad-config"] = "";

  WriteFile(Path("gitfile-nowhere/.git"), "gitdir: " + Path("no/such/dir") + "\n");
  WriteFile(Path("gitfile-nowhere/a.txt"), "x\n");
  broken["gitfile-nowhere"] = "";

  // Huge files, sparse: each is refused at its first bytes, by its size or by its damage.
  dir = repo("object-padded-100g");
  std::string id = Rev(dir, "HEAD");
  Resize(ObjectPath(dir, id), uintmax_t{100} << 30);
  broken["object-padded-100g"] = "object " + id + " is corrupt";

  dir = repo("object-garbage-after-stream");
  id = Rev(dir, "HEAD");
  chmod(ObjectPath(dir, id).c_str(), 0644);
  WriteFile(ObjectPath(dir, id), ReadFile(ObjectPath(dir, id)) + "garbage");
  broken["object-garbage-after-stream"] = "object " + id + " is corrupt";

  // A small object that inflates to a commit of 1 GiB: refused by its header.
  dir = repo("commit-1g");
  id = Rev(dir, "HEAD");
  chmod(ObjectPath(dir, id).c_str(), 0644);
  WriteFile(ObjectPath(dir, id),
            gitmonitor::ZeroBomb(std::string("commit 1073741824\0", 18), 1024));
  broken["commit-1g"] = "failed to get status: object " + id + ": commit larger than 64 MiB";

  dir = repo("head-2g");
  Resize(dir + "/.git/HEAD", uintmax_t{2} << 30);
  broken["head-2g"] = dir + "/.git/HEAD: file larger than 4 KiB";

  dir = repo("head-long-name");
  std::string long_name;
  for (int i = 0; i < (1 << 19); ++i) long_name += "a/";
  WriteFile(dir + "/.git/HEAD", "ref: refs/heads/" + long_name + "b\n");
  broken["head-long-name"] = dir + "/.git/HEAD: file larger than 4 KiB";

  dir = repo("index-16m-entries");
  WriteFile(dir + "/.git/index", std::string("DIRC\0\0\0\2\1\0\0\0", 12));
  Resize(dir + "/.git/index", uintmax_t{1} << 30);
  broken["index-16m-entries"] = "corrupt index: entry with an unknown mode";

  // Entries out of git's order, with a checksum git accepts.
  dir = repo("index-unsorted");
  WriteFile(dir + "/c.txt", "third\n");
  git(dir, {"add", "c.txt"});
  git(dir, {"commit", "-q", "-m", "c"});
  ReorderIndex(dir, {2, 0, 1});
  EXPECT_EQ(git(dir, {"ls-files"}), "c.txt\na.txt\nb/c.txt\n");  // git reads it as it is
  broken["index-unsorted"] = "corrupt index: entries out of order";

  dir = repo("index-duplicate");
  ReorderIndex(dir, {0, 0, 1});
  EXPECT_EQ(git(dir, {"ls-files"}), "a.txt\na.txt\nb/c.txt\n");
  broken["index-duplicate"] = "corrupt index: entry repeated";

  // Counts against the upstream that cannot be made.
  dir = CloneAheadByTwo("count-truncated-commit");
  id = Rev(dir, "HEAD~1");
  Resize(ObjectPath(dir, id), 10);
  broken["count-truncated-commit"] =
      "failed to count commits of main: object " + id + " is corrupt";

  dir = CloneAheadByTwo("shallow-fifo");
  Fifo(dir + "/.git/shallow");
  broken["shallow-fifo"] =
      "failed to count commits of main: " + dir + "/.git/shallow: not a regular file";

  dir = CloneAheadByTwo("shallow-directory");
  std::filesystem::create_directory(dir + "/.git/shallow");
  broken["shallow-directory"] =
      "failed to count commits of main: read " + dir + "/.git/shallow: is a directory";

  dir = CloneAheadByTwo("shallow-dev-zero");
  std::filesystem::create_symlink("/dev/zero", dir + "/.git/shallow");
  broken["shallow-dev-zero"] =
      "failed to count commits of main: " + dir + "/.git/shallow: not a regular file";

  // Damage that is left aside: these are reported as usual.
  dir = CloneAheadByTwo("fifo-commit-graph");
  Fifo(dir + "/.git/objects/info/commit-graph");
  dir = CloneAheadByTwo("fifo-graph-layer");
  git(dir, {"commit-graph", "write", "--split", "--reachable"});
  const std::string graphs = dir + "/.git/objects/info/commit-graphs/";
  Fifo(graphs + "graph-" + ReadFile(graphs + "commit-graph-chain").substr(0, 40) + ".graph");
  // A .gitattributes in a subdirectory, read because a file's time changed.
  dir = repo("fifo-attributes-in-subdirectory");
  WriteFile(dir + "/b/.gitattributes", "*.txt text\n");
  git(dir, {"add", "b/.gitattributes"});
  git(dir, {"commit", "-q", "-m", "attributes"});
  Fifo(dir + "/b/.gitattributes");
  std::filesystem::last_write_time(
      dir + "/b/c.txt", std::filesystem::last_write_time(dir + "/b/c.txt") - std::chrono::hours(1));
  // A tracked .gitignore grown past git's 100 MiB is not read, as git leaves it aside.
  dir = repo("gitignore-2g");
  WriteFile(dir + "/.gitignore", "*.log\n");
  git(dir, {"add", ".gitignore"});
  git(dir, {"commit", "-q", "-m", "ignore"});
  Resize(dir + "/.gitignore", uintmax_t{2} << 30);
  WriteFile(dir + "/build.log", "log\n");

  repo("healthy-clean");
  dir = repo("healthy-dirty");
  WriteFile(dir + "/a.txt", "changed\n");
  WriteFile(dir + "/new.txt", "new\n");

  std::string config = "[projects]\n";
  for (const auto& e : std::filesystem::directory_iterator(root.path())) {
    const std::string name = e.path().filename().string();
    config += name + " = " + e.path().string() + "\n";
  }
  WriteFile(home / "repos.ini", config);

  const auto before = Snapshot(root.path());
  const ProcessResult r =
      Korvane({"-config", home / "repos.ini", "-json", "-jobs", "4"}, {}, kRunMemoryLimit);
  const auto after = Snapshot(root.path());

  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(before, after);
  const auto records = Records(r.out);
  EXPECT_EQ(records.size(), broken.size() + 6) << r.out;
  for (const auto& [name, needle] : broken) {
    SCOPED_TRACE(name);
    ASSERT_EQ(records.count(name), 1u) << r.out;
    const auto& fields = records.at(name);
    ASSERT_EQ(fields.count("error"), 1u) << r.out;
    EXPECT_NE(fields.at("error").find(needle), std::string::npos) << fields.at("error");
  }
  ASSERT_EQ(records.count("healthy-clean"), 1u);
  const auto& clean = records.at("healthy-clean");
  EXPECT_EQ(clean.count("error"), 0u);
  EXPECT_EQ(clean.at("is_clean"), "true");
  EXPECT_EQ(clean.at("current_branch"), "\"main\"");
  ASSERT_EQ(records.count("healthy-dirty"), 1u);
  const auto& dirty = records.at("healthy-dirty");
  EXPECT_EQ(dirty.count("error"), 0u);
  EXPECT_EQ(dirty.at("is_clean"), "false");
  // Every changed path counts, untracked ones included, as git lists them.
  const std::string porcelain = git(Path("healthy-dirty"), {"status", "--porcelain"});
  EXPECT_EQ(porcelain, " M a.txt\n?? new.txt\n");
  EXPECT_EQ(dirty.at("modified_count"), "2");
  EXPECT_EQ(dirty.at("untracked_count"), "1");
  EXPECT_NE(r.out.find("\"errors\": " + std::to_string(broken.size())), std::string::npos);

  // The damage left aside: counts from the objects, attributes from the index, and the ignore
  // file unread (the .gitignore itself and the log file it would ignore count).
  struct Kept {
    const char* name;
    const char* ahead;
    const char* modified;
    const char* untracked;
  };
  for (const Kept& k :
       {Kept{"fifo-commit-graph", "2", "0", "0"}, Kept{"fifo-graph-layer", "2", "0", "0"},
        Kept{"fifo-attributes-in-subdirectory", "0", "1", "0"},
        Kept{"gitignore-2g", "0", "2", "1"}}) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(records.count(k.name), 1u) << r.out;
    const auto& fields = records.at(k.name);
    EXPECT_EQ(fields.count("error"), 0u) << fields.at("error");
    EXPECT_EQ(fields.at("ahead"), k.ahead);
    EXPECT_EQ(fields.at("modified_count"), k.modified);
    EXPECT_EQ(fields.at("untracked_count"), k.untracked);
  }
}

// Named pipes in place of the commit-graph or one of its layers are never opened: six such
// repositories with two workers are inspected well within a short deadline, with the counts
// read from the objects.
TEST_F(BrokenRunTest, NamedPipeCommitGraphsWithTwoJobs) {
  std::string config = "[projects]\n";
  for (int i = 0; i < 6; ++i) {
    const std::string name = "graph" + std::to_string(i);
    const std::string dir = CloneAheadByTwo(name);
    if (i % 2 == 0) {
      Fifo(dir + "/.git/objects/info/commit-graph");
    } else {
      git(dir, {"commit-graph", "write", "--split", "--reachable"});
      const std::string graphs = dir + "/.git/objects/info/commit-graphs/";
      Fifo(graphs + "graph-" + ReadFile(graphs + "commit-graph-chain").substr(0, 40) + ".graph");
    }
    config += name + " = " + dir + "\n";
  }
  WriteFile(home / "repos.ini", config);
  const ProcessResult r = Korvane({"-config", home / "repos.ini", "-json", "-jobs", "2"},
                                  {{"KORVANE_SCAN_TIMEOUT", "20"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto records = Records(r.out);
  ASSERT_EQ(records.size(), 6u) << r.out;
  for (const auto& [name, fields] : records) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fields.count("error"), 0u) << fields.at("error");
    EXPECT_EQ(fields.at("ahead"), "2");
    EXPECT_EQ(fields.at("behind"), "0");
  }
}

// A configuration that is no regular file, or far too large, is refused at once through the
// usual message, whichever way it is named; the memory cases run under an address-space limit.
TEST_F(BrokenRunTest, ConfigurationThatIsNoRegularFile) {
  Fifo(Path("fifo.ini"));
  WriteFile(Path("huge.ini"), "");
  ASSERT_EQ(truncate(Path("huge.ini").c_str(), off_t{17} << 20), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {Path("fifo.ini"), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {Path("huge.ini"), "file larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string expected = "Cannot read config " + c.path +
                                 ": failed to load ini file: " + c.path + ": " + c.reason + "\n";
    ProcessResult r = Korvane({"-config", c.path}, {}, kMemoryLimit);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, expected);
    r = Korvane({}, {{"KORVANE_CONFIG", c.path}}, kMemoryLimit);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, expected);
    // init stops before it saves anything: the named pipe stays one.
    r = Korvane({"init", "-config", c.path, root.path()}, {}, kMemoryLimit);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.path + ": " + c.reason), std::string::npos) << r.err;
  }
  struct stat st;
  ASSERT_EQ(lstat(Path("fifo.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(std::filesystem::file_size(Path("huge.ini")), uintmax_t{17} << 20);
}

// Memory running out outside any inspection (here while a 15 MB configuration is read under a
// tight address-space limit) ends the run with the logger line and status 1, not an abort.
TEST_F(BrokenRunTest, OutOfMemoryOutsideAnInspectionIsALoggerLine) {
  if (kAddressSanitizer) GTEST_SKIP() << "an address-space limit and AddressSanitizer do not mix";
  std::string text = "[projects]\n";
  for (int i = 0; i < 150000; ++i) text += "; " + std::string(97, 'x') + "\n";
  WriteFile(Path("fat.ini"), text);
  const ProcessResult r = Korvane({"-config", Path("fat.ini")}, {}, "--as=41943040");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(
      std::regex_match(r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d out of memory\n)")))
      << r.err;
}

// A deadline that is no number of seconds is reported and the default kept; the run goes on.
TEST_F(BrokenRunTest, InvalidScanTimeoutWarnsAndKeepsTheDefault) {
  MakeRepo(git, Path("ok"));
  WriteFile(home / "repos.ini", "[projects]\nok = " + Path("ok") + "\n");
  // Only plain decimal digits are a number of seconds: no sign, base prefix or underscore.
  for (const std::string value :
       {"soon", "-1", "1.5", "99999999999", "0x10", "0b11", "1_0", "+5"}) {
    SCOPED_TRACE(value);
    const ProcessResult r =
        Korvane({"-config", home / "repos.ini", "-json"}, {{"KORVANE_SCAN_TIMEOUT", value}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Warning: KORVANE_SCAN_TIMEOUT=\"" + value +
                         "\" is not a number of seconds from 0 to 31536000; using 60\n");
    EXPECT_NE(r.out.find("\"is_clean\": true"), std::string::npos) << r.out;
  }
  for (const std::string value : {"0", "5", ""}) {
    const ProcessResult r =
        Korvane({"-config", home / "repos.ini", "-json"}, {{"KORVANE_SCAN_TIMEOUT", value}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "") << value;
  }
}

}  // namespace
}  // namespace korvane::testing
