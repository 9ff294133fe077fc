// Random repositories made with the git CLI, inspected by korvane and asked of git: every field
// korvane fills must agree. KORVANE_DIFF_REPOS and KORVANE_DIFF_SEED change the run.

#include <sys/stat.h>

#include <iostream>
#include <set>
#include <sstream>

#include "gitfixture.h"
#include "gitmonitor/branches.h"
#include "repogen.h"

namespace korvane::gitmonitor::testing {
namespace {

class DifferentialTest : public RepoTest {
 protected:
  /// Compares one field; counts and describes a mismatch.
  template <typename A, typename B>
  void Same(const std::string& what, const A& korvane, const B& expected) {
    if (korvane == expected) return;
    ++mismatches_;
    std::ostringstream msg;
    msg << where_ << ": " << what << ": korvane " << ::testing::PrintToString(korvane) << ", git "
        << ::testing::PrintToString(expected);
    ADD_FAILURE() << msg.str();
  }

  void Compare(const std::string& dir) {
    RepoStatus r = ScanPath(dir);
    Same("error", r.ErrorMsg, std::string());
    auto branch = git.Try(dir, {"symbolic-ref", "-q", "--short", "HEAD"});
    Same("current branch", r.CurrentBranch, branch.exit_code == 0 ? Trim(branch.out) : "HEAD");
    Same("last commit id", r.LastCommitID, Rev(dir, "HEAD"));
    const std::string raw = git(dir, {"cat-file", "commit", "HEAD"});
    Same("last commit message", r.LastCommitMsg, raw.substr(raw.find("\n\n") + 2));
    Same("last commit time", r.LastCommitAt,
         RawDate(Trim(git(dir, {"log", "-1", "--format=%ad", "--date=raw"}))));
    Same("no remote", r.HasNoRemote, Trim(git(dir, {"remote"})).empty());
    Same("stashes", r.StashCount,
         static_cast<int64_t>(Split(git(dir, {"stash", "list"}), '\n').size()));

    RepoStatus want;
    evaluateStatus(GitStatus(dir), want);
    Same("clean", r.IsClean, want.IsClean);
    Same("modified", r.ModifiedCount, want.ModifiedCount);
    Same("untracked", r.UntrackedCount, want.UntrackedCount);
    Same("deleted", r.DeletedCount, want.DeletedCount);
    Same("changed files", r.ChangedFiles, want.ChangedFiles);

    struct stat st;
    const std::string fetch_head =
        dir + "/" + Trim(git(dir, {"rev-parse", "--git-common-dir"})) + "/FETCH_HEAD";
    Same("last fetch", r.LastFetchAt.seconds,
         stat(fetch_head.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0);

    std::map<std::string, BranchInfo> got;
    if (r.LocalBranches) {
      for (const BranchInfo& b : *r.LocalBranches) got[b.Name] = b;
      Same("branch count", r.LocalBranches->size(), got.size());
    }
    // Upstreams as korvane reads them: branch.<name>.remote and .merge of the repository's
    // own configuration, and the remote-tracking reference they name.
    std::map<std::string, std::string> config;
    for (const std::string& line :
         Split(git.Try(dir, {"config", "--local", "--get-regexp", "^branch\\."}).out, '\n')) {
      const size_t space = line.find(' ');
      if (space != std::string::npos) config[line.substr(0, space)] = line.substr(space + 1);
    }
    std::set<std::string> tracking;
    for (const std::string& ref :
         Split(git(dir, {"for-each-ref", "--format=%(refname)", "refs/remotes", "refs/heads"}),
               '\n')) {
      tracking.insert(ref);
    }
    std::map<std::string, BranchInfo> expected;
    const std::string head = Trim(git.Try(dir, {"symbolic-ref", "-q", "HEAD"}).out);
    for (const std::string& line :
         Split(git(dir, {"for-each-ref", "--format=%(refname)%09%(authordate:raw)", "refs/heads"}),
               '\n')) {
      auto fields = Split(line, '\t');
      BranchInfo b;
      b.Name = std::string(shortBranchName(fields[0]));
      b.IsHead = fields[0] == head;
      b.LastCommitAt = RawDate(fields[1]);
      const std::string remote = config["branch." + b.Name + ".remote"];
      const std::string merge = config["branch." + b.Name + ".merge"];
      // With the remote "." the upstream is the local branch that merge names.
      const std::string upstream =
          remote == "." ? merge
                        : "refs/remotes/" + remote + "/" + std::string(shortBranchName(merge));
      if (!remote.empty() && !merge.empty() && tracking.count(upstream)) {
        std::istringstream counts(
            git(dir, {"rev-list", "--left-right", "--count", fields[0] + "..." + upstream}));
        counts >> b.Ahead >> b.Behind;
        ++upstreams_;
        ahead_ += b.Ahead > 0;
        behind_ += b.Behind > 0;
      }
      b.IsStale = !b.IsHead && b.Name != "main" && b.Name != "master" &&
                  kNow - b.LastCommitAt.seconds > 720 * 3600;
      stale_ += b.IsStale;
      expected[b.Name] = b;
    }
    dirty_ += !want.IsClean;
    Same("branches", got.size(), expected.size());
    for (const auto& [name, want_branch] : expected) {
      auto it = got.find(name);
      if (it == got.end()) {
        Same("branch " + name, std::string("missing"), std::string("present"));
        continue;
      }
      const BranchInfo& b = it->second;
      Same(name + " head", b.IsHead, want_branch.IsHead);
      Same(name + " ahead", b.Ahead, want_branch.Ahead);
      Same(name + " behind", b.Behind, want_branch.Behind);
      Same(name + " tip time", b.LastCommitAt, want_branch.LastCommitAt);
      Same(name + " stale", b.IsStale, want_branch.IsStale);
    }
  }

  std::string where_;
  int mismatches_ = 0;
  int upstreams_ = 0;
  int ahead_ = 0, behind_ = 0, stale_ = 0, dirty_ = 0;
};

TEST_F(DifferentialTest, RandomRepositoriesAgreeWithGit) {
  const int repos = EnvInt("KORVANE_DIFF_REPOS", 100);
  const uint32_t seed = static_cast<uint32_t>(EnvInt("KORVANE_DIFF_SEED", 20240301));
  WriteFile(git.home() + "/.config/git/ignore", "*.swp\n");
  git(tmp.path(), {"config", "--global", "advice.detachedHead", "false"});
  git(tmp.path(), {"config", "--global", "init.defaultBranch", "main"});
  int compared = 0;
  for (int i = 0; i < repos; ++i) {
    where_ = "seed " + std::to_string(seed) + " repository " + std::to_string(i);
    Generator gen(git, Path("r" + std::to_string(i)), seed + static_cast<uint32_t>(i));
    gen.Build();
    if (HasFatalFailure()) return;
    Compare(gen.work());
    ++compared;
  }
  std::cout << "compared " << compared << " random repositories with git (seed " << seed << "; "
            << dirty_ << " dirty, " << upstreams_ << " branches with an upstream, " << ahead_
            << " ahead, " << behind_ << " behind, " << stale_ << " stale): " << mismatches_
            << " mismatches\n";
  RecordProperty("compared", compared);
  RecordProperty("mismatches", mismatches_);
  EXPECT_GE(compared, repos);
  EXPECT_EQ(mismatches_, 0);
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
