// `korvane -metrics` and `-output FILE` from the command line: the metrics of repositories in
// several states beside the JSON verdict, and the file a report replaces in one step.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

// The lines of `text` that start with `prefix`.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  // A last line without a newline still counts: when find gives npos, the rest of the text is
  // taken and the loop ends.
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // With position 0, rfind can only match at the start of the line. A prefix ending in "{" or a
    // space, such as "korvane_repositories ", keeps out longer metric names.
    if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Gives each test four real repositories, clean, dirty, in the middle of a merge and with a name
// that needs escaping, plus a configured path that does not exist. That makes five records, which
// is the total the tests expect.
class MetricsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);  // the unprivileged run reaches it
    MakeRepo(git_, tmp_ / "repos/clean");
    MakeRepo(git_, tmp_ / "repos/dirty");
    // One untracked file here and one changed file below make the 2 dirty files expected for this
    // repository.
    WriteFile(tmp_ / "repos/dirty/new.txt", "x\n");
    WriteFile(tmp_ / "repos/dirty/README.md", "changed\n");
    quoted_ = tmp_ / "repos/say \"hi\" \\ there";
    MakeRepo(git_, quoted_);
    // Both branches then change the single line of a.txt in different ways, so the merge cannot
    // resolve it and the repository stays in the merging state.
    MakeRepo(git_, tmp_ / "repos/merging", {{"a.txt", "base\n"}});
    git_(tmp_ / "repos/merging", {"checkout", "-q", "-b", "side"});
    WriteFile(tmp_ / "repos/merging/a.txt", "side\n");
    git_(tmp_ / "repos/merging", {"commit", "-q", "-am", "side"});
    git_(tmp_ / "repos/merging", {"checkout", "-q", "main"});
    WriteFile(tmp_ / "repos/merging/a.txt", "main\n");
    git_(tmp_ / "repos/merging", {"commit", "-q", "-am", "main"});
    // git merge exits with a non-zero status on a conflict, and here that is the wanted result.
    git_.Try(tmp_ / "repos/merging", {"merge", "-q", "side"});  // stops on the conflict
    // Inside backquotes a value can hold spaces, double quotes and a backslash as they are, which
    // the path of the last entry needs.
    WriteFile(tmp_ / "repos.ini", "[projects]\nclean = `" + (tmp_ / "repos/clean") +
                                      "`\ndirty = `" + (tmp_ / "repos/dirty") + "`\nmerging = `" +
                                      (tmp_ / "repos/merging") + "`\nmissing = `" +
                                      (tmp_ / "repos/missing") + "`\nquoted = `" + quoted_ + "`\n");
    // Starts out empty, so the tests can compare its full listing and notice a leftover temporary
    // file.
    MakeDirs(tmp_ / "out");
  }

  // korvane run by the shell, after `setup` (a umask, a limit, another user).
  ProcessResult Korvane(const std::string& setup, std::vector<std::string> args) {
    // The setup runs in the same shell that then becomes korvane through exec, so a umask, a limit
    // or an ignored signal set there still holds for the program.
    std::vector<std::string> argv = {"/bin/sh",       "-c",      setup + "\nexec \"$0\" \"$@\"",
                                     KorvaneBinary(), "-config", tmp_ / "repos.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions opts;
    opts.cwd = tmp_.path();
    opts.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", git_.home()}, {"TZ", "UTC"}};
    return testing::Run(argv, opts);
  }

  TempDir tmp_;
  Git git_{tmp_ / "home"};
  std::string quoted_;
};

TEST_F(MetricsRun, RepositoriesInSeveralStates) {
  const ProcessResult r = Korvane("", {"-metrics"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string dir = tmp_ / "repos/";
  const std::string quoted_label = "path=\"" + dir + "say \\\"hi\\\" \\\\ there\"";
  // The lines stand in name order, and their last character is used again at the end of the test
  // as the verdict.
  const std::vector<std::string> needs = {
      "korvane_repository_needs_action{name=\"clean\",path=\"" + dir + "clean\"} 0",
      "korvane_repository_needs_action{name=\"dirty\",path=\"" + dir + "dirty\"} 1",
      "korvane_repository_needs_action{name=\"merging\",path=\"" + dir + "merging\"} 1",
      "korvane_repository_needs_action{name=\"missing\",path=\"" + dir + "missing\"} 1",
      "korvane_repository_needs_action{name=\"quoted\"," + quoted_label + "} 0",
  };
  EXPECT_EQ(Lines(r.out, "korvane_repository_needs_action{"), needs);
  EXPECT_EQ(Lines(r.out, "korvane_repository_error{name=\"missing\""),
            std::vector<std::string>{"korvane_repository_error{name=\"missing\",path=\"" + dir +
                                     "missing\"} 1"});
  // The missing repository has no line here at all, not a 0. The conflicted a.txt counts as the
  // one dirty file of the merging repository.
  EXPECT_EQ(Lines(r.out, "korvane_repository_dirty_files{"),
            (std::vector<std::string>{
                "korvane_repository_dirty_files{name=\"clean\",path=\"" + dir + "clean\"} 0",
                "korvane_repository_dirty_files{name=\"dirty\",path=\"" + dir + "dirty\"} 2",
                "korvane_repository_dirty_files{name=\"merging\",path=\"" + dir + "merging\"} 1",
                "korvane_repository_dirty_files{name=\"quoted\"," + quoted_label + "} 0",
            }));
  // A repository without an operation in progress gets no line, so the list has a single entry.
  EXPECT_EQ(Lines(r.out, "korvane_repository_operation{"),
            std::vector<std::string>{"korvane_repository_operation{name=\"merging\",path=\"" + dir +
                                     "merging\",operation=\"MERGING\"} 1"});
  EXPECT_EQ(Lines(r.out, "korvane_repository_conflicts{name=\"merging\""),
            std::vector<std::string>{"korvane_repository_conflicts{name=\"merging\",path=\"" + dir +
                                     "merging\"} 1"});
  // git's fixed test date, 2024-01-02T03:04:05Z.
  EXPECT_EQ(Lines(r.out, "korvane_repository_last_commit_timestamp_seconds{name=\"clean\""),
            std::vector<std::string>{
                "korvane_repository_last_commit_timestamp_seconds{name=\"clean\",path=\"" + dir +
                "clean\"} 1704164645"});
  EXPECT_EQ(Lines(r.out, "korvane_repositories "),
            std::vector<std::string>{"korvane_repositories 5"});
  // The value differs from run to run, so only its form is checked. The leading newline ties the
  // match to the start of a line.
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nkorvane_scan_duration_seconds [0-9.]+\n")));
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nkorvane_last_run_timestamp_seconds [0-9]{10}(\\.[0-9]+)?\n")));

  // The verdict is the JSON document's, record for record (both in name order).
  const ProcessResult json = Korvane("", {"-json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  std::vector<std::string> from_json;
  // The six spaces select the member of a record. The needs_action of the summary is indented by
  // four and holds a number, so it does not match.
  const std::regex member("\n      \"needs_action\": (true|false),");
  for (auto it = std::sregex_iterator(json.out.begin(), json.out.end(), member);
       it != std::sregex_iterator(); ++it) {
    from_json.push_back((*it)[1] == "true" ? "1" : "0");
  }
  std::vector<std::string> from_metrics;
  // Takes the final 0 or 1 of each line, which gives 0, 1, 1, 1, 0 to compare with the JSON
  // values.
  for (const std::string& line : needs) from_metrics.push_back(line.substr(line.size() - 1));
  EXPECT_EQ(from_json, from_metrics);
}

TEST_F(MetricsRun, OutputReplacesTheFileInOneStep) {
  const std::string file = tmp_ / "out/report.json";
  // A new file is 0644 whatever the umask: the collector reads it as another user.
  const ProcessResult made = Korvane("umask 077", {"-json", "-output", file});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "");
  // Under umask 077 a file created with 0644 would end up as 0600, so this mode cannot come from
  // the creation alone.
  EXPECT_EQ(ModeOf(file), 0644u);
  // The JSON report holds no time of the run, so a second run to standard output can serve as the
  // expected content.
  EXPECT_EQ(ReadFile(file), Korvane("", {"-json"}).out);

  // An existing file keeps its mode; -exit-code still says what the report says.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  const ProcessResult again = Korvane("", {"-metrics", "-exit-code", "--output=" + file});
  EXPECT_EQ(again.exit_code, 3) << again.err;
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(Lines(ReadFile(file), "korvane_repositories "),
            std::vector<std::string>{"korvane_repositories 5"});

  // A link is written through: it stays a link, and its target gets the report.
  ASSERT_EQ(::symlink("report.json", (tmp_ / "out/link.txt").c_str()), 0);
  const ProcessResult linked = Korvane("", {"-no-color", "-output", tmp_ / "out/link.txt"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not show that a plain file had
  // taken its place.
  ASSERT_EQ(::lstat((tmp_ / "out/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(file), Korvane("", {"-no-color"}).out);
  // The full listing also shows that no temporary file was left behind.
  EXPECT_EQ(Entries(tmp_ / "out"), (std::vector<std::string>{"link.txt", "report.json"}));
}

TEST_F(MetricsRun, FailedOutputKeepsTheOldFile) {
  // The count 1 differs from the 5 of a real run, so a replaced file cannot pass for the old one.
  const std::string old_report = "korvane_repositories 1\n";
  const std::string file = tmp_ / "out/korvane.prom";
  WriteFile(file, old_report);
  ASSERT_EQ(::mkfifo((tmp_ / "out/pipe").c_str(), 0644), 0);
  MakeDirs(tmp_ / "out/dir");
  const std::string prefix = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to write the report: )";
  struct Case {
    std::string setup;
    std::string path;
    std::string reason;  // a regular expression
  };
  const std::string out = tmp_ / "out";
  // An ignored signal stays ignored across exec, so going over the limit makes the write fail with
  // "file too large" instead of killing the process. The error names the temporary file beside the
  // target, with digits that vary.
  const Case cases[] = {
      // The file-size limit makes the write itself fail, as a full disk would.
      {"trap '' XFSZ; ulimit -f 1", file,
       "write " + out + R"(/\.korvane\.prom\.tmp\d+: file too large)"},
      {"", out + "/dir", "open " + out + "/dir: is a directory"},
      {"", out + "/pipe", out + "/pipe: not a regular file"},
      {"", tmp_ / "nowhere/korvane.prom",
       "create temporary file in " + tmp_.path() + "/nowhere: no such file or directory"},
  };
  for (const Case& c : cases) {
    // The outcome must not depend on the format of the report, so each case runs with three of
    // them.
    for (const char* format : {"-metrics", "-json", "-html"}) {
      SCOPED_TRACE(c.path + " " + format);
      const ProcessResult r = Korvane(c.setup, {format, "-output", c.path});
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_TRUE(std::regex_match(r.err, std::regex(prefix + c.reason + "\n"))) << r.err;
      EXPECT_EQ(ReadFile(file), old_report);
      // The listing catches a leftover temporary file, and also a pipe or directory that was
      // replaced. The check after it shows that nothing was put inside the directory.
      EXPECT_EQ(Entries(out), (std::vector<std::string>{"dir", "korvane.prom", "pipe"}));
      EXPECT_EQ(Entries(out + "/dir"), std::vector<std::string>{});
    }
  }
}

TEST_F(MetricsRun, DirectoryTheUserCannotWriteKeepsTheOldFile) {
  // Root's rights pass over the directory's mode, so the run drops them for the user nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to the user nobody";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string file = tmp_ / "out/korvane.prom";
  WriteFile(file, "old\n");
  // The user nobody may write to the file itself but cannot create a file beside it in the 0755
  // directory. The run must then fail, not write into the old file in place.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod((tmp_ / "out").c_str(), 0755), 0);
  // A separate config with only a missing path, so the run does not depend on nobody being able to
  // read a repository.
  WriteFile(tmp_ / "nobody.ini", "[projects]\nmissing = " + (tmp_ / "repos/missing") + "\n");
  std::vector<std::string> argv = {
      "/usr/bin/setpriv", "--reuid=nobody",    "--regid=nogroup", "--clear-groups", KorvaneBinary(),
      "-config",          tmp_ / "nobody.ini", "-metrics",        "-output",        file};
  ProcessOptions opts;
  opts.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}};
  const ProcessResult r = testing::Run(argv, opts);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // Only part of the line is compared, which leaves the time at its start unchecked.
  EXPECT_NE(r.err.find("failed to write the report: create temporary file in " + (tmp_ / "out") +
                       ": permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(file), "old\n");
  EXPECT_EQ(Entries(tmp_ / "out"), std::vector<std::string>{"korvane.prom"});
}

TEST_F(MetricsRun, UsageErrors) {
  // The message names the clashing flags in an order of its own, not that of the command line:
  // "-metrics -json" is reported as "-json and -metrics".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-output", ""}, "-output needs a file name\n"},
      {{"-output="}, "-output needs a file name\n"},
      {{"-metrics", "-json"}, "-json and -metrics cannot be used together"},
      {{"-html", "-metrics", "-mail"}, "-html, -mail and -metrics cannot be used together"},
  };
  for (const auto& [args, message] : cases) {
    const ProcessResult r = Korvane("", args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    // Only the start of the error output is compared, so whatever follows the message is left
    // open.
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace korvane::testing
