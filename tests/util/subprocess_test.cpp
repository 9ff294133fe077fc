/*
 * Checks how child processes are started, fed, read and ended. The first tests cover the pure
 * parts on every platform: environment edits, capped output and the Windows command line. The rest
 * start real processes, through cmd.exe on Windows and /bin/sh elsewhere, and compare the exit
 * code, the timeout flag and the collected output. Some tests change state of the whole test
 * process, such as its environment, its signal handling or its working directory, so they cannot
 * share that process with others at the same time.
 */
#include "util/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/winpath.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/testutil.h"
#endif

namespace korvane::util {
namespace {

using std::chrono::milliseconds;

TEST(ApplyEnvChanges, SetReplaceRemove) {
  // The entry =C:=C:\dir has a name that itself starts with an equals sign, the form Windows uses
  // for a drive's current directory, and must come through untouched. B=2=3 has one in its value,
  // so its name is just B.
  const std::vector<std::string> base = {"A=1", "Path=x", "=C:=C:\\dir", "B=2=3"};
  // nullopt removes a variable, while an empty string sets it to nothing. A replaced variable
  // loses its old place: A=1 goes and A=9 follows the untouched entries.
  EXPECT_EQ(ApplyEnvChanges(base, {{"B", std::nullopt}, {"A", "9"}, {"C", ""}}, false),
            (std::vector<std::string>{"Path=x", "=C:=C:\\dir", "A=9", "C="}));
  EXPECT_EQ(ApplyEnvChanges(base, {{"PATH", "y"}}, false),
            (std::vector<std::string>{"A=1", "Path=x", "=C:=C:\\dir", "B=2=3", "PATH=y"}));
  // The last argument makes names match without regard to case, so PATH replaces Path here; with
  // false, above, both remain.
  EXPECT_EQ(ApplyEnvChanges(base, {{"PATH", "y"}}, true),
            (std::vector<std::string>{"A=1", "=C:=C:\\dir", "B=2=3", "PATH=y"}));
}

TEST(AppendCapped, KeepsAtMostTheLimit) {
  std::string out = "ab";
  // Two of the four bytes are used, so only "cd" of the new piece fits; the next call finds no
  // room and adds nothing.
  AppendCapped(out, "cdef", 4);
  EXPECT_EQ(out, "abcd");
  AppendCapped(out, "g", 4);
  EXPECT_EQ(out, "abcd");
}

TEST(OutputCollector, KeepsTheFirstOrTheLastBytesAndCountsTheRest) {
  struct Case {
    KeptOutput kept;
    size_t limit;
    std::vector<std::string> chunks;
    std::string want;
    uint64_t dropped;
  };
  // The dropped count is the total length less what is kept: 16 + 1 bytes with a limit of 4 leave
  // "nopq" and drop 13. The count is the same whichever end is kept.
  const Case cases[] = {
      {KeptOutput::kFirst, 4, {"ab", "cdef", "g"}, "abcd", 3},
      {KeptOutput::kLast, 4, {"ab", "cdef", "g"}, "defg", 3},
      {KeptOutput::kLast, 4, {"abc"}, "abc", 0},
      {KeptOutput::kLast, 4, {"abcdefghijklmnop", "q"}, "nopq", 13},
      // Many small pieces past twice the limit: only the last four stay.
      {KeptOutput::kLast, 4, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "x"}, "890x", 7},
      {KeptOutput::kLast, 0, {"abc"}, "", 3},
      {KeptOutput::kFirst, 0, {"abc"}, "", 3},
  };
  for (const Case& c : cases) {
    OutputCollector out(c.limit, c.kept);
    for (const std::string& chunk : c.chunks) out.Append(chunk);
    // Starts at a value no case expects, so a Take that left it unset would show.
    uint64_t dropped = 99;
    EXPECT_EQ(out.Take(dropped), c.want);
    EXPECT_EQ(dropped, c.dropped) << c.want;
  }
}

TEST(WindowsCommandLine, QuotesByTheRuntimeRules) {
  // Arguments are quoted when they are empty or hold a space, a tab or a quote. Backslashes are
  // doubled only before a quote: two of them and a quote become 2 * 2 + 1 = 5 backslashes and the
  // quote. A trailing backslash inside quotes is doubled too, or it would escape the closing
  // quote.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"C:\\Program Files\\Git\\cmd\\git.exe", "-C", "C:\\code\\api", "fetch"},
       "\"C:\\Program Files\\Git\\cmd\\git.exe\" -C C:\\code\\api fetch"},
      {{"git", ""}, "git \"\""},
      {{"git", "a b", "tab\there"}, "git \"a b\" \"tab\there\""},
      {{"git", "say \"hi\""}, "git \"say \\\"hi\\\"\""},
      {{"git", "C:\\dir with space\\"}, "git \"C:\\dir with space\\\\\""},
      {{"git", "a\\\\\"b"}, "git \"a\\\\\\\\\\\"b\""},
      {{"git", "a\\b"}, "git a\\b"},
  };
  for (const auto& [argv, want] : cases) EXPECT_EQ(WindowsCommandLine(argv), want) << want;
}

#ifdef _WIN32

TEST(WindowsCommandLine, TheRuntimeSplitsItBackIntoTheArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\Program Files\\Git\\cmd\\git.exe", "-C", "C:\\code\\my api", "fetch"},
      {"C:\\git.exe", "", "a\"b", "tail\\", "two\\\\", "x\\\"y", "tab\there", "ünïcödé dir"},
  };
  for (const auto& argv : cases) {
    int count = 0;
    // CommandLineToArgvW reads the first argument by simpler rules, without backslash escapes, so
    // each case begins with a plain program path and puts the hard arguments after it.
    wchar_t** wide = CommandLineToArgvW(Widen(WindowsCommandLine(argv)).c_str(), &count);
    ASSERT_NE(wide, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(Narrow(wide[i], wcslen(wide[i])));
    // The array and its strings are one block, freed by this single call, so the copies in back
    // must be made first.
    LocalFree(wide);
    EXPECT_EQ(back, argv);
  }
}

std::string Cmd() {
  wchar_t dir[MAX_PATH];
  // Takes cmd.exe from the system directory, so the tests don't depend on PATH. The returned
  // length leaves out the terminator, as Narrow needs it here.
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return Narrow(dir, n) + "\\cmd.exe";
}

TEST(RunSubprocess, ExitStatusAndOutput) {
  SubprocessRequest request;
  request.argv = {Cmd(), "/c", "echo out& echo err 1>&2& exit 3"};
  request.deadline = milliseconds(60'000);
  Expected<SubprocessResult> r = RunSubprocess(request);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
  // Only looks for the words, because cmd ends its lines with CR LF.
  EXPECT_NE(r->output.find("out"), std::string::npos) << r->output;
  EXPECT_NE(r->output.find("err"), std::string::npos) << r->output;
}

TEST(RunSubprocess, EnvironmentChanges) {
  SetEnvironmentVariableW(L"KORVANE_TEST_DROP", L"was set");
  SubprocessRequest request;
  request.argv = {Cmd(), "/c", "echo [%KORVANE_TEST_DROP%] [%KORVANE_TEST_NEW%]"};
  // The name to drop is in lower case although the variable was set in upper case: Windows ignores
  // case in these names.
  request.env = {{"korvane_test_drop", std::nullopt}, {"KORVANE_TEST_NEW", "new"}};
  request.deadline = milliseconds(60'000);
  Expected<SubprocessResult> r = RunSubprocess(request);
  // Put back before the first assertion that could leave the test.
  SetEnvironmentVariableW(L"KORVANE_TEST_DROP", nullptr);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // On a /c command line cmd leaves %NAME% as typed when the variable doesn't exist, so the
  // literal text is the proof that it was removed.
  EXPECT_EQ(r->output.substr(0, r->output.find_first_of("\r\n")), "[%KORVANE_TEST_DROP%] [new]");
}

TEST(RunSubprocess, DeadlineEndsTheChild) {
  SubprocessRequest request;
  // A loop with a step of 0 never ends.
  request.argv = {Cmd(), "/c", "echo waiting& for /L %i in (1,0,2) do @rem"};
  request.deadline = milliseconds(500);
  Expected<SubprocessResult> r = RunSubprocess(request);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->timed_out);
  // A child killed at its deadline has no exit code of its own and reports -1, but what it wrote
  // before stays in the output.
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_NE(r->output.find("waiting"), std::string::npos) << r->output;
}

TEST(RunSubprocess, ProgramThatCannotStart) {
  SubprocessRequest request;
  request.argv = {"C:\\nonexistent\\program.exe"};
  Expected<SubprocessResult> r = RunSubprocess(request);
  ASSERT_FALSE(r.ok());
  // rfind from position 0 can match only at the start, so this tests the prefix. The rest of the
  // message is left open.
  EXPECT_EQ(r.error().message.rfind("start C:\\nonexistent\\program.exe: ", 0), 0u)
      << r.error().message;
}

// The test binary itself, which the tests below start again to play a part.
std::wstring selfPath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

// The parts: a program that writes its process id where KORVANE_TEST_PID_FILE says and waits,
// and one that runs it through RunSubprocess, as korvane runs git.
TEST(RunSubprocess, DISABLED_PartWaitsAfterWritingItsId) {
  const char* file = std::getenv("KORVANE_TEST_PID_FILE");
  // The DISABLED_ prefix keeps this out of normal runs; the variable check also skips it when
  // someone asks for all disabled tests.
  if (file == nullptr) GTEST_SKIP();
  { std::ofstream(std::string(file) + ".new") << GetCurrentProcessId(); }
  // The id is written under another name and renamed once complete, so the test polling for the
  // file cannot read half a number.
  std::filesystem::rename(std::string(file) + ".new", file);
  // Far longer than the 10 seconds ChildrenEndWithTheProgram waits, so an end within that time
  // isn't this sleep running out.
  Sleep(120'000);
}

TEST(RunSubprocess, DISABLED_PartRunsTheWaiter) {
  if (std::getenv("KORVANE_TEST_PID_FILE") == nullptr) GTEST_SKIP();
  SubprocessRequest request;
  // Starts this same binary with a filter for the waiter, which gets KORVANE_TEST_PID_FILE through
  // the inherited environment.
  request.argv = {Narrow(selfPath().c_str(), selfPath().size()), "--gtest_also_run_disabled_tests",
                  "--gtest_filter=RunSubprocess.DISABLED_PartWaitsAfterWritingItsId"};
  request.deadline = milliseconds(120'000);
  (void)RunSubprocess(request);
}

// A program ended from outside (Ctrl-C, the task manager) ends what it started with it: each
// child runs in a job that kills everything in it when its last handle, the program's, closes.
TEST(RunSubprocess, ChildrenEndWithTheProgram) {
  namespace fs = std::filesystem;
  const fs::path pid_file = fs::temp_directory_path() / "korvane-subprocess-pid";
  // A file left from an earlier run would end the polling at once and supply an old process id.
  fs::remove(pid_file);
  // CreateProcessW gets a null environment below and so passes on this process's own. The variable
  // is set just for that call and removed after it.
  SetEnvironmentVariableW(L"KORVANE_TEST_PID_FILE", pid_file.wstring().c_str());
  std::wstring command = L"\"" + selfPath() +
                         L"\" --gtest_also_run_disabled_tests "
                         L"--gtest_filter=RunSubprocess.DISABLED_PartRunsTheWaiter";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program{};
  // CreateProcessW may write into the command line, so it gets the buffer of a non-const string.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &program));
  SetEnvironmentVariableW(L"KORVANE_TEST_PID_FILE", nullptr);
  // Waits at most 600 * 50 ms = 30 seconds for the grandchild to report.
  for (int i = 0; i < 600 && !fs::exists(pid_file); ++i) Sleep(50);
  DWORD child_id = 0;
  std::ifstream(pid_file) >> child_id;
  // Opened while the program still runs: the handle keeps the process object alive, so the later
  // wait is on this very process even after it has ended.
  HANDLE child = child_id != 0 ? OpenProcess(SYNCHRONIZE, FALSE, child_id) : nullptr;
  // Ends the program without letting it run any cleanup, so only the system closing its handles
  // can end the child.
  TerminateProcess(program.hProcess, 1);
  WaitForSingleObject(program.hProcess, 10'000);
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  ASSERT_NE(child, nullptr) << "the child never started";
  EXPECT_EQ(WaitForSingleObject(child, 10'000), WAIT_OBJECT_0) << "the child outlived the program";
  TerminateProcess(child, 1);
  CloseHandle(child);
  fs::remove(pid_file);
}

TEST(FindProgram, AddsExeAndSkipsRelativeEntries) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "korvane-findprogram";
  fs::remove_all(root);
  fs::create_directories(root / "a" / "tool.exe");  // a directory of that name is no program
  fs::create_directories(root / "b");
  std::ofstream(root / "b" / "tool.exe") << "MZ";
  const std::string a = (root / "a").string(), b = (root / "b").string();
  // The first entry holds only a directory called tool.exe and is passed over; the second is found
  // although it is wrapped in quotes, which are not part of the result.
  EXPECT_EQ(FindProgram("tool", a + ";\"" + b + "\""), b + "\\tool.exe");
  EXPECT_EQ(FindProgram("tool", ";.;b;" + a), std::nullopt);
  EXPECT_EQ(FindProgram("tool", ""), std::nullopt);
  fs::remove_all(root);
}

#else

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using std::chrono::milliseconds;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Runs a script in /bin/sh and returns its result. The default deadline of 0 doesn't expire at
// once: tests that leave it out expect the script to finish. A failed start is recorded with
// EXPECT, since ASSERT can't be used in a function that returns a value, and gives an empty
// result.
SubprocessResult Shell(const std::string& script, milliseconds deadline = milliseconds(0),
                       std::vector<EnvChange> env = {}) {
  SubprocessRequest request;
  request.argv = {"/bin/sh", "-c", script};
  request.deadline = deadline;
  request.env = std::move(env);
  Expected<SubprocessResult> result = RunSubprocess(request);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? *result : SubprocessResult{};
}

// Whether a process with this id still runs (a zombie counts as gone).
bool Running(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  // The line reads like "42 (sh) Z 1", and the name in parentheses may itself hold spaces or
  // parentheses. So the last ")" is sought, here at index 6, and the state letter is two further
  // on, at 8.
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits a while for a killed process to be gone; its new parent reaps it.
bool GoneSoon(pid_t pid) {
  // Polls for up to 200 * 10 ms = 2 seconds.
  for (int i = 0; i < 200 && Running(pid); ++i) std::this_thread::sleep_for(milliseconds(10));
  return !Running(pid);
}

TEST(RunSubprocess, ExitStatusAndBothStreamsInOrder) {
  SubprocessResult r = Shell("echo out; echo err >&2; echo again; exit 3");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output, "out\nerr\nagain\n");

  // Death by a signal also gives -1; timed_out is what tells it apart from a missed deadline.
  r = Shell("kill -9 $$");
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.timed_out);
}

TEST(RunSubprocess, StandardInputIsEmpty) {
  // Would wait forever if the child shared a terminal or a pipe as its input.
  SubprocessResult r = Shell("cat; echo end", milliseconds(20'000));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output, "end\n");
}

TEST(RunSubprocess, OwnSessionAndProcessGroup) {
  // Fields 1, 5 and 6 of /proc/PID/stat: the process id, its group and its session.
  SubprocessResult r = Shell(
      "read -r pid comm state ppid pgrp sid rest </proc/$$/stat; "
      "echo \"$pid $pgrp $sid\"");
  std::istringstream fields(r.output);
  long pid = 0, pgrp = 0, sid = 0;
  ASSERT_TRUE(fields >> pid >> pgrp >> sid) << r.output;
  // A session leader has its own id as both group and session. A separate group is what lets a
  // deadline kill the shell's children along with it.
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(sid, pid);
  EXPECT_NE(sid, static_cast<long>(getsid(0)));
}

// In a child that has a terminal of its own as controlling terminal, the program run through
// RunSubprocess cannot open /dev/tty, while one started the plain way can.
TEST(RunSubprocess, NoControllingTerminal) {
  // The forked child sends its findings as text through this pipe, because checks that failed
  // there would not be counted in the parent.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // Every call ends the child, so nothing after a failed step runs. _exit skips the exit
    // handlers and buffers copied from the parent.
    auto say = [&](const std::string& text) {
      (void)!write(report[1], text.data(), text.size());
      _exit(0);
    };
    // Only a session leader without a controlling terminal can take one. The fork matters here
    // too, since setsid fails for a process group leader.
    if (setsid() < 0) say("setsid failed");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) say("no pty");
    const int slave = open(ptsname(master), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) say("no controlling terminal");
    // Opening /dev/tty fails without a controlling terminal. The inner parentheses make a
    // subshell, because a failed redirection on ":" may end the shell that runs it.
    const std::string probe = "if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi";
    // The control case: without "plain:tty", a "none" from the spawned program could just mean
    // that the terminal was never set up.
    const int plain = system(("test \"$(" + probe + ")\" = tty").c_str());
    SubprocessRequest request;
    request.argv = {"/bin/sh", "-c", probe};
    request.deadline = milliseconds(20'000);
    Expected<SubprocessResult> r = RunSubprocess(request);
    say(std::string(plain == 0 ? "plain:tty " : "plain:none ") +
        (r.ok() ? "spawned:" + r->output : "error"));
  }
  // While the parent held this end open, the read loop below would never see the end of the pipe.
  close(report[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(text, "plain:tty spawned:none\n");
}

TEST(RunSubprocess, DeadlineKillsTheWholeGroup) {
  TempDir tmp;
  const std::string pid_file = tmp / "pid";
  const auto start = std::chrono::steady_clock::now();
  // The shell starts a sleep in the background, notes its id and waits, so both are alive when the
  // 300 ms run out.
  SubprocessResult r =
      Shell("sleep 60 & echo $! >'" + pid_file + "'; echo waiting; wait", milliseconds(300));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.output, "waiting\n");
  // Well before the sleep would have ended on its own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const pid_t grandchild = std::atoi(ReadFile(pid_file).c_str());
  ASSERT_GT(grandchild, 0);
  // Killing only the shell would leave the sleep running.
  EXPECT_TRUE(GoneSoon(grandchild));
}

TEST(RunSubprocess, ProcessLeftHoldingThePipeDoesNotHoldUpTheWait) {
  TempDir tmp;
  const std::string pid_file = tmp / "pid";
  // The background sleep keeps the output pipe open long after the shell has exited; waiting
  // for the pipe's end would run into the deadline.
  SubprocessResult r =
      Shell("sleep 30 & echo $! >'" + pid_file + "'; echo done; exit 4", milliseconds(10'000));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.output, "done\n");
  const pid_t left = std::atoi(ReadFile(pid_file).c_str());
  // The sleep is still running and is ended here. An unread id gives 0, and kill(0, ...) would
  // signal the test's own process group.
  if (left > 0) kill(left, SIGKILL);
}

TEST(RunSubprocess, ChattyChildNeverBlocksAndOutputIsCapped) {
  SubprocessRequest request;
  // A million bytes are more than a pipe normally holds, so the child finishes only if reading
  // goes on after the 1000 kept bytes are full.
  request.argv = {"/bin/sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo tail"};
  request.deadline = milliseconds(20'000);
  request.max_output = 1000;
  Expected<SubprocessResult> r = RunSubprocess(request);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->output, std::string(1000, 'x'));
}

TEST(RunSubprocess, ChattyChildKeepsItsLastBytes) {
  SubprocessRequest request;
  request.argv = {"/bin/sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x >&2; echo tail"};
  request.deadline = milliseconds(20'000);
  request.max_output = 1000;
  request.kept = KeptOutput::kLast;
  Expected<SubprocessResult> r = RunSubprocess(request);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
  // The final 1000 bytes are 995 times "x" and the 5 bytes of "tail" with its newline; the other
  // 999005 are counted as dropped.
  EXPECT_EQ(r->output, std::string(995, 'x') + "tail\n");
  EXPECT_EQ(r->output_dropped, 1000000u + 5 - 1000);
}

TEST(RunSubprocess, EnvironmentChanges) {
  ASSERT_EQ(setenv("KORVANE_TEST_DROP", "was set", 1), 0);
  ASSERT_EQ(setenv("KORVANE_TEST_KEEP", "kept", 1), 0);
  // ${NAME-unset} prints "unset" only for a variable that doesn't exist, so one merely emptied
  // would be told apart.
  SubprocessResult r = Shell(
      "echo \"${KORVANE_TEST_DROP-unset} ${KORVANE_TEST_KEEP-unset} ${KORVANE_TEST_NEW-unset}\"",
      milliseconds(0), {{"KORVANE_TEST_DROP", std::nullopt}, {"KORVANE_TEST_NEW", "a b=c"}});
  EXPECT_EQ(r.output, "unset kept a b=c\n");
  unsetenv("KORVANE_TEST_DROP");
  unsetenv("KORVANE_TEST_KEEP");
}

TEST(RunSubprocess, IgnoredSigpipeIsNotPassedOn) {
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
  // inherit this unless it is reset.
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  // The mask of ignored signals, in hexadecimal; SIGPIPE is 13, the bit 0x1000.
  SubprocessResult r = Shell("sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status");
  sigaction(SIGPIPE, &saved, nullptr);
  const unsigned long long ignored = std::strtoull(r.output.c_str(), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.output;
}

TEST(RunSubprocess, ProgramThatCannotStart) {
  SubprocessRequest request;
  request.argv = {"/nonexistent/program"};
  Expected<SubprocessResult> r = RunSubprocess(request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "start /nonexistent/program: no such file or directory");

  // An empty argv names no program and is reported as an error.
  EXPECT_FALSE(RunSubprocess(SubprocessRequest{}).ok());
}

TEST(FindProgram, SearchesAbsoluteDirectoriesInOrder) {
  TempDir tmp;
  WriteFile(tmp / "a/tool", "#!/bin/sh\n");
  WriteFile(tmp / "b/tool", "#!/bin/sh\n");
  WriteFile(tmp / "c/tool", "#!/bin/sh\n");
  chmod((tmp / "b/tool").c_str(), 0755);
  chmod((tmp / "c/tool").c_str(), 0755);
  testing::MakeDirs(tmp / "d/tool");  // a directory of that name is no program
  const std::string a = tmp / "a", b = tmp / "b", c = tmp / "c", d = tmp / "d";

  // a/tool is not made executable and d/tool is a directory, so both are passed over; b wins over
  // c by order.
  EXPECT_EQ(FindProgram("tool", a + ":" + d + ":" + b + ":" + c), tmp / "b/tool");
  EXPECT_EQ(FindProgram("tool", c + "/"), tmp / "c/tool");
  EXPECT_EQ(FindProgram("tool", a + ":" + d), std::nullopt);
  EXPECT_EQ(FindProgram("tool", ""), std::nullopt);
  EXPECT_EQ(FindProgram("missing", b), std::nullopt);
  // Relative and empty entries would mean the current directory: never searched.
  ASSERT_EQ(chdir(b.c_str()), 0);
  EXPECT_EQ(FindProgram("tool", ":.:b:" + c), tmp / "c/tool");
  ASSERT_EQ(chdir("/"), 0);
}

#endif

}  // namespace
}  // namespace korvane::util
