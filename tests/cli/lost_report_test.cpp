// A report that cannot reach its reader is a failure: a full disk, a closed standard output.
#include <gtest/gtest.h>

#include <regex>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

// Runs the binary through a shell that sends its standard output to a full device, a closed
// descriptor or /dev/null, then checks the exit status and the error text. The fixture configures
// one repository with an untracked file, which accounts for status 3, and leaves a second one out
// of the config so that init has something to find. The runs into /dev/null show that the failures
// come from the output and not from the fixture.
class LostReport : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeRepo(git_, tmp_ / "repos/dirty");
    WriteFile(tmp_ / "repos/dirty/new.txt", "x\n");
    MakeRepo(git_, tmp_ / "more/other");
    WriteFile(tmp_ / "repos.ini", "[projects]\ndirty = " + (tmp_ / "repos/dirty") + "\n");
  }

  // korvane with its standard output sent where `redirect` says, by the shell.
  ProcessResult Korvane(const std::string& redirect, std::vector<std::string> args) {
    // sh -c takes the first argument after the script as $0, here the binary, and the rest as
    // "$@", quoted so that spaces survive. Because of exec the status seen is that of korvane
    // itself.
    std::vector<std::string> argv = {"/bin/sh",       "-c",      "exec \"$0\" \"$@\" " + redirect,
                                     KorvaneBinary(), "-config", tmp_ / "repos.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions opts;
    opts.cwd = tmp_.path();
    opts.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", git_.home()}, {"TZ", "UTC"}};
    return testing::Run(argv, opts);
  }

  TempDir tmp_;
  Git git_{tmp_ / "home"};
};

TEST_F(LostReport, EveryOutputFailsWithTheReason) {
  // /dev/full can be opened but fails each write for lack of space, while >&- starts the program
  // without descriptor 1.
  const std::pair<std::string, std::string> places[] = {
      {">/dev/full", "no space left on device"},
      {">&-", "bad file descriptor"},
  };
  const std::vector<std::string> runs[] = {
      {},
      {"-json"},
      {"-html"},
      {"-v", "-no-color"},
      {"-json", "-exit-code"},  // the lost report wins over the verdict's status 3
      {"-version"},
  };
  for (const auto& [redirect, reason] : places) {
    for (const auto& args : runs) {
      const std::string what = redirect + " " + ::testing::PrintToString(args);
      const ProcessResult r = Korvane(redirect, args);
      EXPECT_EQ(r.exit_code, 1) << what << "\n" << r.err;
      // regex_match has to cover the whole error output, so a second message would fail the test.
      EXPECT_TRUE(std::regex_match(r.err, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                     "failed to write the report: " +
                                                     reason + "\n")))
          << what << "\n"
          << r.err;
    }
  }
  // The same runs with somewhere to write succeed (status 3 for the dirty repository).
  EXPECT_EQ(Korvane(">/dev/null", {"-json", "-exit-code"}).exit_code, 3);
  EXPECT_EQ(Korvane(">/dev/null", {"-version"}).exit_code, 0);
}

TEST_F(LostReport, InitListingThatCannotBeWrittenSavesNothing) {
  const std::string before = ReadFile(tmp_ / "repos.ini");
  // The real init is held to the same rule as the dry run: without a readable listing the config
  // stays as it was.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", "-dry-run", tmp_ / "more"},
        std::vector<std::string>{"init", tmp_ / "more"}}) {
    const ProcessResult r = Korvane(">/dev/full", args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(" init: failed to write the report: no space left on device\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(tmp_ / "repos.ini"), before) << "nothing is added unseen";
  }
  const ProcessResult listed = Korvane(">/dev/null", {"init", "-dry-run", tmp_ / "more"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
}

}  // namespace
}  // namespace korvane::testing
