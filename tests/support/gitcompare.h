/*
 * Checks a whole scan result against git. Compare scans a directory once with ScanPath, then works
 * out the expected value of one field after another from git commands and hands both to Same,
 * which records a difference and lets the run go on. CompareUpstream does the part that concerns
 * the remote and the upstream, using the branch settings Compare has read. The repository must not
 * change in between, as git is asked after the scan. Counters note which situations the
 * repositories actually contained.
 */
#pragma once
// A repository inspected by korvane and asked of git: every field korvane fills must agree.

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/remotes.h"
#include "gitmonitor/scanner_internal.h"
#include "gitmonitor/status/language.h"
#include "support/gitfixture.h"
#include "support/repogen.h"
#include "support/workstates.h"

namespace korvane::gitmonitor::testing {

// A base for tests that compare many repositories: the counters are never reset here, so they add
// up over the calls to Compare. where_ starts each message, to tell which repository it is about.
class ComparingTest : public RepoTest {
 protected:
  /// Compares one field; counts and describes a mismatch.
  template <typename A, typename B>
  void Same(const std::string& what, const A& korvane, const B& expected) {
    if (korvane == expected) return;
    ++mismatches_;
    std::ostringstream msg;
    msg << where_ << ": " << what << ": korvane " << ::testing::PrintToString(korvane) << ", git "
        << ::testing::PrintToString(expected);
    // A non-fatal failure, so one run reports the other differing fields as well.
    ADD_FAILURE() << msg.str();
  }

  void Compare(const std::string& dir) {
    RepoStatus r = ScanPath(dir);
    Same("error", r.ErrorMsg, std::string());
    // Try hands back the exit code, which is the answer here: symbolic-ref fails on a detached
    // HEAD, and the expected name is then "HEAD".
    auto branch = git.Try(dir, {"symbolic-ref", "-q", "--short", "HEAD"});
    Same("current branch", r.CurrentBranch, branch.exit_code == 0 ? Trim(branch.out) : "HEAD");
    // Before its first commit a branch has no last commit.
    const bool born = git.Try(dir, {"rev-parse", "-q", "--verify", "HEAD"}).exit_code == 0;
    unborn_ += !born;
    if (born) {
      Same("last commit id", r.LastCommitID, Rev(dir, "HEAD"));
      // The raw commit is its headers, an empty line and the message. The first "\n\n" ends the
      // headers, so + 2 lands on the message, which is compared untrimmed, final line feed
      // included.
      const std::string raw = git(dir, {"cat-file", "commit", "HEAD"});
      Same("last commit message", r.LastCommitMsg, raw.substr(raw.find("\n\n") + 2));
      Same("last commit time", r.LastCommitAt,
           RawDate(Trim(git(dir, {"log", "-1", "--format=%ad", "--date=raw"}))));
    } else {
      Same("last commit id", r.LastCommitID, std::string());
      Same("last commit message", r.LastCommitMsg, std::string());
      Same("last commit time", r.LastCommitAt.IsZero(), true);
    }
    Same("no remote", r.HasNoRemote, Trim(git(dir, {"remote"})).empty());
    Same("stashes", r.StashCount,
         static_cast<int64_t>(Split(git(dir, {"stash", "list"}), '\n').size()));

    // git's own status, counted into a second RepoStatus. Only the five fields compared below are
    // filled in for use here; branch data is built separately.
    RepoStatus want;
    evaluateStatus(GitStatus(dir), want);
    Same("clean", r.IsClean, want.IsClean);
    Same("modified", r.ModifiedCount, want.ModifiedCount);
    Same("untracked", r.UntrackedCount, want.UntrackedCount);
    Same("deleted", r.DeletedCount, want.DeletedCount);
    Same("changed files", r.ChangedFiles, want.ChangedFiles);
    // The paths a commit would take now: what `git diff --cached --name-only` lists.
    Same("staged", r.StagedCount,
         static_cast<int64_t>(
             Split(git(dir, {"diff", "--cached", "--name-only", "-z"}), '\0').size()));

    struct stat st;
    const std::string fetch_head =
        dir + "/" + Trim(git(dir, {"rev-parse", "--git-common-dir"})) + "/FETCH_HEAD";
    // The file's modification time in whole seconds, or 0 when there is no such file.
    Same("last fetch", r.LastFetchAt.seconds,
         stat(fetch_head.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtim.tv_sec) : 0);

    std::map<std::string, BranchInfo> got;
    if (r.LocalBranches) {
      for (const BranchInfo& b : *r.LocalBranches) got[b.Name] = b;
      // A name listed twice would collapse into one map entry and make the sizes differ.
      Same("branch count", r.LocalBranches->size(), got.size());
    }
    // The repository's own branch sections, for the remote the current branch names.
    std::map<std::string, std::string> config;
    // Each line is a key, a space and the value. A key set twice keeps its last value.
    for (const std::string& line :
         Split(git.Try(dir, {"config", "--local", "--get-regexp", "^branch\\."}).out, '\n')) {
      const size_t space = line.find(' ');
      if (space != std::string::npos) config[line.substr(0, space)] = line.substr(space + 1);
    }
    // All references, not just remote ones, because an upstream may be a local branch.
    std::set<std::string> tracking;
    for (const std::string& ref : Split(git(dir, {"for-each-ref", "--format=%(refname)"}), '\n')) {
      tracking.insert(ref);
    }
    std::map<std::string, BranchInfo> expected;
    const bool has_remote = !Trim(git(dir, {"remote"})).empty();
    const std::string head = Trim(git.Try(dir, {"symbolic-ref", "-q", "HEAD"}).out);
    for (const std::string& line :
         Split(git(dir, {"for-each-ref", "--format=%(refname)%09%(authordate:raw)%09%(upstream)",
                         "refs/heads"}),
               '\n')) {
      auto fields = Split(line, '\t');
      BranchInfo b;
      b.Name = std::string(shortBranchName(fields[0]));
      b.IsHead = fields[0] == head;
      b.LastCommitAt = RawDate(fields[1]);
      // git's upstream: the remote's fetch refspecs applied to branch.<name>.merge, or the
      // local branch that merge names when the remote is ".".
      const std::string upstream = fields.size() > 2 ? fields[2] : "";
      // git prints a configured upstream even when its reference is gone. Such a branch is treated
      // as having none and gets an unpushed count instead.
      if (!upstream.empty() && tracking.count(upstream)) {
        // The exact counts: git's --left-right --count walks by date without generation
        // numbers and can count more where commit dates go backwards.
        std::tie(b.Ahead, b.Behind) = ExactCounts(dir, fields[0], upstream);
        ++upstreams_;
        ahead_ += b.Ahead > 0;
        behind_ += b.Behind > 0;
      } else if (has_remote) {
        // Without an upstream, what no remote-tracking reference reaches.
        b.Unpushed = korvane::testing::GitUnpushed(git, dir, b.Name);
        unpushed_ += b.Unpushed > 0;
      }
      // Stale means a last commit more than 720 hours, or 2,592,000 seconds, before kNow. The
      // current branch, main and master are exempt whatever their age.
      b.IsStale = !b.IsHead && b.Name != "main" && b.Name != "master" &&
                  kNow - b.LastCommitAt.seconds > 720 * 3600;
      stale_ += b.IsStale;
      expected[b.Name] = b;
    }
    dirty_ += !want.IsClean;
    // Being behind on any local branch counts, not only on the current one.
    bool any_behind = false;
    for (const auto& [name, b] : expected) any_behind = any_behind || b.Behind > 0;
    Same("remote updates", r.HasRemoteUpdates, any_behind);
    CompareUpstream(dir, r, config);
    Same("merge conflict", r.InMergeConflict, !git(dir, {"ls-files", "-u"}).empty());
    Same("conflicted paths", r.ConflictCount, korvane::testing::GitConflicts(git, dir));
    conflicts_ += r.InMergeConflict;
    // The operation is compared only when the helper has an answer; an empty string in it means
    // that none is under way.
    if (const auto operation = korvane::testing::GitPromptOperation(git, dir)) {
      Same("operation", r.Operation, *operation);
      operations_ += !operation->empty();
    }
    // Counts branches that have unpushed commits, not the commits.
    int64_t unpushed_branches = 0;
    for (const auto& [name, b] : expected) unpushed_branches += b.Unpushed > 0;
    Same("unpushed branches", r.UnpushedBranches, unpushed_branches);
    // A conflicted path is one tracked file, whatever number of stages it has.
    LanguageCount languages;
    for (const std::string& path : Split(git(dir, {"ls-files", "-z", "--deduplicate"}), '\0')) {
      languages.Add(path);
    }
    Same("main language", r.MainLanguage, languages.Main());
    // Equal sizes, together with each expected name being found below, rule out an extra branch.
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
      Same(name + " unpushed", b.Unpushed, want_branch.Unpushed);
    }
  }

  /// The remote URL, the upstream and the current branch's counts and incoming commits.
  void CompareUpstream(const std::string& dir, const RepoStatus& r,
                       std::map<std::string, std::string>& config) {
    // The remote: the one the current branch's upstream names, else origin, else the first.
    std::vector<std::string> with_url;
    for (const std::string& line :
         Split(git.Try(dir, {"config", "--local", "--get-regexp", "^remote\\..*\\.url$"}).out,
               '\n')) {
      const std::string key = line.substr(0, line.find(' '));
      // Cuts "remote." (7) and ".url" (4) off the key: "remote.origin.url" has 17 characters,
      // which leaves 6, "origin". Dots inside a name survive.
      const std::string name = key.substr(7, key.size() - 7 - 4);
      // A remote with several URLs is listed once, and a vector keeps the configured order, which
      // the fallback to the first remote needs.
      if (std::find(with_url.begin(), with_url.end(), name) == with_url.end()) {
        with_url.push_back(name);
      }
    }
    auto has = [&](const std::string& name) {
      return std::find(with_url.begin(), with_url.end(), name) != with_url.end();
    };
    const std::string branch = Trim(git.Try(dir, {"symbolic-ref", "-q", "--short", "HEAD"}).out);
    // The lookup with [] adds an empty entry for a missing key, so the map cannot be const. An
    // empty name, or "." for a local upstream, is no remote with a URL and falls through to the
    // next line.
    std::string remote = branch.empty() ? "" : config["branch." + branch + ".remote"];
    if (!has(remote)) remote = has("origin") ? "origin" : (with_url.empty() ? "" : with_url[0]);
    // Without its user information, query and fragment, which may hold a token.
    Same("remote url", r.RemoteURL,
         remote.empty() ? std::string()
                        : withoutCredentials(Trim(git(dir, {"remote", "get-url", remote}))));

    // Fails when there is no upstream to resolve, as on a detached HEAD; the counts below then
    // stay 0.
    const auto upstream = git.Try(dir, {"rev-parse", "--abbrev-ref", "@{upstream}"});
    const bool tracking = upstream.exit_code == 0;
    Same("tracking", r.IsTracking, tracking);
    Same("remote branch", r.RemoteBranchName, tracking ? Trim(upstream.out) : std::string());
    int64_t ahead = 0, behind = 0;
    if (tracking) std::tie(ahead, behind) = ExactCounts(dir, "HEAD", "@{upstream}");
    Same("ahead", r.Ahead, ahead);
    Same("behind", r.Behind, behind);
    Same("diverged", r.IsDiverged, ahead > 0 && behind > 0);
    // Stays unset, rather than an empty list, when nothing is incoming, and the comparison tells
    // the two apart.
    std::optional<std::vector<std::string>> incoming;
    if (behind > 0) {
      incoming.emplace();
      for (const std::string& line :
           Split(git(dir, {"log", "-n", "20", "--format=%H%x20%s", "HEAD..@{upstream}"}), '\n')) {
        // The line is a 40-digit id, a space and the subject. Seven digits are kept, and the rest
        // from position 40 brings its own space along.
        incoming->push_back(line.substr(0, 7) + line.substr(40));
      }
      ++incoming_;
    }
    Same("incoming commits", r.IncomingCommits, incoming);
  }

  std::string where_;
  int mismatches_ = 0;
  // How often each situation came up. One that is still 0 after a run means that its comparison
  // was never put to the test.
  int upstreams_ = 0;
  int ahead_ = 0, behind_ = 0, stale_ = 0, dirty_ = 0;
  int unborn_ = 0, conflicts_ = 0, incoming_ = 0, unpushed_ = 0, operations_ = 0;
};

}  // namespace korvane::gitmonitor::testing
