#pragma once
// Shared fixture of the repository tests: libgit2 set up for the test binary and pointed at a
// temporary home, and repositories made with the git CLI.

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gitmonitor/repository/repository.h"
#include "gitmonitor/scanner.h"
#include "gitmonitor/status/worktree.h"
#include "report/records.h"
#include "support/testutil.h"
#include "util/timepoint.h"

namespace korvane::gitmonitor {

/// A path and the two letters git prints for it: P("a.txt", "UU").
inline PathStatus P(const std::string& path, const char (&codes)[3]) {
  return {path, static_cast<Code>(codes[0]), static_cast<Code>(codes[1])};
}

inline std::ostream& operator<<(std::ostream& os, const PathStatus& s) {
  return os << letterOf(s.staging) << letterOf(s.worktree) << ' ' << s.path;
}

}  // namespace korvane::gitmonitor

namespace korvane::gitmonitor::testing {

using korvane::testing::Git;
using korvane::testing::MakeDirs;
using korvane::testing::MakeRepo;
using korvane::testing::ReadFile;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;
using report::BranchInfo;
using report::RepoStatus;

/// git_libgit2_init for the whole test binary, as main() does for korvane.
class Libgit2Environment : public ::testing::Environment {
 public:
  void SetUp() override { git_libgit2_init(); }
  void TearDown() override { git_libgit2_shutdown(); }
};

/// Makes libgit2 read the user-wide files (~/.gitconfig, ~/.config/git/...) of `home`, the
/// same ones the git CLI reads with HOME=home, and no system-wide file.
inline void UseHome(const std::string& home) {
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (home + "/.config/git").c_str());
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, "");
}

/// The threads a test scan may use: more than one, so that large repositories share their file
/// checks among threads whatever the machine.
inline constexpr int kScanThreads = 4;

/// 2024-03-01T00:00:00Z, the "now" of the staleness tests.
inline constexpr int64_t kNow = 1709251200;

class RepoTest : public ::testing::Test {
 protected:
  RepoTest()
      : git(tmp.path() + "/home"), clock(util::TimePoint::At(kNow)), scan(NewScanner(clock)) {
    MakeDirs(git.home());
    UseHome(git.home());
  }

  std::string Path(const std::string& rel) const { return tmp / rel; }

  RepoStatus ScanPath(const std::string& path) const {
    return scan->Scan("repo", path, kScanThreads);
  }

  /// The full id of a revision.
  std::string Rev(const std::string& dir, const std::string& rev) const {
    std::string out = git(dir, {"rev-parse", rev});
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
  }

  /// The working-tree status as the git CLI reports it, in korvane's codes (a type change is a
  /// modification), sorted like korvane's. Submodules count as the repository configures them;
  /// where nothing does, only a moved commit counts (--ignore-submodules=dirty).
  std::vector<PathStatus> GitStatus(const std::string& dir) const {
    std::vector<std::string> args = {"status", "--porcelain=v1", "-z", "-uall", "--no-renames"};
    if (git.Try(dir, {"config", "diff.ignoreSubmodules"}).exit_code != 0) {
      args.insert(args.begin(), {"-c", "diff.ignoreSubmodules=dirty"});
    }
    std::string out = git(dir, args);
    std::vector<PathStatus> list;
    size_t pos = 0;
    while (pos + 3 <= out.size()) {
      size_t end = out.find('\0', pos);
      if (end == std::string::npos) end = out.size();
      auto code = [](char c) { return static_cast<Code>(c == 'T' ? 'M' : c); };
      list.push_back({out.substr(pos + 3, end - pos - 3), code(out[pos]), code(out[pos + 1])});
      pos = end + 1;
    }
    std::sort(list.begin(), list.end(), [](const PathStatus& a, const PathStatus& b) {
      return a.path != b.path ? a.path < b.path : a.staging < b.staging;
    });
    // git lists a path removed from the index but kept on disk twice ("D " and "??"); korvane
    // counts that path once, as untracked.
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].path == list[i - 1].path && list[i].staging == Code::kDeleted) {
        list[i] = list[i - 1];
      }
    }
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }

  /// Every commit reachable from `rev`, listed by `git rev-list` in full from the objects:
  /// without a commit to leave out, git walks the whole history and stops at nothing that dates
  /// could mislead, and a damaged commit-graph cannot mislead it either.
  std::set<std::string> Reachable(const std::string& dir, const std::string& rev) const {
    std::set<std::string> ids;
    std::istringstream lines(git(dir, {"-c", "core.commitGraph=false", "rev-list", rev}));
    for (std::string line; std::getline(lines, line);) ids.insert(line);
    return ids;
  }

  /// The exact sizes of the two set differences of what `left` and `right` reach: the commits
  /// only `left` reaches and those only `right` reaches. git's `rev-list --left-right --count`
  /// gives the same where it walks by generation (with a commit-graph); walking by date it can
  /// count more when commit dates go backwards.
  std::pair<int64_t, int64_t> ExactCounts(const std::string& dir, const std::string& left,
                                          const std::string& right) const {
    const std::set<std::string> l = Reachable(dir, left);
    const std::set<std::string> r = Reachable(dir, right);
    int64_t only_left = 0, only_right = 0;
    for (const std::string& id : l) only_left += r.count(id) == 0;
    for (const std::string& id : r) only_right += l.count(id) == 0;
    return {only_left, only_right};
  }

  void Commit(const std::string& dir, const std::string& file, const std::string& content,
              const std::string& message = "change") const {
    WriteFile(dir + "/" + file, content);
    git(dir, {"add", "--", file});
    git(dir, {"commit", "-q", "-m", message});
  }

  TempDir tmp;
  Git git;
  util::FixedClock clock;
  std::unique_ptr<GitScanner> scan;
};

}  // namespace korvane::gitmonitor::testing
