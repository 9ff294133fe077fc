// End-to-end tests of the entry point: the built binary, run with a chosen environment.
#include <gtest/gtest.h>

#include <cctype>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

// Runs the built binary with chosen arguments, environment and working directory, and compares its
// exit status and output with exact text. Each test has its own temporary directory with a home
// inside, so the lookup of config files does not depend on the home of whoever runs the tests.
// Flag errors of the main command exit with 2 and repeat the usage text, while an unknown command
// word, a failed init or an unusable config exits with 1. Lines from the logger start with the
// current time, so for that part only the shape is checked.
const char* kMainUsage =
    "Korvane  - Monitor the heartbeat of your local Git repositories\n"
    "\n"
    "Usage:\n"
    "  korvane [flags]              show the status of all configured repositories\n"
    "  korvane init [flags] [DIR]   find repositories below DIR and add them to the config\n"
    "\n"
    "Flags:\n"
    "  -all\n"
    "    \tShow details for all local branches\n"
    "  -compact\n"
    "    \tOnly show repos needing action\n"
    "  -config string\n"
    "    \tPath to the configuration file (repos.ini)\n"
    "  -exit-code\n"
    "    \tExit with status 3 when a repository needs action or failed\n"
    "  -fetch\n"
    "    \tRun git fetch in each repository with a remote before scanning\n"
    "  -html\n"
    "    \tOutput results in HTML format (suitable for email)\n"
    "  -jobs int\n"
    "    \tRepositories to scan in parallel (default: one per CPU)\n"
    "  -json\n"
    "    \tOutput results in JSON format\n"
    "  -mail\n"
    "    \tOutput a complete e-mail message (text and HTML) to KORVANE_MAIL_TO, for sendmail -t\n"
    "  -metrics\n"
    "    \tOutput Prometheus metrics (text format, for node_exporter's textfile collector)\n"
    "  -no-color\n"
    "    \tDisable color output\n"
    "  -only list\n"
    "    \tScan only these repositories: comma-separated names, patterns (api-*) or groups\n"
    "  -output string\n"
    "    \tWrite the report to this file, replacing it atomically\n"
    "  -progress\n"
    "    \tShow scanning progress (TUI mode only)\n"
    "  -quiet\n"
    "    \tPrint nothing when no repository needs action\n"
    "  -v\tShow details for all local branches\n"
    "  -version\n"
    "    \tPrint version information\n"
    "\n"
    "Config Lookup Order:\n"
    "  1. --config flag\n"
    "  2. KORVANE_CONFIG environment variable\n"
    "  3. config/repos.ini (current directory)\n"
    "  4. ~/.korvane/repos.ini (user home)\n";

// The binary run in `cwd` with HOME set to `home` (or no HOME at all when empty) and `extra` set.
class Korvane {
 public:
  // The home directory exists from the start but has no .korvane directory, so a plain run finds
  // no config until a test writes one.
  Korvane() { MakeDirs(home()); }
  std::string home() const { return tmp_ / "home"; }
  std::string dir() const { return tmp_.path(); }

  // Each call starts a new process; what carries over from one call to the next is the files below
  // the temporary directory and the value of cwd.
  ProcessResult operator()(const std::vector<std::string>& args,
                           std::map<std::string, std::string> extra = {}, bool with_home = true) {
    std::vector<std::string> argv = {KorvaneBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions opts;
    opts.cwd = cwd.empty() ? tmp_.path() : cwd;
    opts.env = {{"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};
    // Without a home the variable is left out of the map instead of being set to an empty string,
    // since programs can tell the two apart.
    if (with_home) opts.env["HOME"] = home();
    // Applied last, so a test can override the defaults above. An empty value still sets the
    // variable, which the tests of an empty KORVANE_CONFIG rely on.
    for (auto& [k, v] : extra) opts.env[k] = v;
    return Run(argv, opts);
  }

  // Decides which config/repos.ini a run sees. Empty stands for the temporary directory.
  std::string cwd;

 private:
  TempDir tmp_;
};

// "YYYY/MM/DD hh:mm:ss " followed by the message and a newline.
void ExpectLogLine(const std::string& err, const std::string& message) {
  // Each d stands for one digit and the other characters for themselves, so "2024/01/02 03:04:05 "
  // fits.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  // Keeps err[i] in range in the loop below. A failed ASSERT leaves only this helper; the calling
  // test goes on.
  ASSERT_GE(err.size(), shape.size()) << err;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      // The cast is needed because isdigit is undefined for negative values, and a byte of a
      // non-ASCII character can be negative as a plain char.
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(err[i]))) << err;
    } else {
      ASSERT_EQ(err[i], shape[i]) << err;
    }
  }
  // Compares everything up to the end, so an additional line after the message fails too.
  EXPECT_EQ(err.substr(shape.size()), message + "\n");
}

TEST(Main, HelpRequestsPrintTheUsage) {
  Korvane k;
  // One dash and two dashes are equivalent, and requested help goes to standard error with status
  // 0.
  for (std::string h : {"-h", "-help", "--help", "--h"}) {
    ProcessResult r = k({h});
    EXPECT_EQ(r.exit_code, 0) << h;
    EXPECT_EQ(r.out, "") << h;
    EXPECT_EQ(r.err, kMainUsage) << h;
  }
}

TEST(Main, FlagErrorsPrintMessageAndUsageWithStatus2) {
  Korvane k;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-jobs"}, "flag needs an argument: -jobs"},
      {{"-jobs", "x"}, "invalid value \"x\" for flag -jobs: parse error"},
      {{"-jobs", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -jobs: value out of range"},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
  };
  for (const auto& [args, message] : cases) {
    ProcessResult r = k(args);
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message + "\n" + kMainUsage);
  }
}

TEST(Main, CommandWord) {
  Korvane k;
  // The word reported is the first argument left over after the flags. A boolean flag takes a
  // value only after "=", so "-json false" leaves "false". A lone "-" counts as a word, "INIT"
  // shows that case matters, and a tab is printed as a backslash and a t.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-json", "false"}, "false"}, {{"-"}, "-"},        {{"help"}, "help"}, {{"INIT"}, "INIT"},
      {{"-version", "foo"}, "foo"},  {{"a\tb"}, "a\\tb"},
  };
  for (const auto& [args, word] : cases) {
    ProcessResult r = k(args);
    EXPECT_EQ(r.exit_code, 1) << word;
    EXPECT_EQ(r.out, "");
    ExpectLogLine(r.err, "unknown command \"" + word + "\" \u2014 see korvane --help");
  }
}

TEST(Main, VersionNeedsNoConfiguration) {
  Korvane k;
  // No config exists here, so a run that looked for one first would print the welcome text and
  // exit with 1.
  for (auto args :
       std::vector<std::vector<std::string>>{{"-version"}, {"--version"}, {"-version=true"}}) {
    ProcessResult r = k(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Korvane version 1.3.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Main, InitFlagErrorGoesThroughTheLogger) {
  Korvane k;
  // -version is a flag of the main command, but after the word init it is checked against the
  // flags of init, which lacks it.
  ProcessResult r = k({"init", "-version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  const std::string first =
      "flag provided but not defined: -version\nUsage: korvane init [flags] [DIR ...]\n";
  // Only the start of the usage text is compared. The assertion also guarantees that the text is
  // long enough for the size() - 2 below.
  ASSERT_EQ(r.err.substr(0, first.size()), first);
  // Starting at size() - 2 skips the final newline and finds the one before the last line. For
  // "ab\ncd\n" the search starts at 4 and finds 2, and the text from 3 on is "cd\n".
  const size_t last_line = r.err.rfind('\n', r.err.size() - 2);
  ExpectLogLine(r.err.substr(last_line + 1), "init: flag provided but not defined: -version");
}

const char* kWelcome =
    "Welcome to Korvane!\n"
    "\n"
    "Korvane shows which of your local Git repositories need attention:\n"
    "uncommitted changes, unpushed commits, stashes and stale branches.\n"
    "It needs to know which repositories to watch \u2014 there is no config yet.\n"
    "\n"
    "Quickest start: let korvane find your repositories.\n"
    "\n"
    "  korvane init ~/code        search ~/code and save what it finds\n"
    "  korvane                    show the status\n"
    "\n"
    "Or write the config by hand: {PATH}\n"
    "\n"
    "  [projects]\n"
    "  myapp = /path/to/myapp\n"
    "\n"
    "Config lookup order: --config, $KORVANE_CONFIG, ./config/repos.ini, ~/.korvane/repos.ini\n";

// The 6 is the length of "{PATH}". The mark has to stay in the text above, because replace throws
// when given the npos of a failed find.
std::string Welcome(const std::string& path) {
  std::string w = kWelcome;
  return w.replace(w.find("{PATH}"), 6, path);
}

TEST(Onboarding, NoConfigurationAnywhere) {
  Korvane k;
  ProcessResult r = k({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // A path below the home directory is shown with ~, so the expected text is free of the temporary
  // path.
  EXPECT_EQ(r.err, Welcome("~/.korvane/repos.ini"));

  // Without a home directory the default is config/repos.ini, unshortened.
  r = k({}, {}, /*with_home=*/false);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, Welcome("config/repos.ini"));

  // An empty KORVANE_CONFIG counts as unset.
  r = k({}, {{"KORVANE_CONFIG", ""}});
  EXPECT_EQ(r.err, Welcome("~/.korvane/repos.ini"));
}

TEST(Onboarding, MissingFileNamedByFlagOrEnvironment) {
  Korvane k;
  // A usable file in the home directory must not be consulted.
  WriteFile(k.home() + "/.korvane/repos.ini", "[projects]\nx = /nowhere\n");
  const std::string missing = k.dir() + "/nope/repos.ini";
  const std::string want = "Config file not found: " + missing +
                           "\n\nCreate it with:\n  korvane init --config " + missing + " <DIR>\n";
  // The flag and the variable must give the same message. Falling back to the file in the home
  // directory would produce a report instead.
  ProcessResult r = k({"-config", missing});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, want);
  r = k({}, {{"KORVANE_CONFIG", missing}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, want);
}

TEST(Onboarding, EmptyProjectsAndUnreadableFile) {
  Korvane k;
  const std::string path = k.dir() + "/empty.ini";
  // An empty file, an empty section, a file with disabled projects only and a section name in the
  // wrong case all count as having no repositories.
  for (std::string content :
       {"", "[projects]\n", "[disabled_projects]\na = /x\n", "[Projects]\na = /x\n"}) {
    WriteFile(path, content);
    ProcessResult r = k({"-config", path});
    EXPECT_EQ(r.exit_code, 1) << content;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "No repositories configured in " + path +
                         ".\n\nAdd some with:\n  korvane init <DIR>     e.g. korvane init ~/code\n")
        << content;
  }
  // A file that cannot be parsed gets a message of its own with the parser's reason, not the one
  // for an empty list.
  WriteFile(path, "[projects]\nthis line has no delimiter\n");
  ProcessResult r = k({"-config", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Cannot read config " + path +
                       ": failed to load ini file: key-value delimiter not found: this line has no "
                       "delimiter\n\n");
}

TEST(Onboarding, LookupOrder) {
  Korvane k;
  // Each place names a different missing repository, so the JSON report tells which was read.
  auto place = [&](const std::string& file, const std::string& name) {
    WriteFile(file, "[projects]\n" + name + " = /nonexistent/" + name + "\n");
  };
  const std::string flag_file = k.dir() + "/flag.ini";
  const std::string env_file = k.dir() + "/env.ini";
  place(flag_file, "from-flag");
  place(env_file, "from-env");
  place(k.dir() + "/config/repos.ini", "from-cwd");
  place(k.home() + "/.korvane/repos.ini", "from-home");

  // Returns the first repository name in the report, or "?" if there is none. The repository is
  // missing on disk, yet the status is 0 because failed repositories do not fail the run.
  auto read_name = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
    args.push_back("-json");
    ProcessResult r = k(args, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string key = "\"name\": \"";
    size_t at = r.out.find(key);
    // The explicit std::string makes both returns of the lambda deduce the same type.
    if (at == std::string::npos) return std::string("?");
    // Moves from the start of the key to the start of the value, which runs up to the next quote.
    at += key.size();
    return r.out.substr(at, r.out.find('"', at) - at);
  };
  // All four files exist throughout, and each check takes away the strongest source left, so a
  // wrong order would show another name.
  EXPECT_EQ(read_name({"-config", flag_file}, {{"KORVANE_CONFIG", env_file}}), "from-flag");
  EXPECT_EQ(read_name({}, {{"KORVANE_CONFIG", env_file}}), "from-env");
  EXPECT_EQ(read_name({}, {{"KORVANE_CONFIG", ""}}), "from-cwd");
  k.cwd = k.home();  // no config/repos.ini there
  EXPECT_EQ(read_name({}, {}), "from-home");
}

}  // namespace
}  // namespace korvane::testing
