// The fetch orchestration with a fake fetcher, and the small pieces of the git fetcher.
#include "cli/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace korvane::cli {
namespace {

using std::chrono::milliseconds;

std::vector<report::Target> Targets(int n) {
  std::vector<report::Target> targets;
  for (int i = 0; i < n; ++i) {
    const std::string name = "repo" + std::to_string(100 + i);
    targets.push_back({name, "/src/" + name});
  }
  return targets;
}

// Fails the paths it is told to, and records how many fetches ran at once. With `hold` set,
// each fetch waits until that many run together (or a while has passed), so that a run with
// that many workers is seen to reach it.
class FakeFetcher : public Fetcher {
 public:
  explicit FakeFetcher(int hold = 0) : hold_(hold) {}

  FetchOutcome Fetch(const std::string& path) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    order_.push_back(path);
    ++running_;
    most_ = std::max(most_, running_);
    changed_.notify_all();
    if (hold_ > 0) {
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return most_ >= hold_; });
    }
    --running_;
    if (path.ends_with("3")) throw std::runtime_error("boom");
    if (path.ends_with("7")) return {true, "fatal: unable to access " + path};
    if (path.ends_with("5")) return {false, ""};
    return {true, ""};
  }

  int most() const { return most_; }
  std::vector<std::string> order() const { return order_; }

 private:
  int hold_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int running_ = 0;
  mutable int most_ = 0;
  mutable std::vector<std::string> order_;
};

TEST(FetchAll, OutcomesInTargetOrderWithErrorsKeptApart) {
  const auto targets = Targets(20);
  FakeFetcher fetcher;
  std::vector<std::pair<int64_t, std::string>> progress;
  const std::vector<FetchOutcome> outcomes =
      FetchAll(fetcher, targets, 4,
               [&](int64_t done, const std::string& name) { progress.emplace_back(done, name); });
  ASSERT_EQ(outcomes.size(), 20u);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const std::string& path = targets[i].Path;
    SCOPED_TRACE(path);
    if (path.ends_with("3")) {
      EXPECT_EQ(outcomes[i].error, "boom");
    } else if (path.ends_with("7")) {
      EXPECT_EQ(outcomes[i].error, "fatal: unable to access " + path);
    } else {
      EXPECT_EQ(outcomes[i].error, "");
      EXPECT_EQ(outcomes[i].attempted, !path.ends_with("5"));
    }
  }
  // One call per target, counting 1 to 20, each naming a different target.
  ASSERT_EQ(progress.size(), 20u);
  std::set<std::string> names;
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].first, static_cast<int64_t>(i + 1));
    names.insert(progress[i].second);
  }
  EXPECT_EQ(names.size(), 20u);
}

TEST(FetchAll, RunsAsManyAtOnceAsThereAreJobs) {
  const auto targets = Targets(24);
  FakeFetcher eight(8);
  FetchAll(eight, targets, 8);
  EXPECT_EQ(eight.most(), 8);

  // More jobs than targets: one worker per target.
  FakeFetcher three(3);
  FetchAll(three, Targets(3), 50);
  EXPECT_EQ(three.most(), 3);
}

TEST(FetchAll, OneJobFetchesInTargetOrder) {
  const auto targets = Targets(6);
  FakeFetcher fetcher;
  FetchAll(fetcher, targets, 1);
  EXPECT_EQ(fetcher.most(), 1);
  std::vector<std::string> paths;
  for (const auto& t : targets) paths.push_back(t.Path);
  EXPECT_EQ(fetcher.order(), paths);
}

// Targets that are one repository are fetched once, through the first of them; every one of
// them gets that outcome and a progress call.
TEST(FetchAll, OneFetchPerRepository) {
  // Paths ending in the same letter are one repository.
  class ByLastLetter : public FakeFetcher {
   public:
    std::string RepositoryOf(const std::string& path) const override {
      return path.substr(path.size() - 1);
    }
  };
  const std::vector<report::Target> targets = {{"a", "/src/main-a"}, {"b", "/src/main-b"},
                                               {"c", "/src/tree-a"}, {"d", "/src/tree-b"},
                                               {"e", "/src/only-7"}, {"f", "/src/other-a"}};
  for (int64_t jobs : {1, 8}) {
    SCOPED_TRACE(jobs);
    ByLastLetter fetcher;
    std::vector<std::string> progress;
    const std::vector<FetchOutcome> outcomes =
        FetchAll(fetcher, targets, jobs, [&](int64_t done, const std::string& name) {
          progress.push_back(std::to_string(done) + name);
        });
    std::vector<std::string> fetched = fetcher.order();
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(fetched, (std::vector<std::string>{"/src/main-a", "/src/main-b", "/src/only-7"}));
    ASSERT_EQ(outcomes.size(), 6u);
    for (size_t i : {0, 1, 2, 3, 5}) {
      EXPECT_TRUE(outcomes[i].attempted) << i;
      EXPECT_EQ(outcomes[i].error, "") << i;
    }
    EXPECT_EQ(outcomes[4].error, "fatal: unable to access /src/only-7");
    ASSERT_EQ(progress.size(), 6u);
    for (size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i].substr(0, 1), std::to_string(i + 1));
    }
  }
}

TEST(FetchAll, NoTargetsNoCalls) {
  FakeFetcher fetcher;
  int calls = 0;
  EXPECT_TRUE(FetchAll(fetcher, {}, 0, [&](int64_t, const std::string&) { ++calls; }).empty());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fetcher.order().empty());
}

TEST(ParseRemoteConfig, Table) {
  using namespace std::string_literals;
  const std::pair<std::string, RemoteConfig> cases[] = {
      {"", {false, false}},
      {"remote.origin.url\n/srv/x.git\0"s, {true, false}},
      {"remote.origin.fetch\n+refs/heads/*:refs/remotes/origin/*\0"s, {true, false}},
      {"remote.a.b.c.url\nhttps://h/x\0core.sshcommand\nssh -i key\0"s, {true, true}},
      {"core.sshcommand\nssh -i key\0"s, {false, true}},
      // A value holding a line break and text like a key does not count.
      {"core.sshcommand\nssh\nremote.x.url\0"s, {false, true}},
      // An entry without a value is its key alone.
      {"remote.origin.mirror\0"s, {true, false}},
      {"remote.origin\nx\0"s, {false, false}},
  };
  for (const auto& [output, want] : cases) {
    const RemoteConfig got = parseRemoteConfig(output);
    EXPECT_EQ(got.has_remote, want.has_remote) << output;
    EXPECT_EQ(got.ssh_command, want.ssh_command) << output;
  }
}

TEST(FetchEnvironment, NoPromptsAndNoOtherRepository) {
  std::map<std::string, std::optional<std::string>> changes;
  for (const util::EnvChange& c : FetchEnvironment()) changes[c.name] = c.value;
  EXPECT_EQ(changes.at("GIT_TERMINAL_PROMPT"), "0");
  EXPECT_EQ(changes.at("GCM_INTERACTIVE"), "never");
  // No password prompt program: an empty GIT_ASKPASS also outweighs core.askPass, and ssh
  // never runs one.
  EXPECT_EQ(changes.at("GIT_ASKPASS"), "");
  EXPECT_EQ(changes.at("SSH_ASKPASS"), "");
  EXPECT_EQ(changes.at("SSH_ASKPASS_REQUIRE"), "never");
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE",
                           "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE"}) {
    ASSERT_TRUE(changes.count(name)) << name;
    EXPECT_EQ(changes.at(name), std::nullopt) << name;
  }
  // The user's ssh settings are the user's.
  EXPECT_FALSE(changes.count("GIT_SSH_COMMAND"));
  EXPECT_FALSE(changes.count("GIT_SSH"));
}

TEST(UserChoosesSsh, EitherVariableEvenEmpty) {
  EXPECT_FALSE(
      UserChoosesSsh(util::MapEnv(std::map<std::string, std::string>{{"PATH", "/usr/bin"}})));
  EXPECT_TRUE(UserChoosesSsh(
      util::MapEnv(std::map<std::string, std::string>{{"GIT_SSH_COMMAND", "ssh -i key"}})));
  EXPECT_TRUE(
      UserChoosesSsh(util::MapEnv(std::map<std::string, std::string>{{"GIT_SSH_COMMAND", ""}})));
  EXPECT_TRUE(UserChoosesSsh(
      util::MapEnv(std::map<std::string, std::string>{{"GIT_SSH", "/usr/bin/plink"}})));
}

TEST(FetchErrorText, GitsWordsTrimmedOrTheStatus) {
  util::SubprocessResult r;
  r.exit_code = 128;
  r.output = "\n  fatal: repository 'x' not found\r\nerror: could not fetch origin\n\n";
  EXPECT_EQ(fetchErrorText(r), "fatal: repository 'x' not found\r\nerror: could not fetch origin");
  r.output = " \n";
  EXPECT_EQ(fetchErrorText(r), "git fetch failed with exit status 128");
  r.exit_code = -1;
  EXPECT_EQ(fetchErrorText(r), "git fetch was ended by a signal");
}

// Of a message longer than the output kept, the last lines: the first, cut line goes too, and
// a mark says how many bytes came before.
TEST(FetchErrorText, TheLastLinesAfterAMark) {
  util::SubprocessResult r;
  r.exit_code = 128;
  r.output = "ng banner\nremote: more\nfatal: the reason\n";
  r.output_dropped = 1000;
  EXPECT_EQ(fetchErrorText(r), "\u2026(1010 earlier bytes)\nremote: more\nfatal: the reason");
  // Without a line break there is no whole line to start from: all of it stays.
  r.output = "fatal: a very long reason";
  EXPECT_EQ(fetchErrorText(r), "\u2026(1000 earlier bytes)\nfatal: a very long reason");
  r.output = "partial\n  \n";
  EXPECT_EQ(fetchErrorText(r), "git fetch failed with exit status 128");
}

TEST(FetchDeadlineMessage, SecondsOrMilliseconds) {
  EXPECT_EQ(FetchDeadlineMessage(milliseconds(60'000)), "git fetch did not finish within 60s");
  EXPECT_EQ(FetchDeadlineMessage(milliseconds(1'500)), "git fetch did not finish within 1500ms");
}

}  // namespace
}  // namespace korvane::cli
