/*
 * Checks repository groups from the text of the configuration file through to selection and back
 * to disk. Most tests write INI text to a temporary file, load it into a Config, then hand that to
 * CheckGroups or SelectProjects, which resolve group members, patterns and disabled names. The
 * GroupsSection tests go the other way: they add projects through a manager and compare the whole
 * saved file, so spacing and blank lines count there. Expected lists are in name order, whatever
 * the order of the words or of the file.
 */
#include "config/groups.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/testutil.h"

namespace korvane::config {
namespace {

using korvane::testing::ReadFile;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;

// A failed load is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the empty Config then lets the calling test run on to its own checks. Warnings are
// collected but not examined.
Config Loaded(const std::string& text) {
  TempDir dir;
  WriteFile(dir / "repos.ini", text);
  std::ostringstream warnings;
  Expected<Config> config = LoadConfig(dir / "repos.ini", warnings);
  EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error().message);
  return config.ok() ? *config : Config{};
}

// Shared by several tests, so a change here moves many expectations. "everyone" nests "team" and
// mixes a tab with double blanks as separators, "attic" holds just the disabled "old", and "empty"
// has no members at all.
const char* kTeamFile =
    "[projects]\n"
    "api = /c/api\n"
    "backend = /c/backend\n"
    "frontend = /c/frontend\n"
    "web-shop = /c/web-shop\n"
    "web-blog = /c/web-blog\n"
    "tools = /c/tools\n"
    "[disabled_projects]\n"
    "old = /c/old\n"
    "[groups]\n"
    "team = api web-*\n"
    "everyone = team\tbackend  tools\n"
    "attic = old\n"
    "empty =\n";

// Loading keeps members as written: "web-*" stays a pattern and "team" inside "everyone" stays a
// name, because expansion waits until selection. "old" is counted in Disabled and not among the
// six Projects.
TEST(Groups, LoadedWithTheirMembersAndTheDisabledNames) {
  const Config config = Loaded(kTeamFile);
  const std::map<std::string, std::vector<std::string>> groups = {
      {"team", {"api", "web-*"}},
      {"everyone", {"team", "backend", "tools"}},
      {"attic", {"old"}},
      {"empty", {}}};
  EXPECT_EQ(config.Groups, groups);
  EXPECT_EQ(config.Disabled, std::set<std::string>{"old"});
  EXPECT_EQ(config.Projects.size(), 6u);
  EXPECT_TRUE(CheckGroups(config));
}

TEST(Groups, AFileWithoutThemReadsAsBefore) {
  const Config config = Loaded("[projects]\napi = /c/api\n");
  EXPECT_TRUE(config.Groups.empty());
  EXPECT_TRUE(config.Disabled.empty());
  EXPECT_TRUE(CheckGroups(config));
}

TEST(SelectProjects, UnionOfNamesPatternsAndGroupsInNameOrder) {
  const Config config = Loaded(kTeamFile);
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> chosen;
    std::vector<std::string> disabled;
  };
  // Patterns are tried on repository names, not on group names: "*o*" would otherwise match
  // "everyone" and bring in api and backend. Disabled matches are reported apart from the chosen
  // ones, so "old" alone succeeds with nothing chosen, as does the group "empty". Overlapping
  // words such as "team" and "api" choose a repository once.
  const Case cases[] = {
      {{"team"}, {"api", "web-blog", "web-shop"}, {}},
      {{"*d"}, {"backend", "frontend"}, {"old"}},
      {{"tools", "api"}, {"api", "tools"}, {}},
      {{"everyone"}, {"api", "backend", "tools", "web-blog", "web-shop"}, {}},
      {{"team", "api", "web-s?op"}, {"api", "web-blog", "web-shop"}, {}},
      {{"[bf]*"}, {"backend", "frontend"}, {}},
      {{"old"}, {}, {"old"}},
      {{"attic", "tools"}, {"tools"}, {"old"}},
      {{"*o*"}, {"frontend", "tools", "web-blog", "web-shop"}, {"old"}},
      {{"empty"}, {}, {}},
  };
  for (const Case& c : cases) {
    Expected<Selection> selection = SelectProjects(config, c.words);
    ASSERT_TRUE(selection) << c.words[0] << ": " << selection.error().message;
    std::vector<std::string> chosen;
    for (const auto& [name, path] : selection->projects) {
      chosen.push_back(name);
      EXPECT_EQ(path, config.Projects.at(name));
    }
    EXPECT_EQ(chosen, c.chosen) << c.words[0];
    EXPECT_EQ(selection->disabled, c.disabled) << c.words[0];
  }
}

TEST(SelectProjects, AWordThatMatchesNothingIsNamed) {
  const Config config = Loaded(kTeamFile);
  // The valid "api" beside each bad word shows that one unmatched word fails the whole selection.
  // "API" and "Team" fail because matching is case-sensitive.
  for (const std::string word : {"nosuch", "x*", "API", "Team"}) {
    Expected<Selection> selection = SelectProjects(config, {"api", word});
    ASSERT_FALSE(selection) << word;
    EXPECT_EQ(selection.error().message,
              "no configured repository or group matches \"" + word + "\"");
  }
  // A control character is escaped in the message, so the tab shows up as a backslash and a t.
  Expected<Selection> odd = SelectProjects(config, {"tab\there"});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "no configured repository or group matches \"tab\\there\"");
}

// A name does not hide a group, nor the reverse: "web" gives the repository web plus the group's
// member shop, and blog stays out.
TEST(SelectProjects, NameAndGroupOfTheSameWordAreBothChosen) {
  const Config config = Loaded(
      "[projects]\nweb = /c/web\nshop = /c/shop\nblog = /c/blog\n"
      "[groups]\nweb = shop\n");
  Expected<Selection> selection = SelectProjects(config, {"web"});
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->projects.size(), 2u);
  EXPECT_TRUE(selection->projects.count("web") && selection->projects.count("shop"));
}

// In a member list a backslash makes the next blank or star literal. Without it "my repo" would
// split into two words, and "a*b" would be a pattern that also takes in axb.
TEST(SelectProjects, EscapedNamesMatchThemselvesOnly) {
  const Config config = Loaded(
      "[projects]\n`my repo` = /c/a\nmy-repo = /c/b\n`a*b` = /c/c\naxb = /c/d\n"
      "[groups]\nodd = my\\ repo a\\*b\n");
  ASSERT_TRUE(CheckGroups(config));
  Expected<Selection> selection = SelectProjects(config, {"odd"});
  ASSERT_TRUE(selection);
  std::vector<std::string> chosen;
  for (const auto& [name, path] : selection->projects) chosen.push_back(name);
  EXPECT_EQ(chosen, (std::vector<std::string>{"a*b", "my repo"}));
}

// The path in a cycle message starts and ends at the repeated group, so "ok", which merely leads
// nowhere wrong, is absent from "loop -> x -> loop". A pattern that matches no repository is an
// error just like an unknown name.
TEST(CheckGroups, CyclesAndUnknownMembersAreNamed) {
  const std::string projects = "[projects]\napi = /c/api\n[disabled_projects]\nold = /c/old\n";
  const std::pair<std::string, std::string> cases[] = {
      {"a = b\nb = c api\nc = a\n", "group \"a\" includes itself: a -> b -> c -> a"},
      {"self = api self\n", "group \"self\" includes itself: self -> self"},
      {"ok = api\nloop = ok x\nx = loop\n", "group \"loop\" includes itself: loop -> x -> loop"},
      {"team = api nosuch\n",
       "group \"team\": no configured repository or group matches \"nosuch\""},
      {"team = api web-*\n", "group \"team\": no configured repository or group matches \"web-*\""},
  };
  for (const auto& [groups, message] : cases) {
    const Config config = Loaded(projects + "[groups]\n" + groups);
    Expected<void> checked = CheckGroups(config);
    ASSERT_FALSE(checked) << groups;
    EXPECT_EQ(checked.error().message, message);
  }
  // A disabled repository is a member like any other; a group may include another twice.
  EXPECT_TRUE(CheckGroups(Loaded(projects + "[groups]\nb = old\na = b b api\n")));
}

// These are the words a user could give: group names and enabled repositories in one sorted list.
// "old" is missing although the group "attic", which holds it, is listed.
TEST(SelectableNames, GroupsAndEnabledRepositories) {
  EXPECT_EQ(SelectableNames(Loaded(kTeamFile)),
            (std::vector<std::string>{"api", "attic", "backend", "empty", "everyone", "frontend",
                                      "team", "tools", "web-blog", "web-shop"}));
}

// The groups are written by hand; saving the file for something else leaves their section as
// it was, blank lines, alignment and comments included.
TEST(GroupsSection, SavingKeepsItByteForByte) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  const std::string groups =
      "# who works on what\n"
      "[groups]\n"
      "team     = api web   # the web people\n"
      "\n"
      ";all of it\n"
      "everyone = team  tools\n";
  WriteFile(path, "[projects]\napi   = /c/api\n\n\n" + groups + "\n\n[settings]\nx=1\n");
  // No group is passed, so the groups text must survive untouched while the rest is laid out anew:
  // the padding after api goes, runs of blank lines shrink to one, and x=1 becomes x = 1.
  ASSERT_TRUE(NewManager(path).AddProjects({{"web", "/c/web"}}, ""));
  EXPECT_EQ(ReadFile(path),
            "[projects]\napi = /c/api\nweb = /c/web\n\n" + groups + "\n[settings]\nx = 1\n");

  // The last section of a file without a final line break.
  WriteFile(path, "[projects]\napi = /c/api\n[groups]\nteam =  api");
  // The missing line break is supplied, yet the two blanks before the member stay.
  ASSERT_TRUE(NewManager(path).AddProjects({{"web", "/c/web"}}, ""));
  EXPECT_EQ(ReadFile(path), "[projects]\napi = /c/api\nweb = /c/web\n\n[groups]\nteam =  api\n");
}

TEST(GroupsSection, AChangedOrRepeatedSectionIsLaidOutAnew) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  WriteFile(path, "[projects]\napi = /c/api\n[groups]\nteam     = api\nx = api\n");
  // The group already has api, so of the two names only web is appended, after the existing
  // member. Changing the section gives up its old alignment: x is now padded to the width of
  // "team".
  ASSERT_TRUE(NewManager(path).AddProjects({{"web", "/c/web"}}, "", {"team", {"web", "api"}}));
  EXPECT_EQ(ReadFile(path),
            "[projects]\napi = /c/api\nweb = /c/web\n\n[groups]\nteam = api web\nx    = api\n");

  // Two sections of the same name cannot be kept as written, even when the call changes no group:
  // they merge at the place of the first, and the double blanks go.
  WriteFile(path, "[groups]\na  = x\n[projects]\napi = /c/api\n[groups]\nb  = y\n");
  ASSERT_TRUE(NewManager(path).AddProjects({{"web", "/c/web"}}, ""));
  EXPECT_EQ(ReadFile(path), "[groups]\na = x\nb = y\n\n[projects]\napi = /c/api\nweb = /c/web\n");
}

TEST(GroupsSection, AddingToAGroupCreatesItAndEscapesNames) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  WriteFile(path, "[projects]\napi = /c/api\n");
  // "api" is given twice but stored once. "my repo" is added as a project and as a member in the
  // same call, and its blank must be escaped in the group or it would read back as two members.
  ASSERT_TRUE(NewManager(path).AddProjects({{"my repo", "/c/my repo"}}, "",
                                           {"team", {"api", "my repo", "api"}}));
  EXPECT_EQ(ReadFile(path),
            "[projects]\napi     = /c/api\nmy repo = /c/my repo\n\n[groups]\nteam = api my\\ "
            "repo\n");
  // Reading the saved text back shows that the escaping survives a round trip: both repositories
  // are found again.
  const Config config = Loaded(ReadFile(path));
  ASSERT_TRUE(CheckGroups(config));
  Expected<Selection> selection = SelectProjects(config, {"team"});
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->projects.size(), 2u);
}

TEST(Known, PathsNameTheirProjectsAndGroupsAreListed) {
  TempDir dir;
  const std::string path = dir / "repos.ini";
  WriteFile(path,
            "[projects]\napi = /c/api/\n[disabled_projects]\nold = /c/old\ntwin = /c/api\n"
            "[groups]\nteam = api old\n");
  Expected<KnownProjects> known = NewManager(path).Known();
  ASSERT_TRUE(known);
  // The trailing slash of "/c/api/" is dropped in the lookup key. The disabled "twin" has that
  // same path, but the path keeps the enabled name "api"; "old" shows that disabled projects are
  // included too.
  const std::map<std::string, std::string> names = {{"/c/api", "api"}, {"/c/old", "old"}};
  EXPECT_EQ(known->name_of_path, names);
  EXPECT_EQ(known->groups.at("team"), (std::vector<std::string>{"api", "old"}));
}

}  // namespace
}  // namespace korvane::config
