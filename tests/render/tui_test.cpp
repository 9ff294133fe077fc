/*
 * Compares the text that TUI renders for hand-built repository records with expected strings, byte
 * for byte. Table puts the records, their counted summary, a clock fixed at kNow and a palette
 * into one ReportInput and returns the rendered string, so a test comes down to records, settings
 * and the text they should give. The plain tests pin down columns, details, compact mode and
 * escaping; ColouredTable then spells out one busy repository with the parameters of a given
 * palette. Some tests call statusCell directly, for the status text together with its needs-action
 * flag, and the last one checks the style behind each kind of part.
 */
#include "render/tui.h"

#include <gtest/gtest.h>

#include <sstream>

#include "styles/styles.h"
#include "support/testutil.h"

namespace korvane::render {
namespace {

using report::BranchInfo;
using report::RepoStatus;
using util::TimePoint;

constexpr int64_t kNow = 1709640000;  // 2024-03-05T12:00:00Z
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// age is in seconds before kNow, so the age in an expected line can be worked out from it: 5 *
// kDay is shown as "5d ago", and 90 * kDay before 2024-03-05 is 2023-12-06. stale is a flag set by
// hand and not derived from age.
BranchInfo Branch(std::string name, bool head, int64_t ahead, int64_t behind, int64_t age,
                  bool stale = false) {
  BranchInfo b;
  b.Name = std::move(name);
  b.IsHead = head;
  b.Ahead = ahead;
  b.Behind = behind;
  b.LastCommitAt = TimePoint::At(kNow - age);
  b.IsStale = stale;
  return b;
}

// Four repositories in the states the table must tell apart, in name order.
std::vector<RepoStatus> Fixture() {
  RepoStatus api;
  api.Name = "api";
  api.Path = "/home/me/code/api";
  api.CurrentBranch = "main";
  api.IsClean = true;
  api.LocalBranches = std::vector<BranchInfo>{Branch("main", true, 0, 0, 5 * kDay)};

  RepoStatus broken;
  broken.Name = "broken";
  broken.Path = "/srv/broken";
  broken.CurrentBranch = "a-branch-name-longer-than-any-other";
  broken.Fail(Error("failed to open repo: repository not found"));

  RepoStatus frontend;
  frontend.Name = "frontend";
  frontend.Path = "/home/me/code/frontend";
  frontend.CurrentBranch = "main";
  frontend.IsClean = false;
  frontend.ChangedFiles = std::map<std::string, int64_t>{{".md", 1}, {".go", 3}};
  frontend.StashCount = 1;
  frontend.LocalBranches = std::vector<BranchInfo>{Branch("main", true, 2, 0, 3 * kHour),
                                                   Branch("old", false, 0, 0, 90 * kDay, true)};

  RepoStatus tools;
  tools.Name = "tools";
  tools.Path = "/opt/tools";
  tools.CurrentBranch = "develop";
  tools.IsClean = true;
  tools.HasNoRemote = true;
  // The two branches feed one status cell: ↓3 comes from develop, ↑1 from the feature branch, and
  // both are stale, which gives "↑1 ↓3 2 stale (No Remote)". IsClean is true, yet these parts
  // leave no CLEAN in the cell.
  tools.LocalBranches =
      std::vector<BranchInfo>{Branch("develop", true, 0, 3, 40 * kDay, true),
                              Branch("feature/über-lang", false, 1, 0, 35 * kDay, true)};
  return {api, broken, frontend, tools};
}

config::Settings Settings(bool compact = false, bool summary = true) {
  config::Settings s;
  s.CompactMode = compact;
  s.ShowSummary = summary;
  s.ReplacePathPrefix = "/home/me";
  s.ReplaceWith = "~";
  return s;
}

// The summary is counted over all records passed in, including rows that compact mode will hide.
// The report holds only a pointer to the clock, which is a local here; that works because TUI has
// returned its string before the clock goes out of scope.
std::string Table(const std::vector<RepoStatus>& records, const config::Settings& settings,
                  bool details, styles::Profile profile = styles::Profile::Plain) {
  const util::FixedClock clock(TimePoint::At(kNow));
  ReportInput report;
  report.records = records;
  report.summary = report::CountSummary(records);
  report.settings = settings;
  report.clock = &clock;
  report.details = details;
  report.palette.profile = profile;
  return TUI(report);
}

std::string Rule(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "─";
  return s;
}

// Columns: name 8 + 2, branch 7 + 2 (the failed record's branch does not count), status 37 + 2.
const std::string kHeading = "NAME      BRANCH   STATUS                                 PATH\n";
// The frontend row sets the status width: "DIRTY (3.go, 1.md)" has 18 cells, and " ↑2", " 1 stash"
// and " 1 stale" add 3, 8 and 8, which makes 37. An arrow counts as one cell though it is three
// bytes long.
const std::string kRows[] = {
    "api       main     CLEAN                                  ~/code/api\n",
    "broken    ???      ERROR                                  /srv/broken\n",
    "frontend  main     DIRTY (3.go, 1.md) ↑2 1 stash 1 stale  ~/code/frontend\n",
    "tools     develop  ↑1 ↓3 2 stale (No Remote)              /opt/tools\n",
};

// The long rule is the three column widths plus 60, here 8 + 7 + 37 + 60 = 112. Ahead is 2 for
// frontend and tools, Behind is 1 for tools, and the last line says 3 of 4 because api alone needs
// nothing.
TEST(TUI, PlainTable) {
  std::vector<RepoStatus> records = Fixture();
  const std::string want = kHeading + Rule(8 + 7 + 37 + 60) + "\n" + kRows[0] + kRows[1] +
                           kRows[2] + kRows[3] + "\n" + Rule(40) +
                           "\n"
                           "SUMMARY:\n"
                           "  Total Projects: 4\n"
                           "  Dirty:         [ 1 ] (Action required!)\n"
                           "  Ahead:         [ 2 ] (Need to push)\n"
                           "  Behind:        [ 1 ] (Need to pull)\n"
                           "  Errors:        [ 1 ]\n" +
                           Rule(40) +
                           "\n"
                           "3 of 4 repositories need attention — 1 dirty, 2 ahead, 1 behind, "
                           "1 stashed, 1 error\n";
  EXPECT_EQ(Table(records, Settings(), false), want);
}

// Each row is followed by its own detail lines and closed by an 80-cell rule. Branch names are
// padded to 25 cells, so "main" gets 21 spaces and "feature/über-lang", with 17 cells, gets 8.
// Ages of 3 hours and 5 days are relative, while those of 35 days and more appear as dates. The
// head branch is marked with *─.
TEST(TUI, PlainDetails) {
  const std::string rule80 = Rule(80) + "\n";
  const std::string want = kHeading + Rule(112) + "\n" + kRows[0] +
                           "  *─ Branch: main                      (5d ago)\n" + rule80 + kRows[1] +
                           "  failed to open repo: repository not found\n" + rule80 + kRows[2] +
                           "  └─ Stashes: 1\n"
                           "  *─ Branch: main                      ↑2 (3h ago)\n"
                           "  ├─ Branch: old                       (2023-12-06) [STALE]\n" +
                           rule80 + kRows[3] +
                           "  *─ Branch: develop                   ↓3 (2024-01-25) [STALE]\n"
                           "  ├─ Branch: feature/über-lang         ↑1 (2024-01-30) [STALE]\n" +
                           rule80;
  const std::string table = Table(Fixture(), Settings(false, false), true);
  EXPECT_EQ(table, want);
}

TEST(TUI, CompactMode) {
  // Only broken and frontend need action; the widths follow the kept rows alone.
  const std::string want = "NAME      BRANCH   STATUS                                 PATH\n" +
                           Rule(112) + "\n" + kRows[1] + kRows[2] + "\n" + Rule(40) + "\n" +
                           "SUMMARY:\n"
                           "  Total Projects: 3\n"
                           "  (Compact Mode: showing 2 repos needing action)\n"
                           "  Dirty:         [ 1 ] (Action required!)\n"
                           "  Ahead:         [ 1 ] (Need to push)\n"
                           "  Behind:        [ 0 ] \n"
                           "  Errors:        [ 1 ]\n" +
                           Rule(40) +
                           "\n"
                           "2 of 3 repositories need attention — 1 dirty, 1 ahead, 1 stashed, "
                           "1 error\n";
  // Without tools no record is behind, so the summary keeps a zero Behind line with an empty hint,
  // while the closing sentence leaves out behind altogether. api has no row but still counts in
  // "Total Projects: 3".
  std::vector<RepoStatus> records = Fixture();
  records.pop_back();  // without tools
  EXPECT_EQ(Table(records, Settings(true), false), want);
}

// With no rows kept, the widths fall back to the headings, except that the branch column is 7
// although BRANCH has six letters: 4 + 7 + 6 + 60 = 77. In the last line the noun follows the
// total and the verb the first number, so 0 of 1 gives "repository need".
TEST(TUI, CompactModeWithNothingToDo) {
  std::vector<RepoStatus> records = {Fixture()[0]};
  const std::string want = "NAME  BRANCH   STATUS  PATH\n" + Rule(4 + 7 + 6 + 60) + "\n" + "\n" +
                           Rule(40) + "\n" +
                           "SUMMARY:\n"
                           "  Total Projects: 1\n"
                           "  (Compact Mode: showing 0 repos needing action)\n"
                           "  Dirty:         [ 0 ] \n"
                           "  Ahead:         [ 0 ] \n"
                           "  Behind:        [ 0 ] \n"
                           "  Errors:        [ 0 ]\n" +
                           Rule(40) + "\n" + "0 of 1 repository need attention\n";
  EXPECT_EQ(Table(records, Settings(true), false), want);
  EXPECT_EQ(Table(records, Settings(true, false), false),
            "NAME  BRANCH   STATUS  PATH\n" + Rule(77) + "\n");
}

TEST(TUI, WithoutSummary) {
  const std::string table = Table(Fixture(), Settings(false, false), false);
  EXPECT_EQ(table, kHeading + Rule(112) + "\n" + kRows[0] + kRows[1] + kRows[2] + kRows[3]);
}

// The name and branch columns are as wide as their longest value in bytes, but each value is
// padded by the cells it takes on screen. "résumé" makes the name column 8 and gets 2 + 2 spaces;
// "中文" fills 4 cells and gets 4 + 2. "topic/ü" has 7 cells but 8 bytes, so the branch column is 8.
TEST(TUI, ColumnWidths) {
  RepoStatus accented;  // six characters, eight bytes
  accented.Name = "résumé";
  accented.CurrentBranch = "main";
  accented.IsClean = true;
  accented.Path = "/r";
  RepoStatus wide;
  wide.Name = "中文";  // four cells, six bytes
  wide.CurrentBranch = "topic/ü";
  wide.IsClean = true;
  wide.Path = "/w";
  const std::string table = Table({accented, wide}, Settings(false, false), false);
  EXPECT_EQ(table, "NAME      BRANCH    STATUS  PATH\n" + Rule(8 + 8 + 6 + 60) + "\n" +
                       "résumé    main      CLEAN   /r\n"
                       "中文      topic/ü   CLEAN   /w\n");
}

TEST(TUI, FailedRecordNeverWidensTheBranchColumn) {
  RepoStatus failed;
  failed.Name = "x";
  failed.Path = "/x";
  failed.CurrentBranch = "a-very-long-branch-name";
  failed.IsClean = false;
  failed.StashCount = 2;
  failed.Fail(Error("failed to get status: broken index"));
  EXPECT_EQ(Table({failed}, Settings(false, false), false),
            "NAME  BRANCH   STATUS  PATH\n" + Rule(77) + "\n" + "x     ???      ERROR   /x\n");
  // With details the failed row says why, and nothing of the fields read before the failure.
  EXPECT_EQ(Table({failed}, Settings(false, false), true),
            "NAME  BRANCH   STATUS  PATH\n" + Rule(77) + "\n" + "x     ???      ERROR   /x\n" +
                "  failed to get status: broken index\n" + Rule(80) + "\n");
}

TEST(TUI, TabInANameIsShownEscaped) {
  RepoStatus r;
  r.Name = "a\tb";
  r.CurrentBranch = "main";
  r.IsClean = true;
  r.Path = "/t";
  EXPECT_EQ(Table({r}, Settings(false, false), false),
            "NAME  BRANCH   STATUS  PATH\n" + Rule(77) + "\n" + "a\\tb  main     CLEAN   /t\n");
}

TEST(TUI, OutsideTextIsEscapedAndAlignedAsShown) {
  RepoStatus r;
  r.Name = "n\x1b[5m";
  r.CurrentBranch = "b\xe2\x80\xae";
  r.IsClean = false;
  r.ChangedFiles = std::map<std::string, int64_t>{{".\x1b]0;t\x07", 1}};
  r.Path = "/home/me/p\xc2\x9b\xff";
  r.LocalBranches = std::vector<BranchInfo>{Branch("b\xe2\x80\xae", true, 0, 0, kHour)};
  config::Settings settings = Settings(false, false);
  settings.ReplaceWith = "\x1b[31m~";
  const std::string table = Table({r}, settings, true);
  // Columns: name "n\x1b[5m" 8 + 2, branch "b\u202e" 7 + 2, status 22 + 2.
  EXPECT_EQ(table, "NAME      BRANCH   STATUS                  PATH\n" + Rule(8 + 7 + 22 + 60) +
                       "\n"
                       "n\\x1b[5m  b\\u202e  DIRTY (1.\\x1b]0;t\\x07)  \\x1b[31m~/p\\u009b\\xff\n"
                       "  *\xe2\x94\x80 Branch: b\\u202e" +
                       std::string(18, ' ') + " (1h ago)\n" + Rule(80) + "\n");
}

std::string Sgr(const std::string& params, const std::string& text) {
  return "\x1b[" + params + "m" + text + "\x1b[0m";
}

// Headings: bold and underlined character by character, spaces only underlined.
std::string H(const std::string& text) {
  std::string out;
  // H("NAME") gives four sequences, one for each letter. The loop goes byte by byte, so the text
  // has to be ASCII; a multi-byte character would be split between sequences.
  for (char c : text) out += c == ' ' ? Sgr("4", " ") : Sgr("1;4;4", std::string(1, c));
  return out;
}

// Each string is the parameter part of one SGR sequence, for example "38;5;214". The tests fill
// the fields by position and all have the same type, so reordering them would swap colours without
// a compile error.
struct Palette {
  std::string clean, dirty, ahead, error, muted, branch, path;
};

// The expected output for OneBusyRepo with details and summary on. Widths come from the text
// without escapes: "DIRTY (1.go) ↑1 ↓2 1 stash" has 26 cells, so the rule is 4 + 7 + 26 + 60 = 97
// and STATUS is followed by 22 spaces. In the row the spaces between parts lie outside the
// sequences; in the details " ↑1" carries its space inside.
std::string ColouredTable(const Palette& p) {
  const std::string spaces21(21, ' ');
  return H("NAME") + "  " + H("BRANCH") + "   " + H("STATUS") + std::string(22, ' ') + H("PATH") +
         "\n" + Sgr(p.muted, Rule(97)) + "\n" +
         // the row
         H("api") + "   " + Sgr(p.branch, "main") + "     " + Sgr(p.dirty, "DIRTY (1.go)") + " " +
         Sgr(p.ahead, "↑1") + " " + Sgr(p.error, "↓2") + " " + Sgr(p.dirty, "1 stash") + "  " +
         Sgr(p.path, "/p") + "\n" +
         // its details
         "  └─ " + Sgr(p.dirty, "Stashes") + ": 1\n" + Sgr(p.clean, "  *─") +
         " Branch: " + Sgr(p.branch, "main") + spaces21 + Sgr(p.ahead, " ↑1") +
         Sgr(p.error, " ↓2") + Sgr(p.muted, " (2h ago)") + "\n" + Sgr(p.muted, Rule(80)) + "\n" +
         // the summary
         "\n" + Sgr(p.muted, Rule(40)) + "\n" + H("SUMMARY:") + "\n" +
         "  Total Projects: 1\n"
         "  Dirty:         [ " +
         Sgr(p.dirty, "1") + " ] " + Sgr(p.dirty, "(Action required!)") +
         "\n"
         "  Ahead:         [ " +
         Sgr(p.ahead, "1") + " ] " + Sgr(p.ahead, "(Need to push)") +
         "\n"
         "  Behind:        [ " +
         Sgr(p.error, "1") + " ] " + Sgr(p.error, "(Need to pull)") +
         "\n"
         "  Errors:        [ " +
         Sgr(p.muted, "0") + " ]\n" + Sgr(p.muted, Rule(40)) + "\n" +
         // the attention line, in the colour of what needs doing
         Sgr(p.dirty, "1 of 1 repository needs attention — 1 dirty, 1 ahead, 1 behind, 1 stashed") +
         "\n";
}

std::vector<RepoStatus> OneBusyRepo() {
  RepoStatus r;
  r.Name = "api";
  r.Path = "/p";
  r.CurrentBranch = "main";
  r.IsClean = false;
  r.ChangedFiles = std::map<std::string, int64_t>{{".go", 1}};
  r.StashCount = 1;
  r.LocalBranches = std::vector<BranchInfo>{Branch("main", true, 1, 2, 2 * kHour)};
  return {r};
}

TEST(TUI, FailedRowDetailIsMutedAndEscaped) {
  RepoStatus failed;
  failed.Name = "x";
  failed.Path = "/x";
  failed.Fail(Error("path does not exist: /tmp/a\x1b[2Jb\nc"));
  const std::string table =
      Table({failed}, Settings(false, false), true, styles::Profile::Color256);
  const std::string want = Sgr("38;5;242", "  path does not exist: /tmp/a\\x1b[2Jb\\nc") + "\n" +
                           Sgr("38;5;242", Rule(80)) + "\n";
  // The size check has to stop the test, because with a shorter table the unsigned subtraction
  // below would wrap and substr would throw. Only the tail is compared: the muted reason and the
  // closing rule.
  ASSERT_GE(table.size(), want.size());
  EXPECT_EQ(table.substr(table.size() - want.size()), want);
  EXPECT_EQ(table.find("\x1b[2J"), std::string::npos) << table;
}

TEST(TUI, EscapeSequences256) {
  const Palette p{"92", "38;5;214", "38;5;39", "38;5;196", "38;5;242", "38;5;212", "38;5;240"};
  EXPECT_EQ(Table(OneBusyRepo(), Settings(), true, styles::Profile::Color256), ColouredTable(p));
  EXPECT_EQ(Table(OneBusyRepo(), Settings(), true, styles::Profile::FullColor), ColouredTable(p));
}

TEST(TUI, EscapeSequences16) {
  const Palette p{"92", "93", "94", "91", "90", "95", "90"};
  EXPECT_EQ(Table(OneBusyRepo(), Settings(), true, styles::Profile::Color16), ColouredTable(p));
}

TEST(TUI, SameLayoutInEveryProfile) {
  for (bool compact : {false, true}) {
    const std::string plain = Table(Fixture(), Settings(compact), true);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    for (auto profile :
         {styles::Profile::FullColor, styles::Profile::Color256, styles::Profile::Color16}) {
      const std::string coloured = Table(Fixture(), Settings(compact), true, profile);
      EXPECT_NE(coloured, plain);
      EXPECT_EQ(korvane::testing::StripEscapes(coloured), plain);
    }
  }
}

TEST(StatusCell, JoinsStyledFragments) {
  const styles::Palette colour{styles::Profile::Color256, true};
  // Fixture is indexed by position in this test: 0 is api, 1 broken, 2 frontend and 3 tools, so a
  // record inserted there would shift them. Each part has its own sequence, with uncoloured spaces
  // between.
  RepoStatus r = Fixture()[3];  // tools
  auto [cell, needs_action] = statusCell(r, colour);
  EXPECT_EQ(cell, Sgr("38;5;39", "↑1") + " " + Sgr("38;5;196", "↓3") + " " +
                      Sgr("38;5;242", "2 stale") + " " + Sgr("38;5;86", "(No Remote)"));
  EXPECT_TRUE(needs_action);

  auto [error_cell, failed_needs_action] = statusCell(Fixture()[1], colour);
  EXPECT_EQ(error_cell, Sgr("38;5;196", "ERROR"));
  EXPECT_TRUE(failed_needs_action);

  auto [clean_cell, clean_needs_action] = statusCell(Fixture()[0], colour);
  EXPECT_EQ(clean_cell, Sgr("92", "CLEAN"));
  EXPECT_FALSE(clean_needs_action);

  const styles::Palette plain{styles::Profile::Plain, true};
  EXPECT_EQ(statusCell(Fixture()[2], plain).first, "DIRTY (3.go, 1.md) ↑2 1 stash 1 stale");
}

TEST(TUI, FetchFailureIsMutedAndItsMessageClippedAndEscapedInTheDetails) {
  RepoStatus r = OneBusyRepo()[0];
  r.StashCount = 0;
  r.IsClean = true;
  r.LocalBranches = std::vector<BranchInfo>{Branch("main", true, 0, 0, 2 * kHour)};
  // git's reason comes last, after whatever the remote said: the end is what is kept.
  r.FetchError = std::string(400, 'x') + "\nfatal: \x1b[2Jgone\nerror: could not fetch origin";
  // The raw message has 400 + 46 = 446 bytes and the last 300 are kept, so 146 are reported as
  // dropped and 400 - 146 = 254 x remain. The limit applies to the bytes before escaping; the
  // escaped text is longer than 300.
  const std::string message = "(146 earlier bytes)…" + std::string(254, 'x') +
                              "\\nfatal: \\x1b[2Jgone\\nerror: could not fetch origin";

  auto [cell, needs_action] = statusCell(r, styles::Palette{styles::Profile::Color256, true});
  EXPECT_EQ(cell, Sgr("92", "CLEAN") + " " + Sgr("38;5;242", "fetch failed"));
  EXPECT_FALSE(needs_action);

  const std::string table = Table({r}, Settings(false, false), true, styles::Profile::Color256);
  const std::string details = Sgr("38;5;242", "  └─ Fetch failed: " + message) + "\n" +
                              Sgr("92", "  *─") + " Branch: " + Sgr("38;5;212", "main") +
                              std::string(21, ' ') + Sgr("38;5;242", " (2h ago)") + "\n" +
                              Sgr("38;5;242", Rule(80)) + "\n";
  ASSERT_GE(table.size(), details.size());
  EXPECT_EQ(table.substr(table.size() - details.size()), details);
  EXPECT_EQ(table.find("\x1b[2J"), std::string::npos);

  // Without details the message stays out of the table.
  const std::string plain = Table({r}, Settings(false, false), false);
  EXPECT_EQ(plain.find("fatal"), std::string::npos) << plain;
  EXPECT_NE(plain.find("CLEAN fetch failed"), std::string::npos) << plain;
}

// An operation, conflicts and an unpushed branch: the operation first in the error colour, the
// conflicts beside DIRTY, the unpushed branches muted after the stale ones, no CLEAN; under -v
// the unpushed branch says where its commits are not.
TEST(TUI, OperationConflictsAndUnpushedBranches) {
  RepoStatus r = OneBusyRepo()[0];
  r.StashCount = 0;
  r.Operation = "REBASE 2/5";
  r.ConflictCount = 2;
  BranchInfo wip = Branch("wip", false, 0, 0, 40 * kDay, true);
  // The two unpushed figures are set separately because they are shown in different places: the
  // branch's 3 commits as ↑3 in the details, the record's count of 1 branch in the status cell.
  wip.Unpushed = 3;
  r.LocalBranches = std::vector<BranchInfo>{Branch("main", true, 0, 0, 2 * kHour), wip};
  r.UnpushedBranches = 1;
  const styles::Palette pal{styles::Profile::Color256, true};
  auto [cell, needs_action] = statusCell(r, pal);
  EXPECT_EQ(cell, pal.Render(styles::ErrorStyle, "REBASE 2/5") + " " +
                      pal.Render(styles::DirtyStyle, "DIRTY (1.go)") + " " +
                      pal.Render(styles::ErrorStyle, "2 conflicts") + " " +
                      pal.Render(styles::MutedStyle, "1 stale") + " " +
                      pal.Render(styles::DirtyStyle, "1 unpushed"));
  EXPECT_TRUE(needs_action);

  const std::string table = Table({r}, Settings(false, false), true);
  EXPECT_NE(
      table.find("api   main     REBASE 2/5 DIRTY (1.go) 2 conflicts 1 stale 1 unpushed  /p\n"),
      std::string::npos)
      << table;
  EXPECT_NE(table.find("  ├─ Branch: wip                       ↑3 (on no remote) (2024-01-25) "
                       "[STALE]\n"),
            std::string::npos)
      << table;
  const std::string coloured = Table({r}, Settings(false, false), true, styles::Profile::Color256);
  EXPECT_NE(coloured.find(pal.Render(styles::AheadStyle, " ↑3") +
                          pal.Render(styles::MutedStyle, " (on no remote)")),
            std::string::npos)
      << coloured;

  // Commits on no remote alone need action, and the row is not CLEAN.
  RepoStatus quiet = r;
  // Of the reasons for action only the unpushed branch is left, since being stale is not one. The
  // default palette adds no escapes, as the expected text shows.
  quiet.Operation.clear();
  quiet.ConflictCount = 0;
  quiet.IsClean = true;
  auto [quiet_cell, quiet_needs] = statusCell(quiet, styles::Palette{});
  EXPECT_EQ(quiet_cell, "1 stale 1 unpushed");
  EXPECT_TRUE(quiet_needs);
}

TEST(PartStyles, EveryKind) {
  // Several kinds share a style, so colour alone does not identify a part: error, behind,
  // operation and conflicts all use ErrorStyle.
  const std::pair<partKind, styles::Style> cases[] = {
      {partError, styles::ErrorStyle},       {partDirty, styles::DirtyStyle},
      {partAhead, styles::AheadStyle},       {partBehind, styles::ErrorStyle},
      {partStash, styles::DirtyStyle},       {partClean, styles::CleanStyle},
      {partStale, styles::MutedStyle},       {partNoRemote, styles::RemoteStyle},
      {partFetchFailed, styles::MutedStyle}, {partOperation, styles::ErrorStyle},
      {partConflicts, styles::ErrorStyle},   {partUnpushed, styles::DirtyStyle},
  };
  for (const auto& [kind, style] : cases) EXPECT_EQ(partStyle(kind), style) << kind;
}

}  // namespace
}  // namespace korvane::render
