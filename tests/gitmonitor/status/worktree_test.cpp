/*
 * Computes the working tree status of repositories made with the git CLI and requires the same
 * list of paths and codes that git gives. Most tests build a repository, change it and hand it to
 * ExpectAllAgree, which opens it anew, so a test can change it further and ask again. Where
 * agreement alone could hide a shared empty answer, some tests also state the expected result.
 * Others go below the full status and check the parts it rests on: the index reader, its path
 * storage and cache tree, and the comparison with the disk shared among threads.
 */
#include "gitmonitor/status/worktree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/scanner_internal.h"
#include "gitmonitor/status/diskdiff.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

class WorktreeTest : public RepoTest {
 protected:
  /// The status korvane computes, on one thread and on several, and the git CLI's must agree.
  void ExpectAllAgree(const std::string& dir) {
    // Both korvane runs come before git's, since `git status` can refresh the stat data in the
    // index and so hide a case where korvane has to read content. An ASSERT that fails here leaves
    // only this helper, and the calling test goes on.
    auto repo = openRepository(dir);
    ASSERT_TRUE(repo.ok());
    auto one = worktreeStatus(NewScanContext(repo->get(), 1));
    ASSERT_TRUE(one.ok()) << one.error().message;
    auto several = worktreeStatus(NewScanContext(repo->get(), kScanThreads));
    ASSERT_TRUE(several.ok()) << several.error().message;
    const std::vector<PathStatus> want = GitStatus(dir);
    // Whole vectors are compared, so the order of the paths must match git's as well as their
    // codes.
    EXPECT_EQ(*one, want);
    EXPECT_EQ(*several, want);
  }
};

// Many kinds of change at once.
TEST_F(WorktreeTest, EveryKindOfChange) {
  const std::string dir = Path("w");
  MakeRepo(git, dir,
           {{"keep.txt", "keep\n"},
            {"mod.txt", "one\n"},
            {"same-size.txt", "aaaa\n"},
            {"gone.txt", "gone\n"},
            {"staged-gone.txt", "x\n"},
            {"exec.sh", "#!/bin/sh\n"},
            {"link-me.txt", "target\n"},
            {"dir/a.c", "a\n"},
            {"dir/sub/b.c", "b\n"},
            {"file-then-dir", "f\n"},
            {"dir-then-file/x", "x\n"},
            {"linked/a.c", "a\n"},
            {".gitignore", "*.o\nignored-dir/\n"}});
  WriteFile(dir + "/mod.txt", "one two\n");
  // Old and new content are both 5 bytes long, so the size gives nothing away.
  WriteFile(dir + "/same-size.txt", "bbbb\n");
  std::filesystem::remove(dir + "/gone.txt");
  // Removes the file from the index and the disk at once: a staged deletion, unlike gone.txt,
  // which is missing from the disk only.
  git(dir, {"rm", "-q", "staged-gone.txt"});
  ASSERT_EQ(chmod((dir + "/exec.sh").c_str(), 0755), 0);
  std::filesystem::remove(dir + "/link-me.txt");
  // The path stays but becomes a link, which is a change of type. Its target exists, so following
  // the link would find a regular file.
  std::filesystem::create_symlink("keep.txt", dir + "/link-me.txt");
  WriteFile(dir + "/dir/sub/b.c", "staged\n");
  git(dir, {"add", "dir/sub/b.c"});
  // The index now differs from HEAD and the disk from the index, so this one path carries a code
  // on both sides.
  WriteFile(dir + "/dir/sub/b.c", "staged then changed\n");
  WriteFile(dir + "/dir/new.h", "n\n");
  git(dir, {"add", "dir/new.h"});
  std::filesystem::remove(dir + "/file-then-dir");
  // The tracked path is now a directory: the file counts as deleted and inside.txt as untracked.
  // The next step does the reverse with dir-then-file.
  WriteFile(dir + "/file-then-dir/inside.txt", "i\n");
  std::filesystem::remove_all(dir + "/dir-then-file");
  WriteFile(dir + "/dir-then-file", "now a file\n");
  WriteFile(dir + "/untracked/deep/er/u.txt", "u\n");
  WriteFile(dir + "/untracked/v.txt", "v\n");
  WriteFile(dir + "/x.o", "ignored\n");
  WriteFile(dir + "/ignored-dir/y.txt", "ignored\n");
  // Git does not report directories that hold no files, at any depth.
  MakeDirs(dir + "/empty-dir/nested");
  // The target does not exist, so the link has to be examined itself; following it would make the
  // entry look absent.
  std::filesystem::create_symlink("/nowhere", dir + "/dangling");
  // A tracked directory become a link to a directory holding the same file: the tracked file
  // is gone, the link is untracked.
  std::filesystem::rename(dir + "/linked", dir + "/elsewhere");
  std::filesystem::create_directory_symlink("elsewhere", dir + "/linked");
  ExpectAllAgree(dir);
}

// Ignore rules of every shape, with untracked files inside and outside tracked directories.
TEST_F(WorktreeTest, IgnoreRulesAgreeWithGit) {
  const char* const rules[] = {
      "*.log\n!important.log\n",
      "/anchored\nnested/deeper/\n",
      "doc/**/*.pdf\n",
      "build/\n!build/keep.txt\n",
      "*\n!*/\n!*.c\n",
      "dir-only/\nfile-or-dir\n",
      "trailing-space \n\\#hash\n",
      "src/gen\n",
  };
  // Names come in pairs that a rule must tell apart: dir-only is a file at the top and a directory
  // under sub, and nested/deeper exists at the top and under other, where the rule with a slash in
  // its middle does not reach.
  const char* const files[] = {
      "a.log",
      "important.log",
      "sub/b.log",
      "anchored",
      "sub/anchored",
      "nested/deeper/x",
      "other/nested/deeper/y",
      "doc/a.pdf",
      "doc/x/y/b.pdf",
      "doc/c.txt",
      "build/out",
      "build/keep.txt",
      "x.c",
      "lib/y.c",
      "lib/z.h",
      "dir-only",
      "sub/dir-only/f",
      "file-or-dir/f",
      "trailing-space",
      "#hash",
      "src/gen/t.c",
      "src/keep.c",
  };
  int n = 0;
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const std::string dir = Path("w" + std::to_string(n++));
    MakeRepo(git, dir, {{"src/keep.c", "k\n"}, {"sub/tracked.txt", "t\n"}});
    WriteFile(dir + "/.gitignore", rule);
    for (const char* f : files) {
      // src/keep.c is tracked already, and writing over it would add a modification that has
      // nothing to do with ignore rules.
      if (!std::filesystem::exists(dir + "/" + f)) WriteFile(dir + "/" + f, "u\n");
    }
    ExpectAllAgree(dir);
  }
}

// A directory's .gitignore is read only when a question is asked in it or below, after its
// parents' files: rules found late still hold below their directory alone, in order, and a
// directory of tracked files alone between them changes nothing.
TEST_F(WorktreeTest, NestedIgnoreFilesReadOnDemand) {
  const std::string dir = Path("w");
  MakeRepo(git, dir,
           {{"a/t.txt", "t\n"},
            {"a/b/t.txt", "t\n"},
            {"a/b/c/t.txt", "t\n"},
            {"a/x/t.txt", "t\n"},
            {"a/b/.gitignore", "!keep.tmp\n*.log\n"},
            {"z/t.txt", "t\n"}});
  WriteFile(dir + "/a/.gitignore", "*.tmp\n");  // untracked, and still a rule file
  WriteFile(dir + "/a/b/c/.gitignore", "!c.log\n");
  WriteFile(dir + "/a/x/.gitignore", "*.md\n");
  // Under a/b/c/d, keep.tmp is taken back by a/b's file while e.tmp stays ignored through a's.
  // c.log is taken back by the file beside it, but z.log is not. a/x/y.log is untracked because
  // the *.log rule holds only below a/b, and z/s.tmp because *.tmp holds only below a.
  for (const char* f : {"a/b/c/d/keep.tmp", "a/b/c/d/e.tmp", "a/b/c/c.log", "a/b/c/d/z.log",
                        "a/x/y.log", "a/x/n.md", "a/q.md", "a/r.tmp", "z/s.tmp", "top.log"}) {
    WriteFile(dir + "/" + f, "u\n");
  }
  ExpectAllAgree(dir);
}

TEST_F(WorktreeTest, CleanRepository) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a/b/c.txt", "c\n"}, {"d.txt", "d\n"}});
  ExpectAllAgree(dir);
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
  auto status = worktreeStatus(NewScanContext(repo->get()));
  ASSERT_TRUE(status.ok());
  // States the empty result outright, which agreement with git alone would not show.
  EXPECT_TRUE(status->empty());
}

// A directory with a repository of its own is one untracked entry, not entered.
TEST_F(WorktreeTest, NestedRepositoryIsOneUntrackedPath) {
  const std::string dir = Path("w");
  MakeRepo(git, dir);
  MakeRepo(git, dir + "/nested", {{"inner.txt", "i\n"}});
  WriteFile(dir + "/nested/more.txt", "m\n");
  ExpectAllAgree(dir);
  // The trailing slash marks the entry as a directory, and neither inner.txt nor more.txt appears
  // in the list.
  EXPECT_EQ(GitStatus(dir), (std::vector<PathStatus>{P("nested/", "??")}));
}

// A file rewritten within the same second with the same size: the stat data may match, so the
// content decides.
TEST_F(WorktreeTest, SameSizeChangeRightAfterCommit) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a.txt", "1111\n"}});
  WriteFile(dir + "/a.txt", "2222\n");
  ExpectAllAgree(dir);
  // Makes sure git saw the change, so the agreement above is not between two empty lists.
  EXPECT_EQ(GitStatus(dir).size(), 1u);
}

// Stat data that differs while the content does not (a touched file) is not a change.
TEST_F(WorktreeTest, TouchedFileIsUnchanged) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a.txt", "same\n"}});
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  // The modification time no longer matches the index, which forces a comparison of content. Git
  // is not asked here, so nothing can refresh the index before korvane reads it.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/a.txt").c_str(), times, 0), 0);
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
  auto status = worktreeStatus(NewScanContext(repo->get()));
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->empty());
}

TEST_F(WorktreeTest, SubmoduleCountsOnlyWhenItsCommitMoves) {
  const std::string lib = Path("lib");
  MakeRepo(git, lib, {{"lib.c", "1\n"}});
  const std::string dir = Path("w");
  MakeRepo(git, dir);
  // Git refuses local paths as submodule sources by default. The permission is given for this one
  // command and stored nowhere.
  git(dir, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "lib"});
  git(dir, {"commit", "-q", "-m", "sub"});
  WriteFile(dir + "/lib/lib.c", "dirty\n");
  ExpectAllAgree(dir);
  // The submodule's HEAD moves past the commit recorded in the index. Adding `lib` afterwards
  // shifts the difference from index against disk to HEAD against index.
  git(dir + "/lib", {"commit", "-q", "-am", "moved"});
  ExpectAllAgree(dir);
  git(dir, {"add", "lib"});  // staged new commit of the submodule
  ExpectAllAgree(dir);
}

// Git for Windows' settings take the same engine and give git's answers.
TEST_F(WorktreeTest, ModeLessAndCaseFoldingSettings) {
  const char* settings[] = {"core.fileMode", "core.ignoreCase", "core.symlinks"};
  for (const char* setting : settings) {
    SCOPED_TRACE(setting);
    const std::string dir = Path(std::string("w-") + setting);
    MakeRepo(git, dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"x.sh", "x\n"}});
    WriteFile(dir + "/new.txt", "n\n");
    WriteFile(dir + "/b.txt", "changed\n");
    ASSERT_EQ(chmod((dir + "/x.sh").c_str(), 0755), 0);
    // Only core.ignoreCase is turned on; the other two are turned off. Comparing pointers works
    // because `setting` is a copy of the array's own element. The mode change on x.sh is already
    // in place, so it counts except where core.fileMode is false.
    git(dir, {"config", setting, setting == settings[1] ? "true" : "false"});
    ExpectAllAgree(dir);
  }
}

// Entry flags that change what git compares.
TEST_F(WorktreeTest, IntentToAddAssumeUnchangedAndSkipWorktree) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}, {"d/e.txt", "e\n"}});
  WriteFile(dir + "/new.txt", "n\n");
  WriteFile(dir + "/d/gone.txt", "g\n");
  // With -N only the path is recorded, without content. An existing file then shows as added on
  // the worktree side, and one missing from the disk as deleted.
  git(dir, {"add", "-N", "new.txt", "d/gone.txt"});
  std::filesystem::remove(dir + "/d/gone.txt");
  // The flag has to be set before the file changes, since it is what makes git and korvane pass
  // over the edit.
  git(dir, {"update-index", "--assume-unchanged", "a.txt"});
  WriteFile(dir + "/a.txt", "changed but promised not to\n");
  git(dir, {"update-index", "--skip-worktree", "b.txt"});
  std::filesystem::remove(dir + "/b.txt");
  WriteFile(dir + "/c.txt", "changed\n");
  // In path order. a.txt and b.txt are absent because their flags hide the edit and the removal.
  const std::vector<PathStatus> want = {P("c.txt", " M"), P("d/gone.txt", " D"),
                                        P("new.txt", " A")};
  EXPECT_EQ(GitStatus(dir), want);
  ExpectAllAgree(dir);
}

// The index reader reads a split index with its shared index.
TEST_F(WorktreeTest, SplitIndexIsReadWithItsSharedIndex) {
  const std::string dir = Path("w");
  MakeRepo(git, dir);
  // From here on .git/index refers to a shared file holding the entries, and a reader that ignored
  // it would see almost nothing.
  git(dir, {"update-index", "--split-index"});
  WriteFile(dir + "/README.md", "changed\n");
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_EQ(r.CurrentBranch, "main");
  EXPECT_EQ(r.ModifiedCount, 1);
  ExpectAllAgree(dir);
}

TEST_F(WorktreeTest, ConflictIsOnePathWithGitsCode) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a.txt", "base\n"}, {"b.txt", "b\n"}});
  git(dir, {"checkout", "-q", "-b", "other"});
  Commit(dir, "a.txt", "other\n");
  git(dir, {"checkout", "-q", "main"});
  Commit(dir, "a.txt", "main\n");
  // The test depends on a real conflict, so it stops if the merge succeeds. Try is used because
  // the failure is expected.
  ASSERT_NE(git.Try(dir, {"merge", "-q", "other"}).exit_code, 0);
  WriteFile(dir + "/b.txt", "edited during the merge\n");
  ExpectAllAgree(dir);
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
  IndexFacts facts;
  auto status = worktreeStatus(NewScanContext(repo->get()), &facts);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (std::vector<PathStatus>{P("a.txt", "UU"), P("b.txt", " M")}));
  EXPECT_TRUE(facts.conflicted);
  // The index holds three entries for a.txt, one for each stage, but the count is of paths.
  EXPECT_EQ(facts.conflicts, 1);
}

// Shared out among threads, the file checks give the same codes as on one thread.
TEST_F(WorktreeTest, DiskComparisonOnSeveralThreads) {
  const std::string dir = Path("w");
  std::map<std::string, std::string> files;
  // Spreads 3000 files over 30 directories of 100 each.
  for (int i = 0; i < 3000; ++i)
    files["d" + std::to_string(i % 30) + "/f" + std::to_string(i)] = "x\n";
  MakeRepo(git, dir, files);
  // Steps of 97 from 0 to 2910 rewrite 31 files with content of the same size. The loop below
  // removes 10 files, from 5 to 2714 in steps of 301. No number occurs in both, so the counts
  // checked later are exactly 31 and 10.
  for (int i = 0; i < 3000; i += 97)
    WriteFile(dir + "/d" + std::to_string(i % 30) + "/f" + std::to_string(i), "y\n");
  for (int i = 5; i < 3000; i += 301)
    std::filesystem::remove(dir + "/d" + std::to_string(i % 30) + "/f" + std::to_string(i));
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
  auto index = readIndexFile(dir + "/.git/index");
  ASSERT_TRUE(index.ok());
  DiskSetup setup;
  // The trailing slash is needed because `workdir` is a prefix for the paths in the index.
  setup.workdir = dir + "/";
  // On the calling thread alone, with its repository handle; then with three helper threads
  // that open their own and a calling thread that has none.
  DiskComparison one(setup, *index);
  const std::vector<Code> serial = one.Finish(repo->get());
  EXPECT_EQ(std::count(serial.begin(), serial.end(), Code::kModified), 31);
  EXPECT_EQ(std::count(serial.begin(), serial.end(), Code::kDeleted), 10);
  DiskComparison four(setup, *index);
  four.Start(3);
  // Comparing the vectors checks each position, so work shared among threads must still land in
  // the order of the serial run.
  EXPECT_EQ(four.Finish(nullptr), serial);
}

// The reader's entries are git's, in every index version git writes.
TEST_F(WorktreeTest, IndexReaderMatchesLsFiles) {
  const std::string dir = Path("w");
  std::map<std::string, std::string> files;
  for (int i = 0; i < 40; ++i) {
    // File i holds i bytes, so sizes run from 0 to 39 and include an empty file. Even numbers get
    // no extension.
    files["d" + std::to_string(i % 4) + "/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) +
          (i % 2 ? ".c" : "")] = std::string(static_cast<size_t>(i), 'x');
  }
  // A path of 410 bytes, far longer than the others.
  files["long/" + std::string(200, 'n') + "/" + std::string(200, 'm') + ".txt"] = "long\n";
  MakeRepo(git, dir, files);
  // Gives one entry the mode 100755, so the listing does not consist of a single mode.
  ASSERT_EQ(chmod((dir + "/d0/sub0/f0").c_str(), 0755), 0);
  git(dir, {"add", "d0/sub0/f0"});
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(version);
    git(dir, {"update-index", "--index-version", version});
    auto index = readIndexFile(dir + "/.git/index");
    ASSERT_TRUE(index.ok()) << index.error().message;
    std::ostringstream got;
    for (const IndexEntry& e : index->entries) {
      char mode[16];
      // Six octal digits, as `git ls-files -s` prints them; a line reads mode, id, stage, a tab
      // and the path.
      std::snprintf(mode, sizeof mode, "%06o", e.mode);
      got << mode << ' ' << oidHex(e.id) << ' ' << e.stage() << '\t' << e.path << '\n';
    }
    EXPECT_EQ(got.str(), git(dir, {"ls-files", "-s"}));
    struct stat st;
    ASSERT_EQ(stat((dir + "/d1/sub1/f1.c").c_str(), &st), 0);
    bool found = false;
    for (const IndexEntry& e : index->entries) {
      if (e.path != "d1/sub1/f1.c") continue;
      found = true;
      // The index keeps size, inode and time in 32 bits, so the values from stat are cut to the
      // same width before comparing.
      EXPECT_EQ(e.size, static_cast<uint32_t>(st.st_size));
      EXPECT_EQ(e.ino, static_cast<uint32_t>(st.st_ino));
      EXPECT_EQ(e.mtime.seconds, static_cast<uint32_t>(st.st_mtim.tv_sec));
    }
    // Without this check a missing entry would skip the comparisons above and still pass.
    EXPECT_TRUE(found);
  }
}

TEST(PathStore, ViewsOutliveGrowthMovesAndAdoption) {
  // Enough paths for several blocks, one longer than a block, and a second store adopted.
  std::vector<std::string> want;
  for (int i = 0; i < 6000; ++i)
    want.push_back("dir" + std::to_string(i % 97) + "/file" + std::to_string(i));
  want.push_back(std::string(100000, 'p'));
  want.push_back("");
  PathStore first;
  std::vector<std::string_view> views;
  // Each view is taken while the store is still growing, so the bytes of earlier paths must stay
  // where they are when new blocks are added.
  for (const std::string& p : want) views.push_back(first.Add(p));
  PathStore second;
  const std::string_view adopted = second.Add("from/the/shared/index");
  PathStore moved = std::move(first);
  // The blocks of `second` pass to `moved`, and `adopted` must still point at valid bytes. The
  // additions that follow check that the store can grow after a move and an adoption.
  moved.Adopt(std::move(second));
  for (size_t i = 0; i < 2000; ++i) views.push_back(moved.Add(want[i]));
  want.insert(want.end(), want.begin(), want.begin() + 2000);
  ASSERT_EQ(views.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(views[i], want[i]) << i;
    // Every stored path, even the empty one, is followed by a zero byte, so a view's data can be
    // passed as a C string without a copy.
    EXPECT_EQ(views[i].data()[views[i].size()], '\0') << i;
  }
  EXPECT_EQ(adopted, "from/the/shared/index");
}

TEST_F(WorktreeTest, CacheTreeAfterCommit) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a/x.txt", "x\n"}, {"a/y.txt", "y\n"}, {"b.txt", "b\n"}});
  auto index = readIndexFile(dir + "/.git/index");
  ASSERT_TRUE(index.ok());
  ASSERT_TRUE(index->tree.has_value());
  // The count covers all files below the directory: two in `a` and b.txt. The child `a` has a
  // count of 2 of its own.
  EXPECT_EQ(index->tree->entry_count, 3);
  EXPECT_EQ(oidHex(index->tree->id), Rev(dir, "HEAD^{tree}"));
  ASSERT_EQ(index->tree->children.size(), 1u);
  EXPECT_EQ(index->tree->children[0].name, "a");
  EXPECT_EQ(index->tree->children[0].entry_count, 2);
  EXPECT_EQ(oidHex(index->tree->children[0].id), Rev(dir, "HEAD:a"));
  // Staging a change invalidates the directories above it.
  WriteFile(dir + "/a/x.txt", "changed\n");
  git(dir, {"add", "a/x.txt"});
  // The first parse is a snapshot, so the file is read again after `git add` has rewritten it.
  index = readIndexFile(dir + "/.git/index");
  ASSERT_TRUE(index.ok());
  ASSERT_TRUE(index->tree.has_value());
  // A count of -1 marks a directory whose tree id no longer holds. The root is affected because it
  // contains `a`, and the status must then come out right without that shortcut.
  EXPECT_EQ(index->tree->entry_count, -1);
  ExpectAllAgree(dir);
}

TEST_F(WorktreeTest, MissingIndexIsEmpty) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a.txt", "a\n"}});
  // Without an index nothing is tracked, so a.txt is deleted as seen from HEAD and untracked on
  // the disk.
  std::filesystem::remove(dir + "/.git/index");
  ExpectAllAgree(dir);
}

// Damaged index bytes give an error or a partial answer, never a crash or a read out of bounds.
TEST_F(WorktreeTest, DamagedIndexNeverCrashes) {
  const std::string dir = Path("w");
  MakeRepo(git, dir, {{"a/x.txt", "x\n"}, {"b.txt", "b\n"}});
  git(dir, {"update-index", "--index-version", "4"});
  // Both versions are kept as bytes because version 4 shortens each path against the one before
  // it, so damage there takes another route through the parser than in version 2.
  const std::string v4 = ReadFile(dir + "/.git/index");
  git(dir, {"update-index", "--index-version", "2"});
  const std::string v2 = ReadFile(dir + "/.git/index");
  for (const std::string* data : {&v2, &v4}) {
    // Tries every prefix, from no bytes to the complete file. The results are dropped, since all
    // that counts is that the parser returns.
    for (size_t len = 0; len <= data->size(); ++len) {
      (void)parseIndex(data->substr(0, len), IndexTime{});
    }
    for (size_t at = 0; at < data->size(); ++at) {
      std::string bad = *data;
      // Flips all eight bits of one byte, so each position is damaged once while the rest of the
      // file stays intact.
      bad[at] = static_cast<char>(bad[at] ^ 0xff);
      (void)parseIndex(bad, IndexTime{});
    }
  }
  // A cache-tree claiming a billion subdirectories is ignored, not allocated.
  std::string header = v2.substr(0, v2.size() - 20);
  // The leading zero byte is the empty name of the root and needs the explicit length, since a C
  // string would end there. The entry count 2 is right; only the number of subdirectories is
  // absurd.
  const std::string tree = std::string("\0", 1) + "2 999999999\n" + std::string(20, 'a');
  std::string huge = header;
  const size_t tree_at = huge.find("TREE");
  // Drops git's own cache tree and whatever follows it, so that the forged one is the only one.
  if (tree_at != std::string::npos) huge.resize(tree_at);
  huge += "TREE";
  // The length of an extension is stored in four bytes, highest first. The payload has 1 + 12 + 20
  // = 33 bytes, which gives 0, 0, 0, 33.
  for (int shift : {24, 16, 8, 0}) huge += static_cast<char>((tree.size() >> shift) & 0xff);
  huge += tree + std::string(20, '\0');
  auto parsed = parseIndex(huge, IndexTime{});
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->entries.size(), 2u);
  // A bad extension costs only itself: the two entries are kept and the tree is left unset.
  EXPECT_FALSE(parsed->tree.has_value());
  // Empty data is an error, whereas an index file that does not exist counts as an empty index.
  EXPECT_FALSE(parseIndex("", IndexTime{}).ok());
  // Long enough to hold a header, but it does not begin with the index signature.
  EXPECT_FALSE(parseIndex(std::string(40, 'x'), IndexTime{}).ok());
  // The undamaged bytes must parse, or the failures above would prove nothing.
  auto whole = parseIndex(v2, IndexTime{});
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->entries.size(), 2u);
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
