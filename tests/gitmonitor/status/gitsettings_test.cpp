// Settings and states that the status engine must answer as git does: Git for Windows' three
// core settings, conflicts of every kind, sparse checkouts and sparse indexes, split indexes,
// submodule settings, custom fetch refspecs, tokens in remote URLs and SHA-256 repositories.
// Each case starts from a repository holding src/a.c and doc/d.md, is made with the git CLI
// and compared field by field with git's own answers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/gitcompare.h"

namespace korvane::gitmonitor::testing {
namespace {

// Cases build on Base for the starting repository, Conflict (through Blob) for unmerged index
// entries and Touch for stale stat data. The test below also uses the inherited where_, Compare
// and mismatches_.
class GitSettingsTest : public ComparingTest {
 protected:
  std::string Base(const std::string& name) {
    const std::string dir = Path(name);
    MakeRepo(git, dir, {{"src/a.c", "int a;\n"}, {"doc/d.md", "# d\n"}});
    return dir;
  }

  /// Writes the blob `content` and returns its id.
  std::string Blob(const std::string& dir, const std::string& content) {
    // The content goes in on standard input, so no file appears in the working tree. Trim drops
    // the newline after the id, which would otherwise break the index-info line that Conflict
    // builds from it.
    return Trim(git.Feed(dir, {"hash-object", "-w", "--stdin"}, content));
  }

  /// Replaces the index entry of `path` by the given conflict stages (1 base, 2 ours, 3 theirs).
  void Conflict(const std::string& dir, const std::string& path, std::vector<int> stages) {
    // A line of mode 0 removes the path from the index, so that no stage 0 entry stays beside the
    // conflict stages. For a path that was never tracked it removes nothing, which lets a case
    // invent src/b.c.
    std::string info = "0 " + std::string(40, '0') + "\t" + path + "\n";
    for (int stage : stages) {
      // The text names the stage and the path, so each stage gets a blob id of its own. Only the
      // index changes: the file on disk is neither written nor removed.
      info += "100644 " + Blob(dir, "stage " + std::to_string(stage) + " of " + path + "\n") + " " +
              std::to_string(stage) + "\t" + path + "\n";
    }
    git.Feed(dir, {"update-index", "--index-info"}, info);
  }

  /// Gives the files a modification time of their own, so that their content decides.
  void Touch(const std::string& dir, const std::vector<std::string>& files) {
    // Access and modification time both become a fixed moment long past, which differs from what
    // the index recorded at checkout. The stat data then cannot prove a file unchanged.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const std::string& f : files) {
      EXPECT_EQ(utimensat(AT_FDCWD, (dir + "/" + f).c_str(), times, 0), 0) << f;
    }
  }
};

// `make` receives the path of a fresh Base repository and changes it. `expect` then checks fixed
// values, so a case fails even if korvane and git agree on an answer nobody intended.
struct Case {
  const char* name;
  std::function<std::string(const std::string& dir)> make;  ///< the dir to scan
  std::function<void(const RepoStatus&)> expect;
};

TEST_F(GitSettingsTest, CasesAgreeWithGit) {
  // Git refuses by default to clone a submodule from a local path, and the submodule cases below
  // do just that.
  git(tmp.path(), {"config", "--global", "protocol.file.allow", "always"});
  const auto fileMode = [this](const std::string& d) {
    git(d, {"config", "core.fileMode", "false"});
  };
  // The modified count is the total of changed paths, with untracked and deleted ones included:
  // one untracked file alone is counts(1, 1, 0). That is why IsClean depends on it alone. The
  // inner lambda copies the numbers because it runs after this call has returned.
  const auto counts = [](int64_t modified, int64_t untracked, int64_t deleted) {
    return [=](const RepoStatus& r) {
      EXPECT_EQ(r.ModifiedCount, modified);
      EXPECT_EQ(r.UntrackedCount, untracked);
      EXPECT_EQ(r.DeletedCount, deleted);
      EXPECT_EQ(r.IsClean, modified == 0);
    };
  };
  const Case cases[] = {
      {"a: skip-worktree file removed, fileMode=false",
       [&](const std::string& d) {
         fileMode(d);
         // The flag tells git not to look for the file, so its removal in the next step is no
         // deletion.
         git(d, {"update-index", "--skip-worktree", "doc/d.md"});
         std::filesystem::remove(d + "/doc/d.md");
         return d;
       },
       counts(0, 0, 0)},
      {"b: cone sparse checkout, then a merge that conflicts inside it",
       [&](const std::string& d) {
         fileMode(d);
         git(d, {"checkout", "-q", "-b", "other"});
         Commit(d, "src/a.c", "int other;\n");
         // Only `other` changes doc/d.md, so the merge takes that change without a conflict, while
         // src/a.c is changed on both branches.
         Commit(d, "doc/d.md", "# other\n");
         git(d, {"checkout", "-q", "main"});
         Commit(d, "src/a.c", "int mine;\n");
         git(d, {"sparse-checkout", "set", "--cone", "src"});
         // The merge is meant to stop on the conflict and exit with an error, so it goes through
         // Try.
         git.Try(d, {"merge", "-q", "other"});
         return d;
       },
       [](const RepoStatus& r) {
         // The conflict in src, and the change outside the sparse checkout merged and staged.
         EXPECT_EQ(r.ModifiedCount, 2);
         EXPECT_TRUE(r.InMergeConflict);
       }},
      {"c: submodule ignored by its setting, with a new commit inside",
       [&](const std::string& d) {
         fileMode(d);
         const std::string lib = Path("c-lib");
         MakeRepo(git, lib, {{"lib.c", "1\n"}});
         git(d, {"submodule", "add", "-q", lib, "sub"});
         git(d, {"commit", "-q", "-m", "sub"});
         // Set after the submodule was committed, and in the repository's own configuration. The
         // commit made next moves the submodule off the recorded id, which would count as a change
         // without this setting.
         git(d, {"config", "submodule.sub.ignore", "all"});
         Commit(d + "/sub", "lib.c", "2\n");
         return d;
       },
       counts(0, 0, 0)},
      {"d: a repository made inside the working tree",
       [&](const std::string& d) {
         fileMode(d);
         // The inner repository has no commit and no file, yet it is reported as one untracked
         // path.
         git(d, {"init", "-q", "inner"});
         return d;
       },
       counts(1, 1, 0)},
      {"e: .gitignore takes back what info/exclude ignores",
       [&](const std::string& d) {
         fileMode(d);
         // Patterns in .gitignore outrank those in info/exclude, so `!keep.log` wins for keep.log
         // while drop.log stays ignored. The .gitignore is committed, or it would itself be a
         // second untracked path.
         WriteFile(d + "/.git/info/exclude", "*.log\n");
         Commit(d, ".gitignore", "!keep.log\n");
         WriteFile(d + "/keep.log", "k\n");
         WriteFile(d + "/drop.log", "d\n");
         return d;
       },
       counts(1, 1, 0)},
      {"f: a dir/ pattern does not match a link",
       [&](const std::string& d) {
         fileMode(d);
         // The trailing slash limits the pattern to real directories. The link made next points to
         // one but is not one, so it stays untracked.
         Commit(d, ".gitignore", "ln/\n");
         std::filesystem::create_directory_symlink("src", d + "/ln");
         return d;
       },
       counts(1, 1, 0)},
      {"g: split index with fileMode=false",
       [&](const std::string& d) {
         fileMode(d);
         git(d, {"update-index", "--split-index"});
         WriteFile(d + "/src/a.c", "int changed;\n");
         return d;
       },
       counts(1, 0, 0)},
      {"g: split index holding a conflict",
       [&](const std::string& d) {
         git(d, {"update-index", "--split-index"});
         // The entry of src/a.c lies in the shared index and has to give way to the three stages.
         // They still make one changed path, not three.
         Conflict(d, "src/a.c", {1, 2, 3});
         return d;
       },
       [](const RepoStatus& r) {
         EXPECT_EQ(r.ModifiedCount, 1);
         EXPECT_TRUE(r.InMergeConflict);
       }},
      {"h: sparse index",
       [&](const std::string& d) {
         // Everything under doc collapses into a single directory entry in the index, and its
         // files leave the disk. Neither may be read as a deletion.
         git(d, {"sparse-checkout", "set", "--cone", "--sparse-index", "src"});
         return d;
       },
       counts(0, 0, 0)},
      {"h: sparse index with a directory outside it on disk after all",
       [&](const std::string& d) {
         git(d, {"sparse-checkout", "set", "--cone", "--sparse-index", "src"});
         // A file that is present although the sparse checkout leaves it out is compared after
         // all: d.md counts as modified and new.md as untracked, giving counts(2, 1, 0).
         WriteFile(d + "/doc/d.md", "# changed\n");
         WriteFile(d + "/doc/new.md", "n\n");
         return d;
       },
       counts(2, 1, 0)},
      {"h: sparse index whose directory tree differs from HEAD's",
       [&](const std::string& d) {
         Commit(d, "doc/e.md", "e\n");
         git(d, {"sparse-checkout", "set", "--cone", "--sparse-index", "src"});
         // The soft reset moves HEAD back and leaves the index alone. The collapsed doc entry now
         // names a tree with e.md in it and HEAD's doc has none, so the reader must look inside
         // both trees to find the one added file.
         git(d, {"reset", "-q", "--soft", "HEAD~1"});
         return d;
       },
       counts(1, 0, 0)},
      {"i: conflicts DD, DU and UD",
       [&](const std::string& d) {
         // Base alone means both sides deleted the path (DD), base and theirs means we did (DU),
         // base and ours means they did (UD). Each has a deleting side, hence three deletions.
         Conflict(d, "src/a.c", {1});
         Conflict(d, "doc/d.md", {1, 3});
         Conflict(d, "src/b.c", {1, 2});
         return d;
       },
       counts(3, 0, 3)},
      {"i: conflicts AU, UA, AA and UU",
       [&](const std::string& d) {
         // Ours alone is AU, theirs alone UA, both without a base AA, and all three stages UU. No
         // file exists for src/b.c and src/c.c, yet they do not count as deleted.
         Conflict(d, "src/a.c", {2});
         Conflict(d, "doc/d.md", {3});
         Conflict(d, "src/b.c", {2, 3});
         Conflict(d, "src/c.c", {1, 2, 3});
         return d;
       },
       counts(4, 0, 0)},
      {"j: the upstream found through a custom fetch refspec",
       [&](const std::string& d) {
         const std::string upstream = Path("j-up.git");
         git(tmp.path(), {"clone", "-q", "--bare", d, upstream});
         git(d, {"remote", "add", "origin", upstream});
         // Fetched branches land under refs/remotes/mirror, so the upstream's reference can be
         // found only by mapping the branch through this refspec.
         git(d, {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/mirror/*"});
         git(d, {"fetch", "-q", "origin"});
         git(d, {"branch", "-q", "--set-upstream-to", "mirror/main"});
         // A remote-tracking reference of the usual name, left behind and out of date.
         git(d, {"update-ref", "refs/remotes/origin/main", "HEAD"});
         const std::string other = Path("j-other");
         git(tmp.path(), {"clone", "-q", upstream, other});
         // One commit is pushed from another clone and one is made here, so the histories part by
         // one commit each way. Counting against the stale origin/main would give one ahead and
         // none behind.
         Commit(other, "src/new.c", "n\n", "moved on");
         git(other, {"push", "-q", "origin", "main"});
         Commit(d, "doc/mine.md", "m\n", "mine");
         git(d, {"fetch", "-q", "origin"});
         return d;
       },
       [](const RepoStatus& r) {
         EXPECT_EQ(r.RemoteBranchName, "mirror/main");
         EXPECT_TRUE(r.IsTracking);
         EXPECT_EQ(r.Ahead, 1);
         EXPECT_EQ(r.Behind, 1);
         ASSERT_TRUE(r.IncomingCommits.has_value());
         ASSERT_EQ(r.IncomingCommits->size(), 1u);
         // The first eight characters of the entry stand before the subject and are left out of
         // the comparison.
         EXPECT_EQ(r.IncomingCommits->front().substr(8), "moved on");
       }},
      {"k: core.ignoreCase on a case-sensitive disk, a file renamed in case only",
       [&](const std::string& d) {
         git(d, {"config", "core.ignoreCase", "true"});
         git(d, {"mv", "doc/d.md", "doc/x.md"});
         git(d, {"commit", "-q", "-m", "x"});
         // The index still says doc/x.md, which the case-sensitive disk no longer has, so it
         // counts as deleted. With case ignored, doc/X.md matches that tracked path and is not
         // untracked.
         std::filesystem::rename(d + "/doc/x.md", d + "/doc/X.md");
         return d;
       },
       counts(1, 0, 1)},
      {"l: a token in the query of the remote URL",
       [&](const std::string& d) {
         git(d, {"remote", "add", "origin", "https://host/x?access_token=T#frag"});
         return d;
       },
       [](const RepoStatus& r) { EXPECT_EQ(r.RemoteURL, "https://host/x"); }},
      {"core.symlinks=false: a link checked out as a file holding its target",
       [&](const std::string& d) {
         std::filesystem::create_symlink("a.c", d + "/src/ln");
         git(d, {"add", "src/ln"});
         git(d, {"commit", "-q", "-m", "link"});
         // Switched off only after the commit, so that the index holds a real link entry. The file
         // written below must match the stored target exactly, so it has no final newline.
         git(d, {"config", "core.symlinks", "false"});
         std::filesystem::remove(d + "/src/ln");
         WriteFile(d + "/src/ln", "a.c");
         return d;
       },
       counts(0, 0, 0)},
      {"core.autocrlf=true: files checked out with CR LF, then touched",
       [&](const std::string& d) {
         git(d, {"config", "core.autocrlf", "true"});
         // The files must be gone for checkout to write them again, this time with CR LF. The
         // check on src/a.c proves that the conversion happened.
         std::filesystem::remove(d + "/src/a.c");
         std::filesystem::remove(d + "/doc/d.md");
         git(d, {"checkout", "--", "."});
         EXPECT_EQ(ReadFile(d + "/src/a.c"), "int a;\r\n");
         // On disk src/a.c now has 8 bytes against 7 in its blob. With the stat data stale, only
         // turning CR LF back into LF before hashing shows it unchanged.
         Touch(d, {"src/a.c", "doc/d.md"});
         return d;
       },
       counts(0, 0, 0)},
      {"attributes: eol=crlf through a macro, -text and ident, on files touched after checkout",
       [&](const std::string& d) {
         Commit(d, ".gitattributes",
                "[attr]crlf-text text eol=crlf\n*.c crlf-text\n*.md -text\n*.id ident\n");
         Commit(d, "src/b.c", "b\n");
         Commit(d, "doc/e.md", "e\r\n");
         Commit(d, "x.id", "$Id$\n");
         // Commit left these files as they were written. Checking them out again applies the
         // attributes: CR LF for b.c, an expanded $Id$ in x.id, and e.md with the CR LF it was
         // stored with.
         for (const char* f : {"src/b.c", "doc/e.md", "x.id"}) std::filesystem::remove(d + "/" + f);
         git(d, {"checkout", "--", "."});
         EXPECT_EQ(ReadFile(d + "/src/b.c"), "b\r\n");
         EXPECT_NE(ReadFile(d + "/x.id"), "$Id$\n");
         WriteFile(d + "/doc/d.md", "# x\n");  // same size, other content
         // All four need a content check, and only doc/d.md differs from its blob.
         Touch(d, {"src/b.c", "doc/e.md", "x.id", "doc/d.md"});
         return d;
       },
       counts(1, 0, 0)},
      {"submodule.<name>.ignore=untracked in .gitmodules, untracked content inside",
       [&](const std::string& d) {
         const std::string lib = Path("u-lib");
         MakeRepo(git, lib, {{"lib.c", "1\n"}});
         git(d, {"submodule", "add", "-q", lib, "sub"});
         // The setting goes into .gitmodules, not the repository's configuration, and is committed
         // with the submodule so that the file itself is no change.
         git(d, {"config", "-f", ".gitmodules", "submodule.sub.ignore", "untracked"});
         git(d, {"commit", "-q", "-am", "sub"});
         WriteFile(d + "/sub/new.txt", "n\n");
         return d;
       },
       counts(0, 0, 0)},
      {"diff.ignoreSubmodules=none: changed content inside a submodule",
       [&](const std::string& d) {
         const std::string lib = Path("n-lib");
         MakeRepo(git, lib, {{"lib.c", "1\n"}});
         git(d, {"submodule", "add", "-q", lib, "sub"});
         git(d, {"commit", "-q", "-m", "sub"});
         // With `none`, a submodule counts as changed for edits inside it, even though its commit
         // has not moved.
         git(d, {"config", "diff.ignoreSubmodules", "none"});
         WriteFile(d + "/sub/lib.c", "changed\n");
         return d;
       },
       counts(1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is named by the case's first letter and its position, as in g-6 and g-7,
    // because letters repeat. The subtraction gives the position only while `c` is a reference
    // into the array.
    const std::string dir =
        c.make(Base(std::string(c.name).substr(0, 1) + "-" + std::to_string(&c - cases)));
    where_ = c.name;
    Compare(dir);
    c.expect(ScanPath(dir));
  }
  // Checked after the loop, so that one disagreement does not keep later cases from running.
  EXPECT_EQ(mismatches_, 0);
}

TEST_F(GitSettingsTest, Sha256RepositoryIsAClearError) {
  const std::string dir = Path("m");
  // MakeRepo is not used because the object format has to be chosen at init, before the first
  // commit.
  MakeDirs(dir);
  git(dir, {"init", "-q", "--object-format=sha256"});
  Commit(dir, "a.txt", "a\n");
  const RepoStatus r = ScanPath(dir);
  // The failure arrives in the returned status, and the whole message is compared, so a change of
  // wording must be made here too.
  EXPECT_EQ(r.ErrorMsg, "failed to open repo: object format sha256 is not supported yet");
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
