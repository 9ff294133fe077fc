// Outside text with control characters, bidirectional controls and stray bytes, shown by every
// output that a person reads; and init runs at the same time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "support/dom.h"
#include "support/testutil.h"
#include "util/utf8.h"

namespace korvane::cli {
namespace {

using korvane::testing::Git;
using korvane::testing::KorvaneBinary;
using korvane::testing::MakeDirs;
using korvane::testing::ProcessOptions;
using korvane::testing::ProcessResult;
using korvane::testing::ReadFile;
using korvane::testing::StripEscapes;
using korvane::testing::TempDir;
using korvane::testing::WriteFile;
namespace fs = std::filesystem;

// The first thing in `text` that could steer a terminal, described, or "" when there is none.
// Line feeds and tabs are korvane's own; `allow_cr` admits the carriage returns of -progress.
// A document (`html`) may hold bidirectional controls, which only a terminal obeys blindly.
std::string steeringByte(const std::string& text, bool allow_cr = false, bool html = false) {
  // DecodeRune sets `len` to the bytes it took, and the loop moves on by that much, so a character
  // of several bytes is judged once and as a whole.
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    const int32_t cp = util::DecodeRune(text, i, len);
    const bool own = cp == '\n' || cp == '\t' || (allow_cr && cp == '\r');
    const bool bidi = (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
    // A negative value means the bytes did not decode, and that counts as well. The ranges are the
    // C0 controls, DEL and the C1 controls. ESC is 0x1b, below 0x20, and is reported; the bytes e2
    // 80 ae decode to 0x202e and are reported unless `html` is set. That flag lifts the
    // bidirectional rule and no other.
    if (cp < 0 ||
        (!own && (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || (bidi && !html)))) {
      std::ostringstream where;
      where << "code point " << cp << " at byte " << i << " in: " << text.substr(0, 2000);
      return where.str();
    }
  }
  return "";
}

// Sets a terminal's window title: ESC ] 0 ; text BEL. Join it to other text with +: in a single
// literal, "\x07dir" would read the d as one more hex digit.
const std::string kOsc = "\x1b]0;pwned\x07";
const std::string kRlo = "\xe2\x80\xae";  // U+202E
// The one-character form of ESC [, which a check for ESC alone would miss.
const std::string kCsi = "\xc2\x9b";      // U+009B

// One temporary directory serves as HOME, as the working directory of the runs and as the place of
// repositories and configurations, so a test touches nothing of the real user.
class TerminalSafeTest : public ::testing::Test {
 protected:
  TerminalSafeTest() : git_(home_.path()) {}

  ProcessResult korvane(const std::vector<std::string>& args,
                        std::map<std::string, std::string> env = {},
                        bool stderr_terminal = false) const {
    // Set after the caller's variables are taken over, so a test cannot point HOME elsewhere by
    // mistake.
    env["HOME"] = home_.path();
    std::vector<std::string> argv = {KorvaneBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = home_.path();
    options.env = env;
    options.stderr_terminal = stderr_terminal;
    return korvane::testing::Run(argv, options);
  }

  // A repository whose directory, files and branches carry hostile names, and a configuration
  // whose project name, path and replace_with do too.
  std::string hostileConfig() {
    const std::string repo = home_ / ("evil" + kOsc + "dir");
    korvane::testing::MakeRepo(git_, repo);
    // Git refuses ASCII control characters in branch names, so the branches carry U+202E and
    // U+009B, whose UTF-8 bytes it accepts, and kOsc is left to the directory and the files.
    git_(repo, {"checkout", "-q", "-b", "feat" + kRlo + "x" + kCsi});
    git_(repo, {"branch", "side" + kRlo});
    // The hostile part comes after the dot because the status shows extensions. The third file
    // adds 0xff, a byte that is never valid in UTF-8. Uncommitted, the files also make the
    // repository dirty, without which no extension would be shown.
    WriteFile(repo + "/a." + kOsc, "x\n");
    WriteFile(repo + "/x.\x1b[2J", "x\n");
    WriteFile(repo + "/c1." + kCsi + "\xff", "x\n");
    const std::string cfg = home_ / "repos.ini";
    // Back-quotes keep the paths whole for the parser. The prefix to replace is the home
    // directory, so the shown path of the repository begins with the hostile replace_with:
    // ESC[31m~ and U+202E, then /evil and the rest.
    WriteFile(cfg,
              "[projects]\n"
              "blink\x1b[5mname" +
                  kRlo + " = `" + repo +
                  "`\n"
                  "missing = `/nonexist/" +
                  kOsc +
                  "`\n"
                  "[general]\n"
                  "replace_path_prefix = " +
                  home_.path() +
                  "\n"
                  "replace_with = \x1b[31m~" +
                  kRlo + "\n");
    return cfg;
  }

  TempDir home_;
  Git git_;
};

TEST_F(TerminalSafeTest, TableProgressAndMessagesShowEscapes) {
  const std::string cfg = hostileConfig();
  const std::map<std::string, std::string> colour = {{"CLICOLOR_FORCE", "1"}};
  struct Run {
    std::vector<std::string> args;
    bool coloured;
  };
  // A case that ends in -v is also checked for the side branch below, so keep -v last in it.
  const Run runs[] = {
      {{"-config", cfg}, false},
      {{"-config", cfg, "-v"}, false},
      {{"-config", cfg, "-compact"}, false},
      {{"-config", cfg}, true},
      {{"-config", cfg, "-v"}, true},
      {{"-config", cfg, "-compact", "-v"}, true},
      {{"-config", cfg, "-progress"}, false},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.args.back() + (run.coloured ? " coloured" : " plain"));
    ProcessResult r =
        korvane(run.args, run.coloured ? colour : std::map<std::string, std::string>{});
    // The project "missing" points at a path that does not exist, and that does not fail the run.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A coloured run holds korvane's own escape sequences, which have to go before the check.
    // Stripping could also hide one that leaked from a name, but then the escaped spellings
    // searched for below would be absent.
    const std::string out = run.coloured ? StripEscapes(r.out) : r.out;
    EXPECT_EQ(steeringByte(out), "");
    EXPECT_EQ(steeringByte(r.err, true), "");
    // The names are there, visibly escaped.
    EXPECT_NE(out.find("blink\\x1b[5mname\\u202e"), std::string::npos) << out;
    EXPECT_NE(out.find("feat\\u202ex\\u009b"), std::string::npos) << out;
    EXPECT_NE(out.find("\\x1b[31m~\\u202e/evil\\x1b]0;pwned\\x07dir"), std::string::npos) << out;
    if (run.args.back() == "-v") {
      EXPECT_NE(out.find("side\\u202e"), std::string::npos) << out;
    }
  }
  // The status of the dirty repository names its files' extensions, escaped.
  ProcessResult plain = korvane({"-config", cfg});
  EXPECT_NE(plain.out.find("\\x1b]0;pwned\\x07"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\\x1b[2J"), std::string::npos) << plain.out;

  // The third argument makes standard error a terminal. The -progress run in the loop had none, so
  // only here is the name required in the progress text.
  ProcessResult progress = korvane({"-config", cfg, "-progress"}, {}, true);
  EXPECT_NE(progress.err.find("] blink\\x1b[5mname\\u202e"), std::string::npos);
}

TEST_F(TerminalSafeTest, JSONKeepsTheRealTextAndHTMLStaysValid) {
  const std::string cfg = hostileConfig();
  ProcessResult json = korvane({"-config", cfg, "-json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("\"current_branch\": \"feat" + kRlo + "x" + kCsi + "\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("blink\\u001b[5mname" + kRlo), std::string::npos) << json.out;

  ProcessResult html = korvane({"-config", cfg, "-html"});
  EXPECT_EQ(html.exit_code, 0);
  // Bidirectional controls may stay in a document, but other controls and stray bytes may not.
  EXPECT_EQ(steeringByte(html.out, false, true), "");
  std::string err;
  auto root = korvane::testing::dom::Parse(html.out, err);
  EXPECT_TRUE(root) << err;
}

TEST_F(TerminalSafeTest, MetricsParseWithPromtool) {
  if (::access("/usr/bin/promtool", X_OK) != 0) {
    GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh test installs it)";
  }
  const std::string cfg = hostileConfig();
  // A path that only the metrics' escaping has to carry: double quotes and backslashes.
  const std::string odd = home_ / "odd \"q\" \\ back\\slash";
  korvane::testing::MakeRepo(git_, odd);
  std::string text = ReadFile(cfg);
  // 11 is the length of "[projects]" and its line feed, so the new entry lands right under the
  // heading and not in the [general] section that ends the file.
  text.insert(text.find("[projects]\n") + 11, "odd = `" + odd + "`\n");
  WriteFile(cfg, text);
  const std::string file = home_ / "korvane.prom";
  ProcessResult r = korvane({"-config", cfg, "-metrics", "-output", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string metrics = ReadFile(file);
  EXPECT_EQ(steeringByte(metrics, false, true), "");
  // A label value escapes double quotes and backslashes: "q" becomes \"q\" and each backslash
  // becomes two. The path begins with the real home directory, so replace_with does not reach the
  // metrics.
  EXPECT_NE(
      metrics.find("{name=\"odd\",path=\"" + home_.path() + "/odd \\\"q\\\" \\\\ back\\\\slash\"}"),
      std::string::npos)
      << metrics;
  // The file goes in as $0 and is not pasted into the script, so the shell does not interpret its
  // name.
  ProcessResult check =
      korvane::testing::Run({"/bin/sh", "-c", "/usr/bin/promtool check metrics <\"$0\"", file});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // Silence is asked for as well as status 0, so a remark from promtool about style fails the test
  // too.
  EXPECT_EQ(check.out + check.err, "") << metrics;
}

TEST_F(TerminalSafeTest, MessagesShowEscapesAndAreCut) {
  const std::string evil = "/nonexist/" + kOsc + kRlo + "\xff";
  // The same text comes in at seven places: the configuration's path, a flag's name, a number's
  // value, a switch's value, the subcommand, a directory for init and a flag of init. Each has an
  // error message of its own that must show it escaped.
  const std::vector<std::vector<std::string>> runs = {
      {"-config", evil},        {"-" + kOsc},     {"-jobs", kOsc},
      {"-v=" + kOsc},           {"bogus" + kOsc}, {"init", "-config", home_ / "c.ini", evil},
      {"init", "-dept" + kOsc},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    ProcessResult r = korvane(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(steeringByte(r.out), "");
    EXPECT_EQ(steeringByte(r.err), "");
    EXPECT_NE(r.err.find("\\x1b]0;pwned"), std::string::npos) << r.err;
  }

  // A configuration with a line of 1 MB and no "=".
  const std::string cfg = home_ / "long.ini";
  // The parser quotes the faulty line in its message. Here that is over 1,000,000 bytes against
  // the 2000 allowed below, so the message has to cut it and say how many bytes are left out.
  WriteFile(cfg, "[projects]\n" + std::string(1'000'000, 'x') + kOsc + "\n");
  ProcessResult r = korvane({"-config", cfg});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_LT(r.err.size(), 2000u) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find("more bytes)"), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_EQ(steeringByte(r.err), "");

  // A project path ending in ".git" gets its warning escaped.
  const std::string gitcfg = home_ / "git.ini";
  // ESC stands in the name and U+202E in the path, since the warning may quote either.
  WriteFile(gitcfg, "[projects]\nw\x1b[5m = /nonexist/" + kRlo + "/.git\n");
  ProcessResult w = korvane({"-config", gitcfg});
  EXPECT_EQ(steeringByte(w.err), "");
  EXPECT_NE(w.err.find("Warning: Project 'w\\x1b[5m'"), std::string::npos) << w.err;
}

// Adds nothing to the fixture; it gives the tests of init a suite name of their own.
class InitNamingTest : public TerminalSafeTest {};

TEST_F(InitNamingTest, AwkwardDirectoriesAreSavedUnderValidNames) {
  const std::string tree = home_ / "tree";
  for (const std::string& dir :
       {std::string("proj "), std::string("a\rb"), std::string("normal"), "evil" + kOsc}) {
    korvane::testing::MakeRepo(git_, tree + "/" + dir);
  }
  // A path that no quoting of the file protects: a back-quote and three double quotes.
  const std::string unsavable = tree + "/q`\"\"\"x";
  korvane::testing::MakeRepo(git_, unsavable);
  const std::string cfg = home_ / "repos.ini";

  ProcessResult dry = korvane({"init", "-config", cfg, "-dry-run", tree});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(steeringByte(dry.out), "");
  EXPECT_EQ(steeringByte(dry.err), "");
  // In the name each unfit character becomes a hyphen: ESC and ] give two, then 0, a hyphen for
  // the semicolon, pwned, and a hyphen for BEL. The path is not altered, only escaped for display,
  // with ~ for the home directory.
  EXPECT_NE(dry.out.find("  + evil--0-pwned-  ~/tree/evil\\x1b]0;pwned\\x07\n"), std::string::npos)
      << dry.out;
  EXPECT_FALSE(fs::exists(cfg));

  ProcessResult r = korvane({"init", "-config", cfg, tree});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(steeringByte(r.out), "");
  EXPECT_EQ(r.err, "Warning: skipping " + unsavable +
                       ": a value cannot hold both a back-quote and three double quotes in a "
                       "row\n");
  // Read back through the parser, so the comparison is with the values a later run would get and
  // not with the file's quoting.
  std::ostringstream warnings;
  auto loaded = config::LoadConfig(cfg, warnings);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // "proj " loses its space in the name but keeps it in the path, without which the repository
  // would not be found. The map is compared as a whole, so it also proves that the unsavable path
  // was not stored.
  const std::map<std::string, std::string> want = {
      {"proj", tree + "/proj "},
      {"a-b", tree + "/a\rb"},
      {"normal", tree + "/normal"},
      {"evil--0-pwned-", tree + "/evil" + kOsc},
  };
  EXPECT_EQ(loaded->Projects, want);
}

// Two runs on different directories against one file, started together: each run's additions
// are in the file every time.
TEST_F(InitNamingTest, RunsAtTheSameTimeKeepEveryAddition) {
  // Both sides hold the same three directory names, so whichever run comes second finds its names
  // taken. That is why paths, not names, are compared below.
  for (const char* side : {"one", "two"}) {
    for (const char* repo : {"api", "web", "lib"}) {
      korvane::testing::MakeRepo(git_, home_ / (std::string(side) + "/" + repo));
    }
  }
  const std::string cfg = home_ / "cfg/repos.ini";
  // How the two runs interleave differs from one attempt to the next, so a lost addition might not
  // show in a single one.
  for (int attempt = 0; attempt < 50; ++attempt) {
    SCOPED_TRACE(attempt);
    // Each attempt starts without a file. In the first not even the cfg directory exists, and
    // remove just returns false.
    fs::remove(cfg);
    ProcessResult one;
    ProcessResult two;
    // Each thread writes a result of its own, and both are joined before either is read, so no
    // lock is needed.
    std::thread t1([&] { one = korvane({"init", "-config", cfg, home_ / "one"}); });
    std::thread t2([&] { two = korvane({"init", "-config", cfg, home_ / "two"}); });
    t1.join();
    t2.join();
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_EQ(two.exit_code, 0) << two.err;
    std::ostringstream warnings;
    auto loaded = config::LoadConfig(cfg, warnings);
    ASSERT_TRUE(loaded) << loaded.error().message;
    std::set<std::string> paths;
    for (const auto& [name, path] : loaded->Projects) paths.insert(path);
    const std::set<std::string> want = {home_ / "one/api", home_ / "one/web", home_ / "one/lib",
                                        home_ / "two/api", home_ / "two/web", home_ / "two/lib"};
    ASSERT_EQ(paths, want) << ReadFile(cfg);
  }
  // No temporary file and no lock file is left beside it.
  for (const auto& entry : fs::directory_iterator(home_ / "cfg")) {
    EXPECT_EQ(entry.path().filename(), "repos.ini") << entry.path();
  }
}

// A child process that holds the configuration's lock until it is killed.
pid_t holdLock(const std::string& cfg) {
  // The pipe tells the parent when the lock is held. Without it a test could start its run before
  // the child has the lock.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // The lock object lives as long as the endless loop below. SIGKILL runs no destructor, so the
    // lock's own clean-up never happens, which is the case under test.
    auto lock = config::NewManager(cfg).LockForUpdate(std::chrono::milliseconds(0));
    // _exit skips the exit handlers and buffered output copied from the test process. The child's
    // end of the pipe closes with it, and the parent sees the failure.
    if (!lock) ::_exit(3);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  // The parent has closed its own writing end by now. Otherwise a child that ended without the
  // lock would leave this read waiting for good instead of returning 0.
  const bool got = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  // On success the caller owns the child and has to kill it and wait for it.
  return got ? pid : -1;
}

TEST_F(InitNamingTest, KilledHolderLeavesNoLockAndWaitingRunProceeds) {
  korvane::testing::MakeRepo(git_, home_ / "code/api");
  const std::string cfg = home_ / "cfg/repos.ini";
  const pid_t holder = holdLock(cfg);
  ASSERT_GT(holder, 0);
  // Leftovers of a save killed before its rename, and files of other names.
  WriteFile(home_ / "cfg/.repos.ini.tmp123456789", "half");
  // Only digits after ".repos.ini.tmp" mark a leftover of this file. "notmine" is not a number and
  // ".other.ini" is another file, so both must survive.
  WriteFile(home_ / "cfg/.repos.ini.tmpnotmine", "keep");
  WriteFile(home_ / "cfg/.other.ini.tmp42", "keep");
  // Started while the lock is held, the run waits; the holder is killed during the wait.
  ProcessResult r;
  std::thread run([&] { r = korvane({"init", "-config", cfg, home_ / "code"}); });
  // Time for the run to start and reach the lock. It must stay below the time init is willing to
  // wait, or the run would give up before the holder is killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that is not joined, which
  // ends the whole process, and would leave the holder alive.
  EXPECT_FALSE(fs::exists(cfg));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // `r` belongs to the thread until this join.
  run.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ReadFile(cfg).find(home_ / "code/api"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_ / "cfg/.repos.ini.tmp123456789"));
  // The killed holder's lock file is taken over and removed with the lock.
  EXPECT_FALSE(fs::exists(home_ / "cfg/.repos.ini.lock"));
  EXPECT_TRUE(fs::exists(home_ / "cfg/.repos.ini.tmpnotmine"));
  EXPECT_TRUE(fs::exists(home_ / "cfg/.other.ini.tmp42"));
}

TEST_F(InitNamingTest, HeldLockStopsTheRunAfterTheWait) {
  korvane::testing::MakeRepo(git_, home_ / "code/api");
  const std::string cfg = home_ / "cfg/repos.ini";
  // An existing entry gives the last check something to lose: a run that gives up must leave the
  // file as it was, byte for byte.
  WriteFile(cfg, "[projects]\nold = /x\n");
  const std::string before = ReadFile(cfg);
  const pid_t holder = holdLock(cfg);
  ASSERT_GT(holder, 0);
  // The holder lives through the whole call, so it returns only once init has given up by itself.
  // The holder is killed before the checks, so a failing one leaves no process behind.
  ProcessResult r = korvane({"init", "-config", cfg, home_ / "code"});
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("init: another korvane init is saving " + cfg + "; try again\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(cfg), before);
}

}  // namespace
}  // namespace korvane::cli
