// The korvane binary on a pseudo-terminal and on a pipe: colour follows the output and the
// colour environment variables, and the layout is the same either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

using Vars = std::map<std::string, std::string>;

// Runs argv with exactly `env`, standard input and output on a new pseudo-terminal in raw
// mode (so that bytes arrive unchanged), standard error discarded. Returns the output.
std::string RunOnTerminal(const std::vector<std::string>& argv, const Vars& env, int* exit_code) {
  int master = -1;
  int slave = -1;
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 200;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty failed";
    return "";
  }
  // Terminal output processing would otherwise turn each "\n" into "\r\n", and the comparison of
  // terminal output with pipe output could not hold. The mode is set before fork, so it is in
  // force when the child writes its first byte.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);

  // The argument and environment arrays are built before fork, which leaves the child nothing but
  // system calls to make before execve. The string vectors stay in named locals, so character
  // pointers into them remain valid up to that call.
  std::vector<std::string> env_strings = EnvStrings(env);
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = CStrings(args);

  const pid_t pid = fork();
  if (pid == 0) {
    // A process can take a controlling terminal only as a session leader without one, so setsid
    // has to come before TIOCSCTTY. Descriptors 0 and 1 then become duplicates of the slave side,
    // which is why the original can be closed.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(master);
    close(slave);
    execve(argp[0], argp.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and the 127 then fails the check for a zero exit code in OnTerminal.
    _exit(127);
  }
  // The parent has to drop its own slave descriptor: while one is open, the read below would keep
  // waiting after the child has gone instead of ending with an error.
  close(slave);
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its side
    }
  }
  close(master);
  // Waiting comes after the read loop because a child with more output than the terminal buffers
  // would block in write and not exit. An ordinary exit gives its own code; death by signal 11,
  // for example, gives 128 + 11 = 139.
  int status = 0;
  waitpid(pid, &status, 0);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

bool Has(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

class TerminalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const Git git(dir_ / "home");
    MakeDirs(git.home());
    MakeRepo(git, dir_ / "clean");
    MakeRepo(git, dir_ / "dirty");
    // The edit is what "DIRTY (1.md)" reports. checkout -b carries it along uncommitted, so the
    // same repository also shows the branch topic.
    WriteFile(dir_ / "dirty/README.md", "changed\n");
    git(dir_ / "dirty", {"checkout", "-q", "-b", "topic"});
    WriteFile(dir_ / "repos.ini",
              "[projects]\nclean = " + dir_ / "clean" + "\ndirty = " + dir_ / "dirty" + "\n");
  }

  // Entries in extra replace base entries of the same name. TERM is not in the base, so a test
  // that does not set it runs without one.
  Vars Env(const Vars& extra) const {
    Vars env = {{"HOME", dir_ / "home"}, {"PATH", "/usr/bin:/bin"}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
  }

  std::vector<std::string> Args(std::vector<std::string> flags = {}) const {
    std::vector<std::string> args = {KorvaneBinary(), "-config", dir_ / "repos.ini"};
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  }

  std::string OnTerminal(const Vars& extra, std::vector<std::string> flags = {}) {
    int code = -1;
    std::string out = RunOnTerminal(Args(std::move(flags)), Env(extra), &code);
    EXPECT_EQ(code, 0);
    return out;
  }

  std::string OnPipe(const Vars& extra, std::vector<std::string> flags = {}) {
    ProcessOptions options;
    options.env = Env(extra);
    ProcessResult r = korvane::testing::Run(Args(std::move(flags)), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  TempDir dir_;
};

TEST_F(TerminalRun, TerminalGetsColourPipeDoesNot) {
  const std::string coloured = OnTerminal({{"TERM", "xterm-256color"}});
  EXPECT_TRUE(Has(coloured, "\x1b[1;4;4mN\x1b[0m")) << coloured;         // heading
  EXPECT_TRUE(Has(coloured, "\x1b[38;5;212mtopic\x1b[0m")) << coloured;  // branch
  EXPECT_TRUE(Has(coloured, "\x1b[38;5;214mDIRTY (1.md)\x1b[0m")) << coloured;
  EXPECT_TRUE(Has(coloured, "\x1b[92mCLEAN\x1b[0m")) << coloured;

  const std::string plain = OnPipe({{"TERM", "xterm-256color"}});
  EXPECT_FALSE(Has(plain, "\x1b")) << plain;
  EXPECT_TRUE(Has(plain, "dirty  topic    DIRTY (1.md) (No Remote)")) << plain;
  EXPECT_EQ(StripEscapes(coloured), plain);
}

TEST_F(TerminalRun, TerminalKinds) {
  struct Case {
    const char* what;
    Vars env;
    const char* present;  // a sequence that must be there, or nullptr for no escape at all
    const char* absent;
  } cases[] = {
      {"16-colour terminal", {{"TERM", "xterm"}}, "\x1b[95mtopic", "38;5;"},
      {"true colour",
       {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}},
       "\x1b[38;5;212mtopic",
       nullptr},
      {"dumb terminal", {{"TERM", "dumb"}}, nullptr, nullptr},
      {"no TERM", {}, nullptr, nullptr},
      {"NO_COLOR", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, nullptr, nullptr},
      {"CLICOLOR=0", {{"TERM", "xterm-256color"}, {"CLICOLOR", "0"}}, nullptr, nullptr},
      {"CLICOLOR=0 overruled",
       {{"TERM", "xterm-256color"}, {"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}},
       "\x1b[38;5;212mtopic",
       nullptr},
      {"CI", {{"TERM", "xterm-256color"}, {"CI", "true"}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string out = OnTerminal(c.env);
    // The text is searched with the escapes removed, since a coloured heading has a sequence
    // around each letter and the word would not be found in one piece.
    EXPECT_TRUE(Has(StripEscapes(out), "SUMMARY:")) << c.what << "\n" << out;
    if (c.present == nullptr) {
      EXPECT_FALSE(Has(out, "\x1b")) << c.what << "\n" << out;
    } else {
      EXPECT_TRUE(Has(out, c.present)) << c.what << "\n" << out;
    }
    if (c.absent != nullptr) {
      EXPECT_FALSE(Has(out, c.absent)) << c.what << "\n" << out;
    }
  }
}

TEST_F(TerminalRun, ForcedColourOnAPipeIsSixteenColours) {
  // TERM is not set here, so the output is forced to have colour without being told how many. The
  // branch is expected as 95, not as the 38;5;212 of a 256-colour terminal.
  const std::string out = OnPipe({{"CLICOLOR_FORCE", "1"}});
  EXPECT_TRUE(Has(out, "\x1b[90m───")) << out;  // the separator, muted
  EXPECT_TRUE(Has(out, "\x1b[95mtopic\x1b[0m")) << out;
  EXPECT_TRUE(Has(out, "\x1b[93mDIRTY (1.md)\x1b[0m")) << out;
  EXPECT_TRUE(Has(out, "\x1b[96m(No Remote)\x1b[0m")) << out;
  EXPECT_FALSE(Has(out, "38;5;")) << out;
  EXPECT_EQ(StripEscapes(out), OnPipe({}));

  // NO_COLOR wins over CLICOLOR_FORCE, and a force value of 0 does not force.
  EXPECT_FALSE(Has(OnPipe({{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "x"}}), "\x1b"));
  EXPECT_FALSE(Has(OnPipe({{"CLICOLOR_FORCE", "0"}}), "\x1b"));
}

TEST_F(TerminalRun, NoColorFlagWritesNoEscapeByte) {
  const Vars colourful = {{"TERM", "xterm-256color"}, {"CLICOLOR_FORCE", "1"}};
  const std::string pipe = OnPipe(colourful, {"-no-color"});
  EXPECT_FALSE(Has(pipe, "\x1b")) << pipe;
  const std::string terminal = OnTerminal(colourful, {"-no-color", "-v"});
  EXPECT_FALSE(Has(terminal, "\x1b")) << terminal;
  EXPECT_TRUE(Has(terminal, "  *─ Branch: topic")) << terminal;
}

}  // namespace
}  // namespace korvane::testing
