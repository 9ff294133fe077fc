// The remote and upstream facts of the record, the conflict state and the main language, on
// repositories built with the git CLI.

#include "gitmonitor/history/remotes.h"

#include <functional>

#include "gitmonitor/status/language.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

using RemoteInfoTest = RepoTest;
using korvane::testing::KorvaneBinary;
using korvane::testing::ProcessOptions;
using korvane::testing::ProcessResult;

constexpr char kToken[] = "ghp_s3cr3tT0ken";

// The expected facts of one repository.
struct Want {
  std::string remote_url;
  std::string remote_branch;
  bool tracking = false;
  int64_t ahead = 0;
  int64_t behind = 0;
  std::optional<std::vector<std::string>> incoming;
  bool remote_updates = false;
  bool conflict = false;
};

// A repository whose only fact is its remote URL.
Want URLOnly(const std::string& url) {
  Want w;
  w.remote_url = url;
  return w;
}

void ExpectFacts(const RepoStatus& r, const Want& w, const std::string& what) {
  EXPECT_EQ(r.ErrorMsg, "") << what;
  EXPECT_EQ(r.RemoteURL, w.remote_url) << what;
  EXPECT_EQ(r.RemoteBranchName, w.remote_branch) << what;
  EXPECT_EQ(r.IsTracking, w.tracking) << what;
  EXPECT_EQ(r.Ahead, w.ahead) << what;
  EXPECT_EQ(r.Behind, w.behind) << what;
  EXPECT_EQ(r.IsDiverged, w.ahead > 0 && w.behind > 0) << what;
  EXPECT_EQ(r.IncomingCommits, w.incoming) << what;
  EXPECT_EQ(r.HasRemoteUpdates, w.remote_updates) << what;
  EXPECT_EQ(r.InMergeConflict, w.conflict) << what;
  // The current branch's counts are those of its entry among the local branches.
  if (r.LocalBranches) {
    for (const BranchInfo& b : *r.LocalBranches) {
      if (!b.IsHead) continue;
      EXPECT_EQ(b.Ahead, r.Ahead) << what;
      EXPECT_EQ(b.Behind, r.Behind) << what;
    }
  }
}

class RemoteFactsTest : public RepoTest {
 protected:
  std::string Short(const std::string& dir, const std::string& rev) const {
    return Rev(dir, rev).substr(0, 7);
  }

  // A bare origin with main (three commits) and a clone whose main is one commit ahead and two
  // behind; the clone's remote URL carries a token.
  std::string DivergedClone() {
    const std::string origin = Path("origin.git");
    const std::string work = Path("work");
    MakeRepo(git, work, {{"a.go", "package a\n"}});
    git(tmp.path(), {"clone", "-q", "--bare", work, origin});
    git(work, {"remote", "add", "origin", origin});
    git(work, {"fetch", "-q", "origin"});
    git(work, {"branch", "-q", "-u", "origin/main"});
    const std::string other = Path("other");
    git(tmp.path(), {"clone", "-q", origin, other});
    git.SetDate("2024-01-03T00:00:00Z");
    Commit(other, "b.go", "package b\n", "second upstream\n\nbody text");
    git.SetDate("2024-01-04T00:00:00Z");
    Commit(other, "c.go", "package c\n", "third upstream");
    git(other, {"push", "-q", "origin", "main"});
    git(work, {"fetch", "-q", "origin"});
    git.SetDate("2024-01-05T00:00:00Z");
    Commit(work, "d.go", "package d\n", "local");
    git(work, {"remote", "set-url", "origin",
               std::string("https://alice:") + kToken + "@example.com/team/work.git"});
    return work;
  }
};

TEST_F(RemoteFactsTest, DivergedBranchTrackingOriginWithATokenInTheURL) {
  const std::string work = DivergedClone();
  RepoStatus r = ScanPath(work);
  ExpectFacts(r,
              {"https://example.com/team/work.git", "origin/main", true, 1, 2,
               std::vector<std::string>{Short(work, "origin/main") + " third upstream",
                                        Short(work, "origin/main~1") + " second upstream"},
               true, false},
              "diverged");
  EXPECT_TRUE(r.IsDiverged);
  EXPECT_EQ(r.MainLanguage, "Go");
  // Git lists the same incoming commits in the same order.
  EXPECT_EQ(git(work, {"log", "--format=%h %s", "HEAD..@{upstream}"}),
            (*r.IncomingCommits)[0] + "\n" + (*r.IncomingCommits)[1] + "\n");
}

// The token reaches no output of the binary: table, JSON, HTML.
TEST_F(RemoteFactsTest, TokenAppearsInNoOutput) {
  const std::string work = DivergedClone();
  WriteFile(Path("repos.ini"), "[projects]\nwork = " + work + "\n");
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{"-v"}, {"-all"}, {"-json"}, {"-html"}}) {
    std::vector<std::string> argv = {KorvaneBinary(), "-config", Path("repos.ini")};
    argv.insert(argv.end(), flags.begin(), flags.end());
    ProcessOptions opts;
    opts.env = {{"HOME", git.home()}};
    const ProcessResult out = korvane::testing::Run(argv, opts);
    EXPECT_EQ(out.out.find(kToken), std::string::npos) << flags[0] << "\n" << out.out;
    EXPECT_EQ(out.err.find(kToken), std::string::npos) << flags[0] << "\n" << out.err;
    EXPECT_EQ(out.out.find("alice"), std::string::npos) << flags[0];
    if (flags[0] == "-json") {
      EXPECT_NE(out.out.find("\"remote_url\": \"https://example.com/team/work.git\""),
                std::string::npos)
          << out.out;
      EXPECT_NE(out.out.find("third upstream"), std::string::npos) << out.out;
    }
  }
}

TEST_F(RemoteFactsTest, EveryRowOfTheTable) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::function<Want(const std::string&)> want;
  };
  const std::vector<Case> cases = {
      {"no-upstream-scp-remote",
       [&](const std::string& dir) {
         MakeRepo(git, dir);
         git(dir, {"remote", "add", "origin", "git@example.com:team/repo.git"});
       },
       [](const std::string&) { return URLOnly("git@example.com:team/repo.git"); }},
      {"only-a-non-origin-remote",
       [&](const std::string& dir) {
         MakeRepo(git, dir);
         git(dir, {"remote", "add", "zeta", "ssh://bob@example.com/zeta.git"});
         git(dir, {"remote", "add", "alpha", "https://example.com/alpha.git"});
       },
       // The first remote of the configuration, not the first by name; without the user.
       [](const std::string&) { return URLOnly("ssh://example.com/zeta.git"); }},
      {"no-remote", [&](const std::string& dir) { MakeRepo(git, dir); },
       [](const std::string&) { return Want{}; }},
      {"detached",
       [&](const std::string& dir) {
         MakeRepo(git, dir);
         Commit(dir, "b.txt", "b\n");
         git(dir, {"remote", "add", "upstream", "/srv/upstream.git"});
         git(dir, {"remote", "add", "origin", "/srv/origin.git"});
         git(dir, {"checkout", "-q", "--detach", "HEAD~1"});
       },
       [](const std::string&) { return URLOnly("/srv/origin.git"); }},
      {"local-upstream",
       [&](const std::string& dir) {
         MakeRepo(git, dir);
         git(dir, {"remote", "add", "origin", "/srv/origin.git"});
         git(dir, {"branch", "-q", "--track", "lf", "main"});
         Commit(dir, "b.txt", "b\n", "on main");
         git(dir, {"checkout", "-q", "lf"});
       },
       [&](const std::string& dir) {
         return Want{"/srv/origin.git",
                     "main",
                     true,
                     0,
                     1,
                     std::vector<std::string>{Short(dir, "main") + " on main"},
                     true};
       }},
      {"upstream-that-does-not-resolve",
       [&](const std::string& dir) {
         MakeRepo(git, dir);
         git(dir, {"remote", "add", "first", "/srv/first.git"});
         git(dir, {"remote", "add", "origin", "/srv/origin.git"});
         git(dir, {"remote", "add", "mirror", "/srv/mirror.git"});
         git(dir, {"config", "branch.main.remote", "mirror"});
         git(dir, {"config", "branch.main.merge", "refs/heads/main"});
       },
       // The remote the upstream names gives the URL even before its first fetch.
       [](const std::string&) { return URLOnly("/srv/mirror.git"); }},
      {"conflicted-merge",
       [&](const std::string& dir) {
         MakeRepo(git, dir, {{"x.txt", "base\n"}});
         git(dir, {"checkout", "-q", "-b", "other"});
         Commit(dir, "x.txt", "other\n");
         git(dir, {"checkout", "-q", "main"});
         Commit(dir, "x.txt", "main\n");
         EXPECT_NE(git.Try(dir, {"merge", "-q", "other"}).exit_code, 0);
       },
       [](const std::string&) {
         Want w;
         w.conflict = true;
         return w;
       }},
  };
  for (const Case& c : cases) {
    const std::string dir = Path(c.name);
    c.make(dir);
    ExpectFacts(ScanPath(dir), c.want(dir), c.name);
  }
}

TEST_F(RemoteFactsTest, IncomingCommitsStopAtTwenty) {
  const std::string work = Path("work");
  MakeRepo(git, work);
  git(work, {"branch", "-q", "--track", "follow", "main"});
  for (int i = 0; i < 25; ++i) {
    git.SetDate("2024-02-" + std::to_string(10 + (i % 10)) + "T00:00:" + (i < 10 ? "0" : "") +
                std::to_string(i) + "Z");
    Commit(work, "n.txt", std::to_string(i) + "\n", "commit " + std::to_string(i));
  }
  git(work, {"checkout", "-q", "follow"});
  RepoStatus r = ScanPath(work);
  EXPECT_EQ(r.Behind, 25);
  ASSERT_TRUE(r.IncomingCommits.has_value());
  std::string want;
  for (const std::string& line : *r.IncomingCommits) want += line + "\n";
  std::string git_log = git(work, {"log", "-20", "--format=%h %s", "HEAD..@{upstream}"});
  EXPECT_EQ(want, git_log);
  EXPECT_EQ(r.IncomingCommits->size(), 20u);
}

// The fetch refspecs decide the upstream, negative ones included, as git decides it: a negative
// refspec takes out the names a positive refspec maps back from the branch's merge value, so
// "^refs/heads/main" beside a pattern leaves main its remote-tracking branch.
TEST_F(RemoteFactsTest, NegativeRefspecsGiveTheUpstreamGitGives) {
  const struct {
    const char* name;
    std::vector<std::string> refspecs;
    bool tracking;                                           // origin/main is main's upstream
    const char* status = "## main...origin/main [ahead 1]";  // the first line of git status -sb
  } cases[] = {
      {"pattern-and-negative", {"+refs/heads/*:refs/remotes/origin/*", "^refs/heads/main"}, true},
      {"negative-pattern-first", {"^refs/heads/m*", "+refs/heads/*:refs/remotes/origin/*"}, true},
      {"negative-of-the-destination",
       {"+refs/heads/*:refs/remotes/origin/*", "^refs/remotes/origin/main"},
       true},
      {"plain-and-negative",
       {"refs/heads/main:refs/remotes/origin/main", "^refs/heads/main"},
       false,
       "## main"},
      // An upstream stored under an empty name: git's status calls it gone.
      {"stored-nowhere-first",
       {"refs/heads/main:", "+refs/heads/*:refs/remotes/origin/*"},
       false,
       "## main... [gone]"},
      {"plain", {"refs/heads/main:refs/remotes/origin/main"}, true},
  };
  const std::string origin = Path("origin.git");
  git(tmp.path(), {"init", "-q", "--bare", origin});
  for (const auto& c : cases) {
    const std::string dir = Path(c.name);
    MakeRepo(git, dir);
    git(dir, {"remote", "add", "origin", origin});
    git(dir, {"push", "-q", "-u", "origin", "main"});
    Commit(dir, "b.txt", "b\n", "not pushed");
    git(dir, {"config", "--unset-all", "remote.origin.fetch"});
    for (const std::string& refspec : c.refspecs) {
      git(dir, {"config", "--add", "remote.origin.fetch", refspec});
    }
    // git agrees with the table.
    const auto upstream = git.Try(dir, {"rev-parse", "--abbrev-ref", "main@{upstream}"});
    ASSERT_EQ(upstream.exit_code == 0, c.tracking) << c.name << ": " << upstream.err;
    const std::string status = git(dir, {"status", "-sb"});
    EXPECT_EQ(status.substr(0, status.find('\n')), c.status) << c.name;

    const RepoStatus r = ScanPath(dir);
    Want w = URLOnly(origin);
    if (c.tracking) {
      w.remote_branch = "origin/main";
      w.tracking = true;
      w.ahead = 1;
    }
    ExpectFacts(r, w, c.name);
    ASSERT_TRUE(r.LocalBranches) << c.name;
    // Without an upstream the commit is on no remote-tracking branch: unpushed.
    EXPECT_EQ((*r.LocalBranches)[0].Unpushed, c.tracking ? 0 : 1) << c.name;
  }
}

TEST(RemoteURL, CredentialsAreRemoved) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:token@host/a.git", "https://host/a.git"},
      {"ssh://user@host/a.git", "ssh://host/a.git"},
      {"https://host/a@b.git", "https://host/a@b.git"},
      {"https://a@b:c@host:8443", "https://host:8443"},
      {"git@host:team/a.git", "git@host:team/a.git"},
      {"/srv/a.git", "/srv/a.git"},
      {"file:///srv/a.git", "file:///srv/a.git"},
      {"https://host/x?access_token=T", "https://host/x"},
      {"https://host/x#T", "https://host/x"},
      {"https://host?token=T", "https://host"},
      {"https://user:p?a#ss@host/x?q=1#f", "https://host/x"},
      {"git@host:team/a.git?x", "git@host:team/a.git?x"},
      {"", ""},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(withoutCredentials(url), want) << url;
}

TEST(Refspecs, MapAsGitFetchStoresThem) {
  const std::vector<std::string> plain = {"+refs/heads/*:refs/remotes/origin/*"};
  const std::vector<std::string> mirror = {"+refs/heads/*:refs/remotes/mirror/*"};
  const std::vector<std::string> mixed = {"^refs/heads/tmp/*", "refs/heads/main:refs/main-only",
                                          "+refs/heads/*:refs/x/*/y", "refs/heads/*"};
  std::vector<std::string> mirror_all = mixed;
  mirror_all.push_back("+refs/heads/*:refs/heads/*");
  // Refspecs git refuses: a '+' with a '^', a pattern stored as a plain name, two stars.
  const std::vector<std::string> invalid = {"+^refs/heads/main", "refs/heads/*:refs/remotes/x",
                                            "refs/*/*:refs/y/*/*",
                                            "+refs/heads/*:refs/remotes/origin/*"};
  const struct {
    const std::vector<std::string>* refspecs;
    const char* ref;
    const char* want;
  } cases[] = {
      {&plain, "refs/heads/main", "refs/remotes/origin/main"},
      {&plain, "refs/heads/feature/x", "refs/remotes/origin/feature/x"},
      {&plain, "main", ""},
      {&plain, "refs/tags/v1", ""},
      {&mirror, "refs/heads/main", "refs/remotes/mirror/main"},
      {&mixed, "refs/heads/main", "refs/main-only"},
      {&mixed, "refs/heads/dev", "refs/x/dev/y"},
      // The negative pattern takes out no name that a positive refspec maps tmp/a back from.
      {&mixed, "refs/heads/tmp/a", "refs/x/tmp/a/y"},
      {&mirror_all, "refs/heads/tmp/a", ""},
      {&mirror_all, "refs/heads/main", "refs/main-only"},
      {&invalid, "refs/heads/main", "refs/remotes/origin/main"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapThroughRefspecs(*c.refspecs, c.ref), c.want) << c.ref;
  EXPECT_EQ(mapThroughRefspecs({}, "refs/heads/main"), "");
  EXPECT_EQ(mapThroughRefspecs({"refs/heads/*:refs/a/*/*"}, "refs/heads/main"), "");
}

TEST(Language, TieGoesToTheNameThatSortsFirst) {
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"a.py", "b.rs", "c.py", "d.rs", "README.md", "x.json"}, "Python"},
      {{"src/main.rs", "lib.PY", "docs/a.md", "docs/b.md", "docs/c.md"}, "Python"},
      {{"a.cpp", "b.hpp", "c.c"}, "C++"},
      {{"notes.txt", "config.yml", "data.csv", ".bashrc", "Makefile"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    LanguageCount count;
    for (const std::string& p : c.paths) count.Add(p);
    EXPECT_EQ(count.Main(), c.want) << ::testing::PrintToString(c.paths);
  }
}

TEST(Language, ExtensionsInAnyCaseAndOnlyOfTheLastComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main.C", "C"},          {"x/y/lib.H++", "C++"},
      {"app.Ts", "TypeScript"}, {"a.tsx", "TypeScript"},
      {"v.sv", "Verilog"},      {"build.gradle", "Groovy"},
      {"archive.tar.gz", ""},   {"src.py/README", ""},
      {"trailing.", ""},        {".c", ""},
      {"long.svelteee", ""},    {"nine.cppcppcpp", ""},
  };
  for (const auto& [path, want] : cases) {
    LanguageCount count;
    count.Add(path);
    EXPECT_EQ(count.Main(), want) << path;
  }
  EXPECT_EQ(languageOfExtension(".SVELTE"), "Svelte");
  EXPECT_EQ(languageOfExtension(".gradle"), "Groovy");
  EXPECT_EQ(languageOfExtension(".unknown"), "");
  EXPECT_EQ(languageOfExtension(""), "");
}

TEST_F(RemoteInfoTest, MainLanguageCountsTrackedFilesOnly) {
  const std::string dir = Path("lang");
  MakeRepo(git, dir,
           {{"a.go", "package a\n"}, {"b.py", "x = 1\n"}, {"README.md", "r\n"}, {"d.md", "d\n"}});
  WriteFile(dir + "/untracked1.rs", "fn main() {}\n");
  WriteFile(dir + "/untracked2.rs", "fn main() {}\n");
  // Go and Python tie on one tracked file each; untracked Rust files do not count.
  EXPECT_EQ(ScanPath(dir).MainLanguage, "Go");
  git(dir, {"add", "untracked1.rs"});
  EXPECT_EQ(ScanPath(dir).MainLanguage, "Go");
  git(dir, {"add", "untracked2.rs"});
  EXPECT_EQ(ScanPath(dir).MainLanguage, "Rust");
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
