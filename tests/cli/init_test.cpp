/*
 * Runs the korvane program as a child process and checks what its init command prints, returns and
 * writes. A test lays out Git repositories below a home and a working directory of its own, starts
 * the program through the fixture, and compares the exit code, both output streams and the config
 * file left on disk. Expected paths are built from those directories, since their names are not
 * fixed. The last test calls saveFound directly, with an environment held in memory.
 */
#include "cli/init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <sstream>

#include "support/testutil.h"
#include "util/env_internal.h"

namespace korvane::cli {
namespace {

using korvane::testing::Git;
using korvane::testing::KorvaneBinary;
using korvane::testing::MakeDirs;
using korvane::testing::ProcessOptions;
using korvane::testing::ProcessResult;
using korvane::testing::ReadFile;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// The exact text expected on standard error, both for a help request and after a flag error. The
// -config entry shows no default because its default is empty unless -config is also given before
// the command word.
const char kUsage[] =
    "Usage: korvane init [flags] [DIR ...]\n"
    "\n"
    "Finds Git repositories below each DIR (default: current directory)\n"
    "and adds them to your config. Run it again to add more folders.\n"
    "\n"
    "Flags:\n"
    "  -config string\n"
    "    \tConfig file to create or extend\n"
    "  -depth int\n"
    "    \tHow many directory levels to search (default 4)\n"
    "  -dry-run\n"
    "    \tOnly list what would be added; write nothing\n"
    "  -group string\n"
    "    \tAlso add what is found to this group of [groups]\n";

// Closes the output of a run that creates a new config. The escaped bytes are a dash in UTF-8.
const char kNext[] =
    "Next: run `korvane` \xe2\x80\x94 or `korvane --compact` to see only what needs attention.\n";

// Splits standard error into what precedes the final logger line and that line's message,
// checking the "YYYY/MM/DD hh:mm:ss " prefix on the way.
std::pair<std::string, std::string> splitLoggerLine(const std::string& err) {
  // The marker takes the place of the message, so a comparison with the expected message fails and
  // shows what was wrong, while the full text comes back as the first part.
  if (err.empty() || err.back() != '\n') return {err, "<no logger line>"};
  // The search starts just before the final newline and so finds the end of the previous line. For
  // "a\nb\n", of size 4, it starts at index 2 and finds index 1, so the last line starts at 2 and
  // is "b". With no earlier newline the line starts at 0.
  size_t start = err.rfind('\n', err.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = err.substr(start, err.size() - 1 - start);
  // "dddd/dd/dd dd:dd:dd " with digits wherever the pattern has a d.
  const std::string pattern = "dddd/dd/dd dd:dd:dd ";
  // The length is checked first so that the loop cannot index past the end of a short line.
  bool matches = line.size() >= pattern.size();
  for (size_t i = 0; matches && i < pattern.size(); ++i) {
    // The cast matters because std::isdigit is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    matches = pattern[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == pattern[i];
  }
  if (!matches) return {err, "<bad logger line: " + line + ">"};
  // 20 is the length of the pattern, 11 characters for the date with its space and 9 for the time
  // with its space. It has to change along with the pattern.
  return {err.substr(0, start), line.substr(20)};
}

// GoogleTest constructs a new fixture for every test, so no repository or config file carries over
// from one test to another. Within a test, successive runs share the same directories, which the
// tests of repeated runs rely on.
class InitTest : public ::testing::Test {
 protected:
  InitTest() : git_(home_.path()) {}

  std::string home(const std::string& rel = "") const {
    return rel.empty() ? home_.path() : home_ / rel;
  }
  std::string work(const std::string& rel = "") const {
    return rel.empty() ? work_.path() : work_ / rel;
  }
  std::string defaultConfig() const { return home(".korvane/repos.ini"); }

  void repo(const std::string& dir) {
    MakeDirs(dir);
    git_(dir, {"init", "-q"});
  }

  // Runs the program with the working directory as its current one, so relative arguments such as
  // "app" and the config/repos.ini fallback resolve below work(). HOME defaults to the test's home
  // directory. Passing an empty HOME means that the variable is left out altogether, not set to an
  // empty string.
  ProcessResult korvane(const std::vector<std::string>& args,
                        std::map<std::string, std::string> env = {}) const {
    if (!env.count("HOME")) env["HOME"] = home();
    if (env["HOME"].empty()) env.erase("HOME");
    std::vector<std::string> argv = {KorvaneBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = work();
    options.env = env;
    return korvane::testing::Run(argv, options);
  }

  // Members are initialized in the order of their declaration, and git_ is built from the path of
  // home_, so home_ must stay above it.
  TempDir home_;
  TempDir work_;
  Git git_;
};

TEST_F(InitTest, SavesNewRepositoriesToTheDefaultPath) {
  repo(home("code/api"));
  repo(home("code/web-shop"));
  ProcessResult r = korvane({"init", home("code")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Paths below the home directory are shortened to ~ in the output, while the file compared
  // further down holds them in full.
  EXPECT_EQ(r.out, "Searching " + home("code") +
                       " (depth 4) ...\n"
                       "\n"
                       "Found 2 repositories, 2 new.\n"
                       "  + api       ~/code/api\n"
                       "  + web-shop  ~/code/web-shop\n"
                       "\n"
                       "Saved to ~/.korvane/repos.ini\n" +
                       kNext);
  EXPECT_EQ(ReadFile(defaultConfig()),
            korvane::testing::NewConfigText("api      = " + home("code/api") + "\n" +
                                                "web-shop = " + home("code/web-shop") + "\n",
                                            home()));
}

TEST_F(InitTest, SecondRunAddsNothingAndLeavesTheFileAlone) {
  repo(home("code/api"));
  repo(home("code/web-shop"));
  ASSERT_EQ(korvane({"init", home("code")}).exit_code, 0);
  const std::string before = ReadFile(defaultConfig());
  // Equal content alone would not prove that the file was left alone. Replacing it with a new file
  // would change the inode, and rewriting it in place would change the modification time, so both
  // are compared.
  struct stat st_before;
  ASSERT_EQ(stat(defaultConfig().c_str(), &st_before), 0);

  ProcessResult r = korvane({"init", home("code")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Searching " + home("code") +
                       " (depth 4) ...\n"
                       "\n"
                       "Found 2 repositories, 0 new.\n"
                       "Everything is already in ~/.korvane/repos.ini.\n");
  EXPECT_EQ(ReadFile(defaultConfig()), before);
  struct stat st_after;
  ASSERT_EQ(stat(defaultConfig().c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
}

// The lock that guards a save exists only while the save runs, as git's .lock files do: a
// project's config/repos.ini leaves nothing else in its folder to commit by mistake.
TEST_F(InitTest, NoLockFileStaysBehind) {
  repo(home("code/api"));
  repo(home("more/web"));
  const std::string cfg = work("config/repos.ini");
  // Lists everything in the config folder, hidden names included, so a leftover under any name
  // makes the comparison fail.
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work("config"))) {
      names.push_back(e.path().filename().string());
    }
    return names;
  };
  ASSERT_EQ(korvane({"init", "-config", cfg, home("code")}).exit_code, 0);
  EXPECT_EQ(listing(), std::vector<std::string>{"repos.ini"});
  // A run that adds to the file, one that finds nothing new, and one that only lists.
  ASSERT_EQ(korvane({"init", "-config", cfg, home("more")}).exit_code, 0);
  ASSERT_EQ(korvane({"init", "-config", cfg, home("code")}).exit_code, 0);
  ASSERT_EQ(korvane({"init", "-config", cfg, "-dry-run", home()}).exit_code, 0);
  EXPECT_EQ(listing(), std::vector<std::string>{"repos.ini"});
  // Shows that the second run really saved something, so the listing above also covers a save that
  // extends an existing file.
  EXPECT_THAT(ReadFile(cfg), HasSubstr(home("more/web")));
}

TEST_F(InitTest, RepositoryFoundTwiceIsCountedTwiceAndAddedOnce) {
  repo(home("code/api"));
  repo(home("code/web-shop"));
  // Both arguments name the same folder, spelled differently. Each search counts its two
  // repositories, which makes 4 found, but the paths are compared in a normalized form, so only 2
  // are new.
  ProcessResult r = korvane({"init", home("code"), home("code/../code/")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("\nFound 4 repositories, 2 new.\n"));
  EXPECT_EQ(ReadFile(defaultConfig()),
            korvane::testing::NewConfigText("api      = " + home("code/api") + "\n" +
                                                "web-shop = " + home("code/web-shop") + "\n",
                                            home()));
}

TEST_F(InitTest, DryRunListsAlignedNamesAndWritesNothing) {
  repo(home("api"));       // directly inside the home directory
  repo(work("web-shop"));  // outside it
  ProcessResult r = korvane({"init", "-dry-run", home(), work()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Names are padded to the longest one, here the 8 characters of web-shop, and a path outside the
  // home directory is printed in full.
  EXPECT_EQ(r.out, "Searching " + home() +
                       " (depth 4) ...\n"
                       "Searching " +
                       work() +
                       " (depth 4) ...\n"
                       "\n"
                       "Found 2 repositories, 2 new.\n"
                       "  + api       ~/api\n"
                       "  + web-shop  " +
                       work("web-shop") +
                       "\n"
                       "\n"
                       "Dry run: nothing written to ~/.korvane/repos.ini.\n");
  // Not even the folder for the config may be created.
  EXPECT_FALSE(fs::exists(home(".korvane")));
}

TEST_F(InitTest, NothingFoundCreatesNoFile) {
  MakeDirs(work("empty/dir"));
  // Without a DIR the search starts at the current directory, which is printed as "." and not as a
  // full path.
  ProcessResult r = korvane({"init"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Searching . (depth 4) ...\n"
            "\n"
            "No Git repositories found. Try a parent folder or a larger --depth.\n");
  EXPECT_FALSE(fs::exists(home(".korvane")));
}

TEST_F(InitTest, DepthFlag) {
  // The repository lies three levels below the working directory, so a depth of 2 misses it and a
  // depth of 3 finds it.
  repo(work("a/b/deep"));
  ProcessResult shallow = korvane({"init", "-dry-run", "-depth", "2"});
  EXPECT_EQ(shallow.out,
            "Searching . (depth 2) ...\n"
            "\n"
            "No Git repositories found. Try a parent folder or a larger --depth.\n");
  // The hexadecimal value is accepted and printed back in decimal. Although the search starts at
  // ".", the repository is listed with its absolute path.
  ProcessResult enough = korvane({"init", "-dry-run", "--depth=0x3"});
  EXPECT_THAT(enough.out, StartsWith("Searching . (depth 3) ...\n\nFound 1 repositories, 1 new.\n"
                                     "  + deep  " +
                                     work("a/b/deep") + "\n"));
}

TEST_F(InitTest, DirectoryGivenAsLinkIsSearched) {
  repo(work("real/app"));
  fs::create_directory_symlink(work("real"), work("link"));
  // The link is followed, but the listed path keeps the link's name and is not resolved to
  // real/app.
  ProcessResult r = korvane({"init", "-dry-run", "link"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out,
              HasSubstr("\nFound 1 repositories, 1 new.\n  + app  " + work("link/app") + "\n"));
}

TEST_F(InitTest, KnownPathsAndNamesAreNotReused) {
  // config/repos.ini below the working directory is the file a status run would read.
  WriteFile(work("config/repos.ini"),
            "[projects]\n"
            "app = " +
                home("code//app/") +
                "\n"
                "[disabled_projects]\n"
                "tool = " +
                home("code/tool") + "\n");
  repo(home("code/app"));
  repo(home("code/tool"));
  repo(home("other/app"));
  repo(home("other/tool"));
  ProcessResult r = korvane({"init", home("code"), home("other")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Four repositories are found and two are already known. The names app and tool are taken, the
  // second by a disabled project, so the other two get the suffix -2.
  EXPECT_THAT(r.out, HasSubstr("\nFound 4 repositories, 2 new.\n"
                               "  + app-2   ~/other/app\n"
                               "  + tool-2  ~/other/tool\n"
                               "\n"
                               "Saved to config/repos.ini\n"));
  // Saving aligns the [projects] entries again for the longer names and puts a blank line before
  // the next section, but keeps the user's own spelling of the known path.
  EXPECT_EQ(ReadFile(work("config/repos.ini")),
            "[projects]\n"
            "app    = " +
                home("code//app/") +
                "\n"
                "app-2  = " +
                home("other/app") +
                "\n"
                "tool-2 = " +
                home("other/tool") +
                "\n"
                "\n"
                "[disabled_projects]\n"
                "tool = " +
                home("code/tool") + "\n");
  // An existing config/repos.ini is used in place of the default below the home directory.
  EXPECT_FALSE(fs::exists(home(".korvane")));
}

TEST_F(InitTest, ConfigFlagBeforeOrAfterTheCommandWord) {
  repo(work("app"));
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string written;
  };
  // A -config after the command word wins over one before it, which in turn wins over
  // KORVANE_CONFIG. Every case writes to a file name of its own, so a file from an earlier case
  // cannot make a later one pass.
  const Case cases[] = {
      {{"-config", "before.ini", "init", "app"}, {}, "before.ini"},
      {{"init", "-config", "after.ini", "app"}, {}, "after.ini"},
      {{"--config=main.ini", "init", "--config", "own.ini", "app"}, {}, "own.ini"},
      {{"init", "app"}, {{"KORVANE_CONFIG", "env.ini"}}, "env.ini"},
      {{"-config", "flag.ini", "init", "app"}, {{"KORVANE_CONFIG", "env2.ini"}}, "flag.ini"},
  };
  for (const auto& c : cases) {
    ProcessResult r = korvane(c.args, c.env);
    EXPECT_EQ(r.exit_code, 0) << c.written << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nSaved to " + c.written + "\n")) << c.written;
    EXPECT_THAT(ReadFile(work(c.written)), HasSubstr("[projects]\napp = " + work("app") + "\n"))
        << c.written;
  }
  // The files named by the overridden settings must not appear, nor may the default one.
  EXPECT_FALSE(fs::exists(work("main.ini")));
  EXPECT_FALSE(fs::exists(work("env2.ini")));
  EXPECT_FALSE(fs::exists(home(".korvane")));
}

TEST_F(InitTest, HelpShowsUsageWithDefaults) {
  for (const char* help : {"-h", "--help", "-help", "--h"}) {
    ProcessResult r = korvane({"init", help});
    EXPECT_EQ(r.exit_code, 0) << help;
    EXPECT_EQ(r.out, "") << help;
    EXPECT_EQ(r.err, kUsage) << help;
  }
  // A -config given before the command word becomes the default of init's own flag, so the help
  // text shows it.
  ProcessResult r = korvane({"-config", "a.ini", "init", "-h"});
  EXPECT_EQ(r.exit_code, 0);
  std::string want = kUsage;
  const std::string plain = "Config file to create or extend\n";
  // The text searched for must occur in kUsage: otherwise find returns npos and replace throws
  // std::out_of_range.
  want.replace(want.find(plain), plain.size(),
               "Config file to create or extend (default \"a.ini\")\n");
  EXPECT_EQ(r.err, want);
  EXPECT_FALSE(fs::exists(work("a.ini")));
}

TEST_F(InitTest, FlagErrorsEndWithTheLoggerLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The main command and init have separate flags. -version is unknown after the command word but
  // accepted before it, where it does not keep init from parsing its own arguments and failing on
  // -depth.
  const Case cases[] = {
      {{"init", "-version"}, "flag provided but not defined: -version"},
      {{"-version", "init", "-depth", "x"}, "invalid value \"x\" for flag -depth: parse error"},
      {{"init", "-depth"}, "flag needs an argument: -depth"},
      {{"init", "-dry-run=maybe"}, "invalid boolean value \"maybe\" for -dry-run: parse error"},
  };
  for (const auto& c : cases) {
    ProcessResult r = korvane(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    auto [before, logged] = splitLoggerLine(r.err);
    // Standard error holds the message, then the usage text, then a logger line that repeats the
    // message with the command's name in front.
    EXPECT_EQ(before, c.message + "\n" + kUsage);
    EXPECT_EQ(logged, "init: " + c.message);
  }
}

TEST_F(InitTest, UnreadableConfigStopsBeforeSearching) {
  const std::string bad = "[projects]\nno delimiter here\n";
  WriteFile(work("bad.ini"), bad);
  repo(work("app"));
  ProcessResult r = korvane({"init", "-config", "bad.ini", "app"});
  EXPECT_EQ(r.exit_code, 1);
  // A repository is there to be found, so the missing "Searching" line shows that the config is
  // loaded before any search begins.
  EXPECT_EQ(r.out, "");
  auto [before, logged] = splitLoggerLine(r.err);
  EXPECT_EQ(before, "");
  EXPECT_THAT(logged, StartsWith("init: load bad.ini: "));
  EXPECT_EQ(ReadFile(work("bad.ini")), bad);
}

TEST_F(InitTest, SearchErrorsDropEverythingFound) {
  repo(home("code/api"));
  WriteFile(work("file"), "x");
  struct Case {
    std::string dir;
    std::string message_prefix;
  };
  // Only the start of each message is compared, which leaves the reason that follows "open
  // missing: " open.
  const Case cases[] = {
      {"missing", "init: open missing: "},
      {"file", "init: file is not a directory"},
  };
  for (const auto& c : cases) {
    // The good directory comes first, so its repository has been found by the time the second
    // search fails. The output must still end after the two "Searching" lines, and nothing may be
    // saved.
    ProcessResult r = korvane({"init", home("code"), c.dir});
    EXPECT_EQ(r.exit_code, 1) << c.dir;
    EXPECT_EQ(r.out, "Searching " + home("code") +
                         " (depth 4) ...\n"
                         "Searching " +
                         c.dir + " (depth 4) ...\n");
    auto [before, logged] = splitLoggerLine(r.err);
    EXPECT_EQ(before, "");
    EXPECT_THAT(logged, StartsWith(c.message_prefix));
  }
  EXPECT_FALSE(fs::exists(home(".korvane")));
}

TEST_F(InitTest, SaveErrorKeepsTheListing) {
  // Nobody, root included, can make a directory inside /proc.
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "no /proc to fail a save in";
  // The process id makes a clash with an existing entry unlikely. The parent folder is missing and
  // cannot be created, so the save fails at that step.
  const std::string target = "/proc/korvane-" + std::to_string(getpid()) + "/repos.ini";
  repo(home("code/api"));
  ProcessResult r = korvane({"init", "-config", target, home("code")});
  EXPECT_EQ(r.exit_code, 1);
  // The listing is printed before the save is tried, so it survives the failure. No "Saved to"
  // line follows.
  EXPECT_EQ(r.out, "Searching " + home("code") +
                       " (depth 4) ...\n"
                       "\n"
                       "Found 1 repositories, 1 new.\n"
                       "  + api  ~/code/api\n");
  auto [before, logged] = splitLoggerLine(r.err);
  EXPECT_EQ(before, "");
  EXPECT_THAT(logged, StartsWith("init: create config directory: "));
}

TEST_F(InitTest, WithoutHomeDirectory) {
  repo(work("api"));
  // With no home directory the config goes to config/repos.ini below the working directory, and no
  // path is shortened to ~.
  ProcessResult r = korvane({"init", work()}, {{"HOME", ""}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Searching " + work() +
                       " (depth 4) ...\n"
                       "\n"
                       "Found 1 repositories, 1 new.\n"
                       "  + api  " +
                       work("api") +
                       "\n"
                       "\n"
                       "Saved to config/repos.ini\n" +
                       kNext);
  EXPECT_EQ(ReadFile(work("config/repos.ini")),
            korvane::testing::NewConfigText("api = " + work("api") + "\n", ""));
}

// The groups are the user's writing: init adds repositories around them without touching the
// section, and -group adds what it finds, known repositories included, to one group.
TEST_F(InitTest, GroupsSurviveAndGroupCollectsWhatIsFound) {
  repo(home("code/api"));
  repo(home("code/web"));
  // The uneven spacing, the comments and the blank line would not survive a reformatting of the
  // section, so the exact comparison after the first run proves that it was copied as it stood.
  const std::string groups =
      "# who works on what\n"
      "[groups]\n"
      "backend  = api   # the server\n"
      "\n"
      "all      = backend web\n";
  WriteFile(home("repos.ini"), "[projects]\napi = " + home("code/api") + "\n\n" + groups);
  ProcessResult r = korvane({"-config", home("repos.ini"), "init", home("code")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(home("repos.ini")), "[projects]\napi = " + home("code/api") +
                                             "\nweb = " + home("code/web") + "\n\n" + groups);

  repo(home("code/tools"));
  r = korvane({"-config", home("repos.ini"), "init", "-group", "team", home("code")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  + tools  ~/code/tools\nGroup team gets api, tools, web.\n"));
  // Changing a group does rewrite the section: the comment behind the backend entry moves to a
  // line above it and the columns are aligned again. The other groups keep their members.
  EXPECT_THAT(ReadFile(home("repos.ini")),
              HasSubstr("# who works on what\n[groups]\n# the server\nbackend = api\n"
                        "all     = backend web\nteam    = api tools web\n"));

  // Nothing left to add: the file stays as it is.
  const std::string before = ReadFile(home("repos.ini"));
  // The group is unchanged only because all three repositories are members by now. A run with no
  // new repositories can still have to save, as the next one does.
  r = korvane({"-config", home("repos.ini"), "init", "-group", "team", home("code")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, HasSubstr("Found 3 repositories, 0 new.\nEverything is already in "));
  EXPECT_EQ(ReadFile(home("repos.ini")), before);

  // Known repositories join another group without anything new.
  r = korvane({"-config", home("repos.ini"), "init", "-group", "web.2", home("code/web")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Found 1 repositories, 0 new.\nGroup web.2 gets web.\n\nSaved"));
  EXPECT_THAT(ReadFile(home("repos.ini")), HasSubstr("\nweb.2   = web\n"));

  // Reads the result back through the main command: choosing the group must bring up all three of
  // its members.
  r = korvane({"-config", home("repos.ini"), "-json", "-only", "team"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* name : {"api", "tools", "web"}) {
    EXPECT_THAT(r.out, HasSubstr(std::string("\"name\": \"") + name + "\"")) << name;
  }
}

TEST_F(InitTest, GroupNamesAreWordsOfAFewCharacters) {
  repo(home("code/api"));
  // An empty name given explicitly is an error, unlike leaving out -group. The others hold a
  // character outside the permitted set, such as a space, '*' or '#'.
  for (const std::string name : {"", "a b", "web-*", "x,y", "a#b", "[g]"}) {
    ProcessResult r = korvane({"-config", home("repos.ini"), "init", "-group", name, home("code")});
    EXPECT_EQ(r.exit_code, 1) << name;
    // The name is checked before the search starts, so not even a "Searching" line appears.
    EXPECT_EQ(r.out, "") << name;
    const std::string reason = name.empty()
                                   ? "a group needs a name"
                                   : "a group name may hold only letters, digits, '-', '_' and '.'";
    EXPECT_EQ(splitLoggerLine(r.err).second, "init: -group \"" + name + "\": " + reason);
  }
  EXPECT_FALSE(fs::exists(home("repos.ini")));
}

TEST(SaveFound, WidthCountsBytesAndPaddingCountsCharacters) {
  util::MapEnv env;
  env.Set("HOME", "/h");
  std::ostringstream out;
  // The accented letter takes two bytes, so the first name has 5 bytes but 4 characters.
  const std::vector<discover::Repo> repos = {{"caf\xc3\xa9", "/h/x/caf\xc3\xa9"},
                                             {"ab", "/elsewhere/ab"}};
  // The number found is passed separately from the new repositories, which is why the output can
  // say 3 found and 2 new. The true asks for a dry run, so nothing is written below /h.
  Expected<void> st = saveFound(out, "/h/cfg/repos.ini", repos, 3, true, env);
  EXPECT_TRUE(st.ok());
  // The column is 5 wide, the longest name in bytes, but the padding counts characters. The
  // accented name gets 5 - 4 = 1 space and "ab" gets 5 - 2 = 3, each followed by the two spaces
  // between the columns, which makes 3 and 5.
  EXPECT_EQ(out.str(),
            "\nFound 3 repositories, 2 new.\n"
            "  + caf\xc3\xa9   ~/x/caf\xc3\xa9\n"
            "  + ab     /elsewhere/ab\n"
            "\n"
            "Dry run: nothing written to ~/cfg/repos.ini.\n");
}

}  // namespace
}  // namespace korvane::cli
