// The HTML report produced by the korvane binary on real repositories.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "render/browser/dom.h"
#include "support/testutil.h"

namespace korvane::testing {
namespace {

using dom::FindAll;
using dom::Node;
using dom::TextContent;

// Gives each test its own temporary directory with three configured projects: one clean, one with
// a changed file and one whose path does not exist. Tests run the binary on them and read the page
// back as a DOM.
class HTMLRun : public ::testing::Test {
 protected:
  // The configuration names the projects in the order gamma, beta, alpha, so a report that kept
  // the file's order would fail the check on row order. The directory "gone" is not created, which
  // is what makes gamma an error row.
  void SetUp() override {
    MakeDirs(dir_ / "home");
    MakeRepo(git_, dir_ / "alpha");  // clean, no remote
    MakeRepo(git_, dir_ / "beta", {{"main.go", "package main\n"}});
    WriteFile(dir_ / "beta/main.go", "package main // changed\n");
    WriteFile(dir_ / "repos.ini", "[projects]\ngamma = " + dir_ / "gone" + "\nbeta = " +
                                      dir_ / "beta" + "\nalpha = " + dir_ / "alpha" + "\n");
  }

  ProcessResult Korvane(std::vector<std::string> flags) const {
    std::vector<std::string> argv = {KorvaneBinary(), "-config", dir_ / "repos.ini"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    ProcessOptions opts;
    opts.env = {{"HOME", dir_ / "home"}};
    return testing::Run(argv, opts);
  }

  // A parse error is recorded without stopping the test and null comes back, so callers assert on
  // the root before they use it.
  static std::unique_ptr<Node> Parse(const std::string& html) {
    std::string err;
    auto root = dom::Parse(html, err);
    EXPECT_TRUE(root) << err << "\n" << html;
    return root;
  }

  // Only rows inside a tbody count. The parser adds none of its own, so the summary table, written
  // without one, contributes no names.
  static std::vector<std::string> RowNames(const Node& root) {
    std::vector<std::string> names;
    for (const Node* body : FindAll(root, "tbody")) {
      for (const Node* row : FindAll(*body, "tr"))
        names.push_back(TextContent(*row->Elements()[0]));
    }
    return names;
  }

  // Must stay before git_, whose initializer reads it: members are initialized in the order of
  // declaration.
  TempDir dir_;
  Git git_{dir_ / "home"};
};

TEST_F(HTMLRun, RowsInNameOrderWithStatusesAndSummary) {
  const ProcessResult r = Korvane({"-html"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A project that cannot be opened is reported in its row only: the exit code stays 0 and the
  // error stream stays empty.
  EXPECT_EQ(r.err, "");
  const auto root = Parse(r.out);
  ASSERT_TRUE(root);
  EXPECT_EQ(RowNames(*root), (std::vector<std::string>{"alpha", "beta", "gamma"}));

  const auto rows = FindAll(*FindAll(*root, "tbody").at(0), "tr");
  EXPECT_EQ(TextContent(*rows[0]->Elements()[2]), "CLEAN (No Remote)");
  EXPECT_EQ(TextContent(*rows[1]->Elements()[2]), "DIRTY (1.go) (No Remote)");
  EXPECT_EQ(TextContent(*rows[2]->Elements()[2]).rfind("ERROR", 0), 0u);
  EXPECT_EQ(TextContent(*rows[1]->Elements()[1]), "main");
  EXPECT_EQ(TextContent(*rows[1]->Elements()[3]), dir_ / "beta");

  std::string summary = TextContent(*FindAll(*root, "table").at(1));
  std::erase(summary, '\n');
  // Three records: beta is the dirty one and gamma the error. No repository has a remote, so
  // nothing can be ahead or behind.
  EXPECT_EQ(summary,
            "SummaryTotal 3 \u00a0·\u00a0Dirty 1 \u00a0·\u00a0Ahead 0 \u00a0·\u00a0Behind 0 "
            "\u00a0·\u00a0Errors 1");
  // The generation line carries the local time of the run.
  EXPECT_TRUE(std::regex_match(TextContent(*FindAll(*root, "p").at(0)),
                               std::regex("Generated \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")));
}

// The flag round has to come first. The file round appends compact_mode to repos.ini, and a flag
// round after it would be compact even if the flag did nothing.
TEST_F(HTMLRun, CompactFromFlagOrFile) {
  for (const bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "flag");
    if (from_file) {
      WriteFile(dir_ / "repos.ini",
                ReadFile(dir_ / "repos.ini") + "[settings]\ncompact_mode = true\n");
    }
    const ProcessResult r = Korvane(from_file ? std::vector<std::string>{"-html"}
                                              : std::vector<std::string>{"-html", "-compact"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto root = Parse(r.out);
    ASSERT_TRUE(root);
    EXPECT_EQ(RowNames(*root), (std::vector<std::string>{"beta", "gamma"}));
    EXPECT_NE(TextContent(*FindAll(*root, "p").at(0))
                  .find(" · showing only repositories that need attention (1 clean hidden)"),
              std::string::npos);
  }
}

TEST_F(HTMLRun, NoColorAndTwoFormatsRefused) {
  const ProcessResult plain = Korvane({"-html", "-no-color"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const auto root = Parse(plain.out);
  ASSERT_TRUE(root);
  for (const Node* body : FindAll(*root, "tbody")) {
    for (const Node* row : FindAll(*body, "tr")) {
      // Only the first span is compared, because gamma's cell has a second one for the message,
      // which keeps its own style.
      const Node* first_span = FindAll(*row->Elements()[2], "span").at(0);
      EXPECT_EQ(first_span->Attr("style"), "color:#111827");
    }
  }

  // Two formats at once would leave one of them unwritten without a word: a usage error.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-html", "-json"}, {"-json", "-html=true", "-v"}}) {
    const ProcessResult both = Korvane(args);
    EXPECT_EQ(both.exit_code, 2) << both.err;
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err.rfind("-html and -json cannot be used together: choose one output format\n"
                             "Korvane  - Monitor",
                             0),
              0u)
        << both.err;
  }
  // A format switched off by value does not count as chosen, so this leaves one format and is
  // accepted.
  const ProcessResult off = Korvane({"-html", "-json=false"});
  EXPECT_EQ(off.exit_code, 0) << off.err;
  EXPECT_EQ(off.out.rfind("<!DOCTYPE html>", 0), 0u);
}

TEST_F(HTMLRun, ClosedOutputIsAFailure) {
  // Standard output is a pipe whose reader has gone.
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(err_pipe), 0);
  // Closed before the fork so that the child does not inherit a read end. With one still open, its
  // writes would go into the pipe instead of failing.
  close(out_pipe[0]);
  // These strings are built before the fork because argv and envp only point into them, and the
  // child then allocates nothing before execve.
  const std::string bin = KorvaneBinary();
  const std::string config = dir_ / "repos.ini";
  const std::string home = "HOME=" + dir_ / "home";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    const char* argv[] = {bin.c_str(), "-config", config.c_str(), "-html", nullptr};
    const char* envp[] = {home.c_str(), nullptr};
    execve(bin.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    // Reached only when execve fails. _exit ends the copied test process without running its exit
    // handlers, and 127 fails the check for 1 below.
    _exit(127);
  }
  // The parent has to give up its write end of the error pipe, or the read loop below would never
  // see the end of the file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::string err;
  char buf[4096];
  // The pipe is drained before waitpid: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;)
    err.append(buf, static_cast<size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // The default action of SIGPIPE would end the program here, so a normal exit shows that it
  // handled the failed write itself.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The match covers the whole error output, and "." does not match a line break, so exactly one
  // log line is accepted.
  EXPECT_TRUE(std::regex_match(
      err,
      std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d failed to write the report: .+\n")))
      << err;
}

}  // namespace
}  // namespace korvane::testing
