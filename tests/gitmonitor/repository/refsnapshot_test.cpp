// The references one inspection reads once: every answer the snapshot gives (listings, ids,
// missing names, the short name of an upstream, the branches) must be the one the disk gives
// when asked name by name.

#include "gitmonitor/repository/refsnapshot.h"

#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <random>

#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/branches.h"
#include "gitmonitor/history/remotes.h"
#include "gitmonitor/repository/context.h"
#include "gitmonitor/repository/repository.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

// Most tests here ask one question of two sources: with the snapshot passed, the function may
// answer from what was read at opening; without it, from the disk. ExpectSameAnswers does this for
// listings, ids, short names and local branches, so a test has only to build a repository in dir
// and name the references to look up.
class RefSnapshotTest : public RepoTest {
 protected:
  RefSnapshotTest() : dir(Path("r")) {}

  // The id git_reference_name_to_id gives, or "missing".
  static std::string FromDisk(git_repository* repo, const std::string& name) {
    git_oid id;
    return gitOk(git_reference_name_to_id(&id, repo, name.c_str())) ? oidHex(id) : "missing";
  }

  static std::string FromSnapshot(git_repository* repo, const RefSnapshot& refs,
                                  const std::string& name) {
    // Failure becomes "missing" here as in FromDisk, so a comparison covers whether a name
    // resolves and to which id, but not the reason for a failure.
    git_oid id;
    return refs.Resolve(repo, name, &id) ? oidHex(id) : "missing";
  }

  // Every question the inspection asks, answered from the snapshot and from the disk.
  void ExpectSameAnswers(const std::vector<std::string>& names) {
    RepositoryFiles files;
    auto repo = openRepository(dir, &files);
    ASSERT_TRUE(repo.ok()) << repo.error().message;
    // Without these two flags the snapshot could fall back to the disk, and the comparisons below
    // would hold without testing it.
    ASSERT_TRUE(files.loose_refs_listed);
    ASSERT_TRUE(files.packed_refs_read);
    const ScanContext context = NewScanContext(repo->get(), 1, &files);
    const RefSnapshot& refs = context.refs;
    ASSERT_TRUE(refs.packedStatus().ok());
    // Tags are not listed: a listing of them is the disk's.
    EXPECT_FALSE(refs.Names("refs/tags/").has_value());
    // refs/tags/ stays in the list although the snapshot has no listing for it: the call that is
    // given the snapshot must still return the disk's tags.
    for (const char* prefix : {"refs/heads/", "refs/remotes/", "refs/tags/", "refs/replace/"}) {
      SCOPED_TRACE(prefix);
      auto disk = listReferenceNames(repo->get(), prefix);
      auto snap = listReferenceNames(repo->get(), prefix, &refs);
      ASSERT_TRUE(disk.ok() && snap.ok());
      EXPECT_EQ(*snap, *disk);
    }
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_EQ(FromSnapshot(repo->get(), refs, name), FromDisk(repo->get(), name));
      EXPECT_EQ(shortUnambiguousName(repo->get(), name, &refs),
                shortUnambiguousName(repo->get(), name));
    }
    auto disk = listLocalBranches(repo->get());
    auto snap = listLocalBranches(repo->get(), &refs, context.head.get());
    ASSERT_TRUE(disk.ok() && snap.ok());
    // The loop indexes both lists by the same i, so the sizes must agree first. It also makes the
    // order of the branches part of the comparison.
    ASSERT_EQ(snap->size(), disk->size());
    for (size_t i = 0; i < disk->size(); ++i) {
      const git_reference* a = (*snap)[i].get();
      const git_reference* b = (*disk)[i].get();
      EXPECT_STREQ(git_reference_name(a), git_reference_name(b));
      EXPECT_EQ(git_reference_type(a), git_reference_type(b));
      // git_reference_target is null for a symbolic reference; both sides then become an empty
      // string instead of being dereferenced.
      const git_oid* ta = git_reference_target(a);
      const git_oid* tb = git_reference_target(b);
      EXPECT_EQ(ta ? oidHex(*ta) : "", tb ? oidHex(*tb) : "") << git_reference_name(b);
    }
  }

  std::string dir;
};

TEST_F(RefSnapshotTest, AnswersAsTheDiskDoes) {
  // Loose, packed, both (the loose value wins), symbolic, nested beside a name that sorts
  // between a directory and its siblings, a name that is both a branch and a remote-tracking
  // short name, a replace reference, and names that exist nowhere.
  MakeRepo(git, dir);
  git(dir, {"branch", "0"});
  git(dir, {"branch", "zz-packed"});
  git(dir, {"branch", "both"});
  git(dir, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git(dir, {"update-ref", "refs/remotes/origin/packed-only", "HEAD"});
  // The tag and the remote-tracking reference share the short name origin/ambiguous, and git looks
  // in refs/tags before refs/remotes, so shortening the second has to take the first into account.
  git(dir, {"tag", "origin/ambiguous"});
  git(dir, {"update-ref", "refs/remotes/origin/ambiguous", "HEAD"});
  // What exists by now moves into packed-refs; what is made or moved below becomes a loose file.
  git(dir, {"pack-refs", "--all"});
  // A new commit is needed before "both" is moved: otherwise its packed and loose values would be
  // the same id, and the test could not tell which one won.
  Commit(dir, "f.txt", "f\n");
  git(dir, {"branch", "-f", "both", "HEAD"});
  git(dir, {"branch", "a/x"});
  // '-' and '.' sort before '/', so by full name the order is a-b, a.c, a/x, while a directory
  // entry "a" sorts ahead of a-b. A walk that lists directories in entry order has to allow for
  // this.
  git(dir, {"branch", "a-b"});
  git(dir, {"branch", "a.c"});
  git(dir, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  git(dir, {"update-ref", "refs/replace/" + Rev(dir, "HEAD~1"), "HEAD"});
  git(dir, {"update-ref", "refs/stash", "HEAD"});
  git(dir, {"tag", "loose-tag"});
  git(dir, {"update-ref", "refs/notes/commits", "HEAD"});
  // refs/origin/main and origin/main do not exist as references; they are forms that a lookup of
  // the short name can run into, and must be missing in both sources.
  ExpectSameAnswers({"refs/tags/loose-tag", "refs/notes/commits", "refs/origin/main",
                     "refs/heads/main", "refs/heads/both", "refs/heads/zz-packed", "refs/heads/a/x",
                     "refs/remotes/origin/main", "refs/remotes/origin/HEAD",
                     "refs/remotes/origin/packed-only", "refs/remotes/origin/ambiguous",
                     "refs/remotes/origin/gone", "refs/stash", "refs/heads/nosuch",
                     "refs/tags/origin/ambiguous", "origin/main", "refs/bisect/bad"});
}

TEST_F(RefSnapshotTest, NoPackedRefsAndNoRemotes) {
  MakeRepo(git, dir);
  git(dir, {"branch", "side"});
  // Nothing is packed in this test, yet ExpectSameAnswers still asserts packed_refs_read, so an
  // absent packed-refs file has to count as read.
  ExpectSameAnswers({"refs/heads/main", "refs/heads/side", "refs/stash", "refs/remotes/x/y"});
}

TEST_F(RefSnapshotTest, WithoutTheListingEveryQuestionGoesToTheDisk) {
  MakeRepo(git, dir);
  git(dir, {"pack-refs", "--all"});
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
  // With no RepositoryFiles the snapshot has nothing to answer from. Names then returns no value
  // instead of an empty list, which would claim that there are no branches.
  const RefSnapshot refs = RefSnapshot::Take(repo->get(), nullptr);
  EXPECT_FALSE(refs.Names("refs/heads/").has_value());
  // A branch made after the snapshot was taken is still found: the disk is asked.
  git(dir, {"branch", "later"});
  EXPECT_EQ(FromSnapshot(repo->get(), refs, "refs/heads/later"), Rev(dir, "HEAD"));
}

// Tags are neither listed nor checked beforehand; one that is a named pipe is no reference to
// whoever asks for it, and does not stop the inspection.
TEST_F(RefSnapshotTest, NamedPipeAmongTheTagsIsNoReference) {
  MakeRepo(git, dir);
  MakeDirs(dir + "/.git/refs/tags/origin");
  ASSERT_EQ(::mkfifo((dir + "/.git/refs/tags/origin/main").c_str(), 0644), 0);
  // The pipe sits where a tag with the same short name would be. Had it counted as a reference,
  // origin/main would be ambiguous and the short name below would have to be longer.
  git(dir, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  RepositoryFiles files;
  auto repo = openRepository(dir, &files);
  ASSERT_TRUE(repo.ok()) << repo.error().message;
  const RefSnapshot refs = RefSnapshot::Take(repo->get(), &files);
  git_oid id;
  EXPECT_FALSE(refs.Resolve(repo->get(), "refs/tags/origin/main", &id));
  EXPECT_EQ(shortUnambiguousName(repo->get(), "refs/remotes/origin/main", &refs), "origin/main");
  EXPECT_EQ(ScanPath(dir).ErrorMsg, "");
}

TEST_F(RefSnapshotTest, DamagedPackedRefsIsTheSnapshotsError) {
  MakeRepo(git, dir);
  git(dir, {"pack-refs", "--all"});
  // The valid entries stay in front of the junk, so the file fails at its last line, after
  // references have already been parsed.
  WriteFile(dir + "/.git/packed-refs", ReadFile(dir + "/.git/packed-refs") + "junk line\n");
  RepositoryFiles files;
  auto repo = openRepository(dir, &files);
  // Opening still succeeds; the damage is reported through packedStatus and by the calls that need
  // the packed references.
  ASSERT_TRUE(repo.ok());
  const RefSnapshot refs = RefSnapshot::Take(repo->get(), &files);
  ASSERT_FALSE(refs.packedStatus().ok());
  EXPECT_EQ(refs.packedStatus().error().message, "unexpected line in packed-refs: junk line");
  // The listing fails as a whole. One made from loose files alone would silently leave out the
  // branches just packed.
  EXPECT_FALSE(listReferenceNames(repo->get(), "refs/heads/", &refs).ok());
}

// HEAD and loose references in every form a file can take, read from the files the pre-check
// read and from the library: the same branch, the same resolution, the same failure.
TEST_F(RefSnapshotTest, HeadAndLooseFilesReadAsTheLibraryReadsThem) {
  MakeRepo(git, dir);
  const std::string id = Rev(dir, "HEAD");
  git(dir, {"branch", "packed"});
  git(dir, {"pack-refs", "--all"});
  // Made after pack-refs, this branch exists as a file alone, while "packed" has just its line in
  // packed-refs.
  git(dir, {"branch", "loose"});
  const std::string head = dir + "/.git/HEAD";
  const std::string heads = dir + "/.git/refs/heads/";
  // HEAD through `levels` symbolic branches named `prefix`0, 1, ... to the loose branch.
  const auto chain = [&](const std::string& prefix, int levels) {
    // With prefix "l" and two levels, l0 points to loose, l1 to l0 and HEAD to l1. Each pass
    // writes one link and makes it the target of the next, so HEAD ends at the highest number.
    std::string target = "refs/heads/loose";
    for (int i = 0; i < levels; ++i) {
      WriteFile(heads + prefix + std::to_string(i), "ref: " + target + "\n");
      target = "refs/heads/" + prefix + std::to_string(i);
    }
    WriteFile(head, "ref: " + target + "\n");
  };
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a loose branch", [&] { WriteFile(head, "ref: refs/heads/loose\n"); }},
      {"a packed branch", [&] { WriteFile(head, "ref: refs/heads/packed\n"); }},
      {"an unborn branch", [&] { WriteFile(head, "ref: refs/heads/unborn\n"); }},
      {"detached", [&] { WriteFile(head, id + "\n"); }},
      {"detached, upper case",
       [&] {
         std::string upper = id;
         // The digits stay as they are and a to f become A to F: the same id in another spelling,
         // here also without a final newline.
         for (char& c : upper) c = static_cast<char>(std::toupper(c));
         WriteFile(head, upper);
       }},
      {"detached with more after a blank", [&] { WriteFile(head, id + " more\n"); }},
      {"an id with a byte after it", [&] { WriteFile(head, id + "x\n"); }},
      {"a short id", [&] { WriteFile(head, id.substr(0, 39)); }},
      {"not hexadecimal", [&] { WriteFile(head, std::string(40, 'g')); }},
      {"blanks after the name", [&] { WriteFile(head, "ref: refs/heads/loose \t\r\n"); }},
      {"no name", [&] { WriteFile(head, "ref: \n"); }},
      {"an invalid name", [&] { WriteFile(head, "ref: refs/heads/a..b\n"); }},
      {"a name outside refs/", [&] { WriteFile(head, "ref: ORIG_HEAD\n"); }},
      {"a symbolic branch",
       [&] {
         WriteFile(heads + "alias", "ref: refs/heads/loose\n");
         WriteFile(head, "ref: refs/heads/alias\n");
       }},
      {"five levels", [&] { chain("l", 5); }},
      {"six levels", [&] { chain("m", 6); }},
      {"a loose branch that is damaged",
       [&] {
         // HEAD itself is well formed in this case; the failure has to come from the branch file
         // it names.
         WriteFile(heads + "damaged", "not an id\n");
         WriteFile(head, "ref: refs/heads/damaged\n");
       }},
      {"a directory where a name is asked",
       [&] {
         // refs/heads/dir is now a directory, and the loop below asks for it as a name. HEAD goes
         // back to a good branch so that this is the one oddity.
         MakeDirs(heads + "dir/x");
         WriteFile(head, "ref: refs/heads/loose\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one repository and leave their branch files behind, so a later case also
    // runs beside the damaged branch and the chains of earlier ones. Each case writes HEAD anew.
    c.make();
    RepositoryFiles files;
    auto repo = openRepository(dir, &files);
    ASSERT_TRUE(repo.ok()) << repo.error().message;
    const ScanContext own = NewScanContext(repo->get(), 1, &files);
    // The same handle without the files makes the library read HEAD, which gives the expected
    // values.
    const ScanContext library = NewScanContext(repo->get(), 1, nullptr);
    EXPECT_EQ(own.head_code, library.head_code);
    EXPECT_EQ(own.head_branch, library.head_branch);
    EXPECT_EQ(own.head_error.message, library.head_error.message);
    // Stopping on a mismatch lets the check of own.head below stand for both pointers.
    ASSERT_EQ(own.head == nullptr, library.head == nullptr);
    if (own.head) {
      EXPECT_STREQ(git_reference_name(own.head.get()), git_reference_name(library.head.get()));
      EXPECT_EQ(oidHex(*git_reference_target(own.head.get())),
                oidHex(*git_reference_target(library.head.get())));
    }
    // Names that a later case creates are missing on both sides until then. l4 and m5 are the ends
    // of the two chains, asked without HEAD's own link, so each lookup is one step shorter than
    // the one through HEAD.
    for (const std::string name :
         {"HEAD", "refs/heads/loose", "refs/heads/packed", "refs/heads/alias", "refs/heads/damaged",
          "refs/heads/dir", "refs/heads/l4", "refs/heads/m5"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(FromSnapshot(repo->get(), own.refs, name), FromDisk(repo->get(), name));
    }
  }
}

// The names the snapshot reads itself are those the library takes unchanged.
TEST(ReferenceNames, PlainNamesAreTheLibrarysOwn) {
  // This test has no fixture and opens no repository, so it starts the library itself and shuts it
  // down at the end.
  git_libgit2_init();
  const std::string pieces[] = {"refs/", "heads/", "main",   "a",     ".", "..", "/",
                                "-",     "_",      "x.lock", ".lock", "@", "{",  "~",
                                " ",     "HEAD",   "Z",      "9",     "//"};
  // A fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // About three names in four start with refs/; the rest test names outside it. With at most
    // five pieces of up to six characters, a name stays far below the buffer's 1024 bytes.
    std::string name = rng() % 4 != 0 ? "refs/" : "";
    const int parts = 1 + static_cast<int>(rng() % 5);
    for (int p = 0; p < parts; ++p) name += pieces[rng() % std::size(pieces)];
    char normalized[1024];
    // Being accepted is not enough: the library collapses repeated slashes, so it takes refs//a
    // but returns refs/a, and such a name is not plain. The flag admits names of one level, such
    // as HEAD.
    const bool library = git_reference_normalize_name(normalized, sizeof normalized, name.c_str(),
                                                      GIT_REFERENCE_FORMAT_ALLOW_ONELEVEL) == 0 &&
                         name == normalized;
    // A rejected name leaves an error set in the library; clearing it keeps it from reaching the
    // next round.
    git_error_clear();
    ASSERT_EQ(plainReferenceName(name), library) << name;
  }
  git_libgit2_shutdown();
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
