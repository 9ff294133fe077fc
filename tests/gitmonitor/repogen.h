#pragma once
// A seeded generator of random repositories made with the git CLI: commits, branches, merges,
// commit dates that go backwards, commit-graph files,
// an upstream in a bare repository, pushes from another clone and fetches, stashes, detached
// HEADs, local upstreams, custom fetch refspecs, shallow clones, split indexes, sparse
// checkouts and sparse indexes, stopped merges and conflicts of every kind, orphan branches,
// submodules with their ignore settings, Git for Windows' settings (core.fileMode,
// core.symlinks, core.ignoreCase) and line-ending settings, repositories without commits, and
// a final mix of edits, deletions, staged, untracked and ignored files.

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gitfixture.h"

namespace korvane::gitmonitor::testing {

inline int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

inline std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

/// "1706913306 +0530" as a point in time.
inline util::TimePoint RawDate(const std::string& raw) {
  long long seconds = 0;
  char sign = '+';
  int hhmm = 0;
  if (std::sscanf(raw.c_str(), "%lld %c%d", &seconds, &sign, &hhmm) != 3) return {};
  int offset = (hhmm / 100 * 60 + hhmm % 100) * 60;
  return util::TimePoint::At(seconds, sign == '-' ? -offset : offset);
}

inline const char* const kFiles[] = {"src/main.c",  "src/util.h", "docs/readme.md", "Makefile",
                                     "lib/a/b.go",  "notes.txt",  ".env",           "conf.d/run",
                                     "data.tar.gz", "x.y.Z",      "lib/a/c.go",     "top"};
inline const char* const kBranches[] = {"feature/x",   "feature/y", "fix-1",  "dev",
                                        "release/1.0", "Main",      "master", "old"};

class Generator {
 public:
  Generator(const Git& git, const std::string& root, uint32_t seed)
      : git_(git), root_(root), work_(root + "/work"), rng_(seed) {}

  const std::string& work() const { return work_; }
  /// The states this repository was given, for the test's tally ("sparse index", ...).
  const std::set<std::string>& features() const { return features_; }

  void Build() {
    MakeDirs(work_);
    // Some projects are started and not committed yet, on main or another first branch.
    const bool uncommitted = Chance(6);
    git_(work_, {"init", "-q", "-b", uncommitted && Chance(50) ? "trunk" : "main"});
    WriteFile(work_ + "/.gitignore", "*.log\nbuild/\n");
    for (int i = 0; i < 3; ++i) WriteRandom(Pick(kFiles));
    if (uncommitted) {
      if (Chance(50)) git_(work_, {"add", "-A"});
      FinalEdits();
      return;
    }
    skewed_ = Chance(30);
    if (skewed_) features_.insert("skewed dates");
    CommitAll("initial");
    if (Chance(75)) {
      origin_ = root_ + "/origin.git";
      git_(root_, {"init", "-q", "--bare", origin_});
      git_(work_, {"remote", "add", "origin", origin_});
      git_(work_, {"push", "-q", "-u", "origin", "main"});
    }
    const int ops = Range(5, 12);
    // A commit-graph written part-way holds the history up to then; later commits are read
    // from the objects.
    const int graph_at = Chance(30) ? Range(0, ops) : -1;
    for (int i = 0; i < ops; ++i) {
      if (i == graph_at) CommitGraph();
      RandomOperation();
    }
    if (graph_at == ops) CommitGraph();
    if (Chance(15)) git_(work_, {"pack-refs", "--all"});
    if (!origin_.empty() && Chance(20)) ShallowClone();
    if (!origin_.empty() && Chance(10)) CustomRefspec();
    const bool submodule = Chance(8);
    if (submodule) Submodule();
    if (Chance(10)) {
      WindowsSettings();
    } else if (Chance(6)) {
      git_(work_, {"config", "core.autocrlf", Chance(50) ? "true" : "input"});
      crlf_ = true;
      features_.insert("core.autocrlf");
    }
    // A sparse checkout takes a tree without local changes; a split index leaves it aside.
    const bool sparse = !submodule && Chance(10);
    if (sparse) {
      SparseCheckout();
    } else if (Chance(15)) {
      git_(work_, {"update-index", "--split-index"});
      features_.insert("split index");
    } else if (Chance(10)) {
      git_(work_, {"config", "core.splitIndex", "true"});
      features_.insert("split index");
    }
    if (!sparse && Chance(10)) {
      Conflict();
    } else if (!sparse && Chance(6)) {  // a branch started without history, the others kept
      git_(work_, {"checkout", "-q", "--orphan", "fresh"});
    }
    if (Chance(8)) CraftedConflicts();
    FinalEdits();
  }

 private:
  int Range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Range(1, 100) <= percent; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Range(0, N - 1)];
  }

  // The next commit's date: an hour to four days on, or in a repository with skewed dates now
  // and then years back (an imported history, a wrong clock), which a walk by date meets out
  // of order.
  void NextDate() {
    date_ += Range(3600, 4 * 86400);
    int64_t date = date_;
    if (skewed_ && Chance(30)) date = 100000000 + Range(0, 1000) * 3600;
    git_date_ = std::to_string(date) + " +0000";
  }

  Git Dated() {
    Git g = git_;
    g.SetDate(git_date_);
    return g;
  }

  void WriteRandom(const std::string& rel) {
    std::string text;
    const int lines = Range(0, 5);
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(Range(0, 999)) + "\n";
    WriteFile(work_ + "/" + rel, text);
  }

  void CommitAll(const std::string& message) {
    NextDate();
    git_(work_, {"add", "-A"});
    Dated()(work_, {"commit", "-q", "--allow-empty", "-m", message});
  }

  // The tracked files edits may touch: not the submodule nor its .gitmodules, which git must
  // still be able to read.
  std::vector<std::string> Tracked() {
    std::vector<std::string> files;
    for (std::string& f : Split(git_(work_, {"ls-files"}), '\n')) {
      if (f != ".gitmodules" && f != "sub") files.push_back(std::move(f));
    }
    return files;
  }

  bool Detached() { return git_.Try(work_, {"symbolic-ref", "-q", "HEAD"}).exit_code != 0; }

  void RandomOperation() {
    switch (Range(0, 13)) {
      case 0:
      case 1: {  // a commit of edits and deletions
        const int n = Range(1, 3);
        for (int i = 0; i < n; ++i) {
          auto tracked = Tracked();
          if (Chance(25) && tracked.size() > 1) {
            git_(work_, {"rm", "-q", "-f", tracked[Range(0, tracked.size() - 1)]});
          } else {
            WriteRandom(Pick(kFiles));
          }
        }
        CommitAll("edit");
        break;
      }
      case 2: {  // a new branch, here or further back
        const std::string name = Pick(kBranches);
        const std::string start = Chance(50) ? "HEAD" : "HEAD~" + std::to_string(Range(1, 3));
        git_.Try(work_, {"branch", "-q", "-f", name, start});
        break;
      }
      case 3:
        git_.Try(work_, {"checkout", "-q", Pick(kBranches)});
        break;
      case 4: {  // a merge, given up when it conflicts
        NextDate();
        auto r = Dated().Try(work_, {"merge", "-q", "--no-ff", "--no-edit", Pick(kBranches)});
        if (r.exit_code != 0) git_.Try(work_, {"merge", "--abort"});
        break;
      }
      case 5:
        if (!origin_.empty() && !Detached())
          git_.Try(work_, {"push", "-q", "-u", "origin", "HEAD"});
        break;
      case 6:
      case 11:
      case 12:
        if (!origin_.empty()) PushFromElsewhere();
        break;
      case 7:
        WriteRandom(Pick(kFiles));
        git_.Try(work_, {"stash", "-q"});
        git_.Try(work_, {"checkout", "-q", "--", "."});
        break;
      case 8:
        git_.Try(work_, {"checkout", "-q", "--detach", "HEAD~" + std::to_string(Range(0, 2))});
        break;
      case 9:
        git_.Try(work_, {"checkout", "-q", "main"});
        break;
      case 13:  // a branch whose upstream is a local branch (remote ".")
        git_.Try(work_, {"branch", "-q", "-f", "--track", Pick(kBranches), "main"});
        break;
      case 10:  // a commit then a push of it, or a local commit on top of the upstream
        WriteRandom(Pick(kFiles));
        CommitAll("ahead");
        if (!origin_.empty() && !Detached() && Chance(50)) {
          git_.Try(work_, {"push", "-q", "-u", "origin", "HEAD"});
        }
        break;
    }
  }

  void CommitGraph() {
    git_(work_, {"commit-graph", "write", "--reachable"});
    features_.insert("commit-graph");
  }

  // Another clone commits on a branch of the upstream and pushes; this one fetches.
  void PushFromElsewhere() {
    const std::string other = root_ + "/other";
    if (!cloned_) {
      git_(root_, {"clone", "-q", origin_, other});
      cloned_ = true;
    } else {
      git_.Try(other, {"fetch", "-q"});
    }
    const std::string branch = Chance(60) ? "main" : Pick(kBranches);
    if (git_.Try(other, {"checkout", "-q", "-B", branch, "origin/" + branch}).exit_code != 0) {
      return;
    }
    const int n = Range(1, 3);
    for (int i = 0; i < n; ++i) {
      NextDate();
      WriteFile(other + "/remote-" + std::to_string(Range(0, 5)) + ".txt",
                std::to_string(Range(0, 99999)) + "\n");
      git_(other, {"add", "-A"});
      Dated()(other, {"commit", "-q", "-m", "from elsewhere"});
    }
    git_.Try(other, {"push", "-q", "origin", branch});
    git_.Try(work_, {"fetch", "-q", "origin"});
  }

  // The working repository becomes a shallow clone of the upstream, with branches started
  // inside and below the cut, some with work of their own.
  void ShallowClone() {
    const std::string shallow = root_ + "/shallow";
    git_(root_, {"clone", "-q", "--no-single-branch", "--depth", std::to_string(Range(1, 4)),
                 "file://" + origin_, shallow});
    work_ = shallow;
    const auto remotes = Split(
        git_(work_, {"for-each-ref", "--format=%(refname:short)", "refs/remotes/origin"}), '\n');
    for (int i = Range(1, 3); i > 0; --i) {
      const std::string upstream = remotes[Range(0, remotes.size() - 1)];
      if (upstream == "origin/HEAD" || upstream == "origin") continue;
      const std::string name = Pick(kBranches);
      const std::string start =
          Chance(50) ? upstream : upstream + "~" + std::to_string(Range(1, 5));
      if (git_.Try(work_, {"branch", "-q", "-f", name, start}).exit_code != 0) continue;
      git_(work_, {"config", "branch." + name + ".remote", "origin"});
      git_(work_, {"config", "branch." + name + ".merge", "refs/heads/" + upstream.substr(7)});
      if (Chance(50) && git_.Try(work_, {"checkout", "-q", name}).exit_code == 0) {
        WriteRandom(Pick(kFiles));
        CommitAll("shallow work");
      }
    }
  }

  // The upstream's branches fetched under another name than the remote's.
  void CustomRefspec() {
    const char* const refspecs[] = {"+refs/heads/*:refs/remotes/mirror/*",
                                    "+refs/heads/*:refs/upstream/*"};
    git_(work_, {"config", "remote.origin.fetch", Pick(refspecs)});
    if (Chance(50)) git_(work_, {"config", "--add", "remote.origin.fetch", "^refs/heads/dev"});
    git_.Try(work_, {"fetch", "-q", "origin"});
    features_.insert("custom refspec");
  }

  // A submodule, its ignore setting in .gitmodules, the configuration or diff.ignoreSubmodules,
  // and changes inside it.
  void Submodule() {
    const std::string lib = root_ + "/lib";
    MakeDirs(lib);
    git_(lib, {"init", "-q", "-b", "main"});
    WriteFile(lib + "/lib.c", "int lib;\n");
    git_(lib, {"add", "-A"});
    Dated()(lib, {"commit", "-q", "-m", "lib"});
    if (git_.Try(work_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "sub"})
            .exit_code != 0) {
      return;
    }
    CommitAll("submodule");
    features_.insert("submodule");
    const char* const modes[] = {"none", "untracked", "dirty", "all"};
    switch (Range(0, 3)) {
      case 0:
        git_(work_, {"config", "-f", ".gitmodules", "submodule.sub.ignore", Pick(modes)});
        CommitAll("ignore setting");
        break;
      case 1:
        git_(work_, {"config", "submodule.sub.ignore", Pick(modes)});
        break;
      case 2:
        git_(work_, {"config", "diff.ignoreSubmodules", Pick(modes)});
        break;
      default:
        break;
    }
    const std::string sub = work_ + "/sub";
    if (Chance(40)) WriteFile(sub + "/lib.c", "changed " + std::to_string(Range(0, 99)) + "\n");
    if (Chance(40)) WriteFile(sub + "/untracked.txt", "u\n");
    if (Chance(30)) {
      WriteFile(sub + "/more.c", "m\n");
      git_(sub, {"add", "-A"});
      Dated()(sub, {"commit", "-q", "-m", "moved"});
    }
  }

  // The settings Git for Windows writes into every repository, with what they hide: executable
  // bits, links checked out as files, file names that differ in case only.
  void WindowsSettings() {
    if (Chance(60)) {
      std::error_code ignored;
      std::filesystem::create_symlink("top", work_ + "/link", ignored);
      CommitAll("a link");
    }
    git_(work_, {"config", "core.fileMode", "false"});
    git_(work_, {"config", "core.symlinks", "false"});
    git_(work_, {"config", "core.ignoreCase", "true"});
    windows_ = true;
    features_.insert("Git for Windows settings");
  }

  // A cone-mode sparse checkout of one directory, sometimes as a sparse index, sometimes with
  // files outside it present all the same.
  void SparseCheckout() {
    std::vector<std::string> args = {"sparse-checkout", "set", "--cone"};
    const bool index = Chance(60);
    if (index) args.push_back("--sparse-index");
    args.push_back(Chance(50) ? "src" : "lib");
    if (git_.Try(work_, args).exit_code != 0) return;
    features_.insert(index ? "sparse index" : "sparse checkout");
    if (Chance(40)) WriteRandom("docs/readme.md");
    if (Chance(30)) WriteFile(work_ + "/docs/extra.md", "x\n");
  }

  // Conflicts of every kind written straight into the index: each set of stages (1 base,
  // 2 ours, 3 theirs) gives one of git's seven codes.
  void CraftedConflicts() {
    static const std::vector<std::vector<int>> kinds = {{1},    {2},    {1, 2},   {3},
                                                        {1, 3}, {2, 3}, {1, 2, 3}};
    std::string info;
    for (int i = Range(1, 3); i > 0; --i) {
      auto tracked = Tracked();
      const std::string path = Chance(60) && !tracked.empty()
                                   ? tracked[Range(0, tracked.size() - 1)]
                                   : "conflicted-" + std::to_string(Range(0, 9)) + ".txt";
      info += "0 " + std::string(40, '0') + "\t" + path + "\n";
      for (int stage : kinds[Range(0, kinds.size() - 1)]) {
        const std::string blob = Trim(git_.Try(work_, {"hash-object", "-w", "--stdin"},
                                               "stage " + std::to_string(stage) + "\n")
                                          .out);
        info += "100644 " + blob + " " + std::to_string(stage) + "\t" + path + "\n";
      }
    }
    git_.Try(work_, {"update-index", "--index-info"}, info);
    features_.insert("crafted conflicts");
  }

  // A merge stopped on a conflict in one file, left for the user to resolve.
  void Conflict() {
    const std::string file = "conflict.txt";
    WriteFile(work_ + "/" + file, "base\n");
    CommitAll("before the conflict");
    git_(work_, {"checkout", "-q", "-b", "conflicting"});
    WriteFile(work_ + "/" + file, "theirs\n");
    CommitAll("theirs");
    git_(work_, {"checkout", "-q", "-"});
    WriteFile(work_ + "/" + file, "ours\n");
    CommitAll("ours");
    Dated().Try(work_, {"merge", "-q", "conflicting"});
  }

  void FinalEdits() {
    if (Chance(20)) return;  // some repositories stay clean
    auto tracked = Tracked();
    for (int i = Range(0, 3); i > 0 && !tracked.empty(); --i) {
      WriteRandom(tracked[Range(0, tracked.size() - 1)]);
    }
    if (Chance(40) && !tracked.empty()) {
      const std::string f = tracked[Range(0, tracked.size() - 1)];
      WriteRandom(f);
      git_.Try(work_, {"add", "--", f});  // refused outside a sparse checkout
      if (Chance(50)) WriteRandom(f);
    }
    if (Chance(30) && !tracked.empty()) {
      std::remove((work_ + "/" + tracked[Range(0, tracked.size() - 1)]).c_str());
    }
    if (Chance(15) && !tracked.empty()) {
      git_.Try(work_, {"rm", "-q", "--cached", tracked[Range(0, tracked.size() - 1)]});
    }
    if (Chance(10) && !tracked.empty()) {  // removed, then written again
      const std::string f = tracked[Range(0, tracked.size() - 1)];
      if (git_.Try(work_, {"rm", "-q", "-f", f}).exit_code == 0) WriteRandom(f);
    }
    if (Chance(15) && !tracked.empty()) {
      chmod((work_ + "/" + tracked[Range(0, tracked.size() - 1)]).c_str(), 0755);
    }
    if (windows_ && Chance(60)) {
      // A link checked out as a file holding its target, or a name whose case changed.
      std::error_code ignored;
      if (std::filesystem::is_symlink(work_ + "/link", ignored)) {
        std::filesystem::remove(work_ + "/link", ignored);
        WriteFile(work_ + "/link", Chance(50) ? "top" : "elsewhere");
      }
      if (!tracked.empty()) {
        const std::string f = tracked[Range(0, tracked.size() - 1)];
        const size_t slash = f.rfind('/');
        std::string renamed = f;
        for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < renamed.size(); ++i) {
          renamed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(renamed[i])));
        }
        std::filesystem::rename(work_ + "/" + f, work_ + "/" + renamed, ignored);
      }
    }
    if (crlf_ && !tracked.empty()) {
      const std::string f = tracked[Range(0, tracked.size() - 1)];
      WriteFile(work_ + "/" + f, "crlf " + std::to_string(Range(0, 9)) + "\r\nline\r\n");
    }
    if (Chance(30)) {
      WriteFile(work_ + "/added.cpp", "staged\n");
      git_(work_, {"add", "added.cpp"});
    }
    const char* const untracked[] = {"new.txt",   "tmp/a/b.c",   "tmp/c",
                                     "debug.log", "build/out.o", "secret.key",
                                     "swap.swp",  "src/extra.h", "deep/er/x.md"};
    for (int i = Range(0, 4); i > 0; --i) WriteFile(work_ + "/" + Pick(untracked), "u\n");
    if (Chance(30)) WriteFile(work_ + "/.git/info/exclude", "secret.*\n");
  }

  const Git& git_;
  std::string root_;
  std::string work_;
  std::string origin_;
  std::set<std::string> features_;
  bool cloned_ = false;
  bool windows_ = false;  // Git for Windows' settings are on
  bool crlf_ = false;     // core.autocrlf is on
  bool skewed_ = false;   // some commits are dated years back
  std::mt19937 rng_;
  int64_t date_ = kNow - 60 * 86400;
  std::string git_date_;
};

}  // namespace korvane::gitmonitor::testing
