// Choosing what a run covers (-only with names, patterns and groups), the quiet run for cron
// (-quiet), turning the file's compact mode off for one run, and the names the completions
// offer: the built binary on repositories made with git.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

using ::testing::HasSubstr;

// The names of the records of a -json report, in order.
std::vector<std::string> RecordNames(const std::string& json) {
  std::vector<std::string> names;
  // The marker takes in the line break and the indentation, so a "name" key at another depth of
  // the report is not counted. A report laid out differently gives an empty list, not an error.
  const std::string marker = "\n    {\n      \"name\": \"";
  for (size_t pos = json.find(marker); pos != std::string::npos; pos = json.find(marker, pos + 1)) {
    // The name ends at the next double quote, so this holds for names without an escaped quote, as
    // all those used here are.
    const size_t begin = pos + marker.size();
    names.push_back(json.substr(begin, json.find('"', begin) - begin));
  }
  return names;
}

// Each test gets a fresh fixture, and so its own temporary directory with the six repositories.
// The constructor writes no configuration: a test calls Configure before Korvane.
class SelectRun : public ::testing::Test {
 protected:
  SelectRun() : git(tmp / "home") {
    MakeDirs(tmp / "home");
    // api and frontend are clean; backend is dirty; web-shop and web-blog are clean; old is
    // disabled and dirty.
    for (const char* name : {"api", "backend", "frontend", "web-shop", "web-blog", "old"}) {
      MakeRepo(git, Repo(name));
    }
    WriteFile(Repo("backend") + "/README.md", "changed\n");
    WriteFile(Repo("old") + "/README.md", "changed\n");
  }

  std::string Repo(const std::string& name) const { return tmp / ("repos/" + name); }

  // Replaces the whole file, so a test may call it again and the last call counts. Both arguments
  // are raw lines that end in a line feed: the text after `groups` is the next section's heading,
  // and `settings` falls under [settings] because that section comes last.
  void Configure(const std::string& groups, const std::string& settings = "") {
    std::string text = "[projects]\n";
    for (const char* name : {"api", "backend", "frontend", "web-shop", "web-blog"}) {
      text += std::string(name) + " = " + Repo(name) + "\n";
    }
    text += "[disabled_projects]\nold = " + Repo("old") + "\n[groups]\n" + groups;
    text += "[settings]\nshow_summary = false\n" + settings;
    WriteFile(tmp / "repos.ini", text);
  }

  // Puts -config in front of the test's own arguments, so a subcommand such as __names also comes
  // after it.
  ProcessResult Korvane(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {KorvaneBinary(), "-config", tmp / "repos.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = {{"HOME", tmp / "home"}, {"TZ", "UTC"}, {"PATH", "/usr/bin:/bin"}};
    // The full name is needed: inside a fixture a plain Run finds googletest's own member of that
    // name.
    return korvane::testing::Run(argv, options);
  }

  // Must stay above `git`, whose constructor argument is built from it: members are initialised in
  // the order of declaration.
  TempDir tmp;
  Git git;
};

// Groups may name patterns and other groups. "everyone" goes through "team" to api, web-blog and
// web-shop, then adds backend and frontend: all five enabled repositories. "attic" holds the
// disabled one alone.
const char* kGroups =
    "team = api web-*\n"
    "everyone = team backend frontend\n"
    "attic = old\n";

TEST_F(SelectRun, OnlyCoversNamesPatternsAndGroupsInNameOrder) {
  Configure(kGroups);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
  };
  // "*d" also fits old, which is missing from the result because it is disabled. "team,api," names
  // api twice and ends in an empty word: api is reported once and the empty word is ignored.
  // web-blog comes before web-shop although Configure writes them the other way round. "attic"
  // leaves nothing to cover, which is an empty report and status 0, not an error.
  const Case cases[] = {
      {{"-only", "team"}, {"api", "web-blog", "web-shop"}},
      {{"-only", "*d"}, {"backend", "frontend"}},
      {{"-only", "web-shop,api"}, {"api", "web-shop"}},
      {{"-only", "web-shop", "--only=api"}, {"api", "web-shop"}},
      {{"-only", "team,api,"}, {"api", "web-blog", "web-shop"}},
      {{"-only", "everyone"}, {"api", "backend", "frontend", "web-blog", "web-shop"}},
      {{"-only", "attic"}, {}},
      {{}, {"api", "backend", "frontend", "web-blog", "web-shop"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-json");
    const ProcessResult r = Korvane(args);
    // back() on an empty vector is undefined, so the case without arguments gets a label of its
    // own.
    const std::string shown = c.args.empty() ? "(none)" : c.args.back();
    ASSERT_EQ(r.exit_code, 0) << shown << ": " << r.err;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(RecordNames(r.out), c.names) << shown;
    EXPECT_THAT(r.out, HasSubstr("\"total\": " + std::to_string(c.names.size()))) << shown;
  }
}

TEST_F(SelectRun, AWordThatMatchesNothingStopsTheRunBeforeAnyScanOrFetch) {
  Configure(kGroups);
  git(Repo("api"), {"remote", "add", "origin", tmp / "nowhere.git"});
  // The unknown word stands alone, beside a good word, and in a second -only. One bad word is
  // enough to stop the run, and even -json then writes nothing to standard output.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-only", "nosuch"},
                                               {"-only", "api,nosuch", "-fetch"},
                                               {"-only", "api", "-only", "nosuch", "-json"}}) {
    const ProcessResult r = Korvane(args);
    EXPECT_EQ(r.exit_code, 2) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "no configured repository or group matches \"nosuch\"\n");
  }
  // Git notes a fetch in FETCH_HEAD, so its absence shows that the case with -fetch stopped before
  // it turned to origin.
  EXPECT_FALSE(std::ifstream(Repo("api") + "/.git/FETCH_HEAD").good());
  // A lone comma holds nothing but empty words and is refused, unlike the comma after a real word
  // in the test above.
  const ProcessResult empty = Korvane({"-only", ","});
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.err, "no configured repository or group matches \"\"\n");
}

TEST_F(SelectRun, DisabledRepositoriesStayOutAndVerboseSaysSo) {
  Configure(kGroups);
  // Naming a disabled repository is no unknown word, which would give 2. Were old covered, its
  // change would give 3.
  ProcessResult r = Korvane({"-only", "old,api", "-no-color", "-exit-code"});
  EXPECT_EQ(r.exit_code, 0) << "old is dirty, but it is not covered";
  EXPECT_EQ(r.err, "");
  // The line feed before and the space after tie the match to the start of a table row, so the
  // name inside a path does not count.
  EXPECT_THAT(r.out, HasSubstr("\napi "));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\nold ")));

  r = Korvane({"-only", "attic,api", "-no-color", "-v"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Leaving out \"old\": it is in [disabled_projects]\n");
}

TEST_F(SelectRun, ExitCodeCountsOnlyWhatIsCovered) {
  Configure(kGroups);
  EXPECT_EQ(Korvane({"-only", "team", "-exit-code"}).exit_code, 0);
  EXPECT_EQ(Korvane({"-only", "team,backend", "-exit-code"}).exit_code, 3);
}

TEST_F(SelectRun, BrokenGroupsAreAConfigurationError) {
  // The command line asks for api, which is in neither a nor b, and still fails: once -only is
  // given, all groups have to be sound. An unknown word inside a group gives status 1, while the
  // same word after -only gives 2.
  const std::pair<std::string, std::string> cases[] = {
      {"a = b\nb = a api\n", "group \"a\" includes itself: a -> b -> a"},
      {"team = api nosuch\n",
       "group \"team\": no configured repository or group matches \"nosuch\""},
  };
  for (const auto& [groups, message] : cases) {
    Configure(groups);
    ProcessResult r = Korvane({"-only", "api"});
    EXPECT_EQ(r.exit_code, 1) << groups;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot read config " + tmp / "repos.ini" + ": " + message + "\n");
    // A run that chooses nothing does not look at the groups.
    r = Korvane({"-json"});
    EXPECT_EQ(r.exit_code, 0) << groups;
  }
}

TEST_F(SelectRun, QuietSaysNothingWhenNothingNeedsAction) {
  Configure(kGroups);
  for (const char* format : {"-no-color", "-json", "-html"}) {
    ProcessResult r = Korvane({"-quiet", "-only", "team", format});
    EXPECT_EQ(r.exit_code, 0) << format;
    EXPECT_EQ(r.out, "") << format;
    EXPECT_EQ(r.err, "") << format;

    // With something to do, the report is the one a run without -quiet writes.
    const ProcessResult loud = Korvane({"-only", "team,backend", format});
    r = Korvane({"-quiet", "-only", "team,backend", format});
    // backend is dirty, yet the status stays 0: -quiet does not change it without -exit-code.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.out.empty());
    if (std::string(format) == "-no-color") {
      EXPECT_EQ(r.out, loud.out);
    }
  }
  // A report meant for a file (metrics for a collector, say) is written all the same.
  ProcessResult to_file = Korvane({"-quiet", "-only", "team", "-json", "-output", tmp / "r.json"});
  EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(RecordNames(ReadFile(tmp / "r.json")),
            (std::vector<std::string>{"api", "web-blog", "web-shop"}));

  // cron's recipe: compact, quiet, and the status that says whether anything was written.
  EXPECT_EQ(Korvane({"-quiet", "-compact", "-only", "team", "-exit-code"}).exit_code, 0);
  // Without -only the dirty backend is covered, hence 3. api is covered too, but it is clean and
  // -compact drops its row.
  const ProcessResult r = Korvane({"-quiet", "-compact", "-exit-code", "-no-color"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_THAT(r.out, HasSubstr("\nbackend "));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("\napi ")));
}

TEST_F(SelectRun, CompactFromTheFileCanBeTurnedOffForOneRun) {
  Configure(kGroups, "compact_mode = true\n");
  // api is clean, so its row tells whether compact mode was on.
  EXPECT_THAT(Korvane({"-no-color"}).out, ::testing::Not(HasSubstr("\napi ")));
  EXPECT_THAT(Korvane({"-no-color", "-compact=false"}).out, HasSubstr("\napi "));
  // When the flag is repeated the last one wins: false, then a bare -compact, is compact again.
  EXPECT_THAT(Korvane({"-no-color", "-compact=false", "-compact"}).out,
              ::testing::Not(HasSubstr("\napi ")));
  Configure(kGroups, "compact_mode = false\n");
  EXPECT_THAT(Korvane({"-no-color", "-compact"}).out, ::testing::Not(HasSubstr("\napi ")));
}

TEST_F(SelectRun, TheCompletionsAskForGroupsAndNames) {
  Configure(kGroups);
  ProcessResult r = Korvane({"__names"});
  EXPECT_EQ(r.exit_code, 0);
  // Five enabled projects and three groups in one sorted list. old is not offered, though its
  // group attic is.
  EXPECT_EQ(r.out, "api\nattic\nbackend\neveryone\nfrontend\nteam\nweb-blog\nweb-shop\n");
  EXPECT_EQ(r.err, "");

  // A name that -only needs escaped is offered escaped; one that would steer a terminal is not.
  WriteFile(tmp / "odd.ini", "[projects]\n`my repo` = /x\nx\x1b[2J = /y\nplain = /z\n");
  // Run by hand, because Korvane would add -config and the file has to come from KORVANE_CONFIG
  // here.
  ProcessOptions options;
  options.env = {{"HOME", tmp / "home"}, {"KORVANE_CONFIG", tmp / "odd.ini"}};
  r = korvane::testing::Run({KorvaneBinary(), "__names"}, options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "my\\ repo\nplain\n");

  // Without a configuration there is nothing to offer, and nothing is said.
  options.env = {{"HOME", tmp / "home"}};
  r = korvane::testing::Run({KorvaneBinary(), "__names"}, options);
  // The status alone reports the failure, as a message would land in the middle of the user's
  // command line.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace korvane::testing
