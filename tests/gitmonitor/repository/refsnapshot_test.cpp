// The references one inspection reads once: every answer the snapshot gives (listings, ids,
// missing names, the short name of an upstream, the branches) must be the one the disk gives
// when asked name by name.

#include "gitmonitor/repository/refsnapshot.h"

#include <sys/stat.h>

#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/branches.h"
#include "gitmonitor/history/remotes.h"
#include "gitmonitor/repository/context.h"
#include "gitmonitor/repository/repository.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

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
    git_oid id;
    return refs.Resolve(repo, name, &id) ? oidHex(id) : "missing";
  }

  // Every question the inspection asks, answered from the snapshot and from the disk.
  void ExpectSameAnswers(const std::vector<std::string>& names) {
    RepositoryFiles files;
    auto repo = openRepository(dir, &files);
    ASSERT_TRUE(repo.ok()) << repo.error().message;
    ASSERT_TRUE(files.loose_refs_listed);
    ASSERT_TRUE(files.packed_refs_read);
    const ScanContext context = NewScanContext(repo->get(), 1, &files);
    const RefSnapshot& refs = context.refs;
    ASSERT_TRUE(refs.packedStatus().ok());
    // Tags are not listed: a listing of them is the disk's.
    EXPECT_FALSE(refs.Names("refs/tags/").has_value());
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
    ASSERT_EQ(snap->size(), disk->size());
    for (size_t i = 0; i < disk->size(); ++i) {
      const git_reference* a = (*snap)[i].get();
      const git_reference* b = (*disk)[i].get();
      EXPECT_STREQ(git_reference_name(a), git_reference_name(b));
      EXPECT_EQ(git_reference_type(a), git_reference_type(b));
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
  git(dir, {"tag", "origin/ambiguous"});
  git(dir, {"update-ref", "refs/remotes/origin/ambiguous", "HEAD"});
  git(dir, {"pack-refs", "--all"});
  Commit(dir, "f.txt", "f\n");
  git(dir, {"branch", "-f", "both", "HEAD"});
  git(dir, {"branch", "a/x"});
  git(dir, {"branch", "a-b"});
  git(dir, {"branch", "a.c"});
  git(dir, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  git(dir, {"update-ref", "refs/replace/" + Rev(dir, "HEAD~1"), "HEAD"});
  git(dir, {"update-ref", "refs/stash", "HEAD"});
  git(dir, {"tag", "loose-tag"});
  git(dir, {"update-ref", "refs/notes/commits", "HEAD"});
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
  ExpectSameAnswers({"refs/heads/main", "refs/heads/side", "refs/stash", "refs/remotes/x/y"});
}

TEST_F(RefSnapshotTest, WithoutTheListingEveryQuestionGoesToTheDisk) {
  MakeRepo(git, dir);
  git(dir, {"pack-refs", "--all"});
  auto repo = openRepository(dir);
  ASSERT_TRUE(repo.ok());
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
  WriteFile(dir + "/.git/packed-refs", ReadFile(dir + "/.git/packed-refs") + "junk line\n");
  RepositoryFiles files;
  auto repo = openRepository(dir, &files);
  ASSERT_TRUE(repo.ok());
  const RefSnapshot refs = RefSnapshot::Take(repo->get(), &files);
  ASSERT_FALSE(refs.packedStatus().ok());
  EXPECT_EQ(refs.packedStatus().error().message, "unexpected line in packed-refs: junk line");
  EXPECT_FALSE(listReferenceNames(repo->get(), "refs/heads/", &refs).ok());
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
