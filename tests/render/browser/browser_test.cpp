// Loads HTML reports into headless Chromium and checks the DOM that the browser built: every
// row is there, hostile names are shown as text, and no injected script ran. Exits with 77
// (skipped) when Chromium is not installed. The first argument, when given, is the directory
// where screenshots of the reports are saved.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "render/html.h"
#include "support/dom.h"
#include "support/testutil.h"

namespace korvane::render {
namespace {

using korvane::testing::ProcessResult;
using korvane::testing::TempDir;
using korvane::testing::dom::FindAll;
using korvane::testing::dom::Node;
using korvane::testing::dom::TextContent;
using report::BranchInfo;
using report::RepoStatus;

std::string g_chromium = "/usr/bin/chromium";
std::string g_screenshot_dir;

// Each payload marks the page if it ever runs as script.
const std::string kHostileName =
    "<img src=x onerror=document.body.setAttribute('data-pwned','name')> & \"co\" + 'x'";
const std::string kHostileBranch = "<svg/onload=document.body.setAttribute('data-pwned','branch')>";
const std::string kHostileError =
    "</span><script>document.body.setAttribute('data-pwned','error')</script>";
const std::string kHostilePath =
    "/src/<img src=y onerror=document.body.setAttribute('data-pwned','path')>";

// Runs Chromium on a local file with a fresh profile and nothing fetched from the network.
ProcessResult Chromium(const TempDir& dir, const std::string& file, std::vector<std::string> mode) {
  std::vector<std::string> argv = {"timeout", "120", g_chromium, "--headless", "--no-sandbox",
                                   "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + dir / "profile",
                                   // Lets pending tasks such as an image's error handler run
                                   // before the DOM is read.
                                   "--virtual-time-budget=3000"};
  argv.insert(argv.end(), mode.begin(), mode.end());
  argv.push_back("file://" + file);
  korvane::testing::ProcessOptions opts;
  opts.env = {{"HOME", dir.path()}, {"LC_ALL", "C.UTF-8"}};
  return korvane::testing::Run(argv, opts);
}

std::unique_ptr<Node> LoadDOM(const TempDir& dir, const std::string& html) {
  const std::string file = dir / "page.html";
  korvane::testing::WriteFile(file, html);
  const ProcessResult res = Chromium(dir, file, {"--dump-dom"});
  EXPECT_EQ(res.exit_code, 0) << res.err;
  std::string err;
  auto root = korvane::testing::dom::Parse(res.out, err);
  EXPECT_TRUE(root) << err << "\n" << res.out;
  return root;
}

// Saves what the browser shows of the page last loaded in `dir`, when a directory was given.
void Screenshot(const TempDir& dir, const std::string& name, const std::string& size = "1280,640") {
  if (g_screenshot_dir.empty()) return;
  const std::string png = g_screenshot_dir + "/" + name;
  const ProcessResult shot =
      Chromium(dir, dir / "page.html",
               {"--screenshot=" + png, "--window-size=" + size, "--hide-scrollbars"});
  EXPECT_EQ(shot.exit_code, 0) << shot.err;
  EXPECT_EQ(access(png.c_str(), R_OK), 0) << "no screenshot at " << png;
  std::cout << "screenshot: " << png << "\n";
}

// The marks an executed payload leaves, or that a parser turned text into elements.
void ExpectNoScriptRan(const Node& root) {
  const Node* body = FindAll(root, "body").at(0);
  EXPECT_FALSE(body->HasAttr("data-pwned")) << "a payload ran: " << body->Attr("data-pwned");
  for (const char* tag : {"img", "svg", "script", "iframe"}) {
    EXPECT_TRUE(FindAll(root, tag).empty()) << "a <" << tag << "> element was injected";
  }
  EXPECT_EQ(TextContent(*FindAll(root, "title").at(0)), "Korvane Report");
}

std::vector<RepoStatus> FixtureRecords() {
  RepoStatus api;
  api.Name = "api";
  api.Path = "/home/dev/src/api";
  api.CurrentBranch = "main";
  api.ChangedFiles = std::map<std::string, int64_t>{{".go", 3}, {".md", 1}};
  api.LocalBranches = std::vector<BranchInfo>{{"main", true, 2, 1, {}, false}};
  api.StashCount = 1;

  RepoStatus notes;
  notes.Name = "notes";
  notes.Path = "/home/dev/notes";
  notes.CurrentBranch = "main";
  notes.IsClean = true;
  notes.ChangedFiles = std::map<std::string, int64_t>{};
  notes.LocalBranches =
      std::vector<BranchInfo>{{"main", true, 0, 0, {}, false}, {"old", false, 0, 0, {}, true}};
  notes.HasNoRemote = true;

  RepoStatus hostile;
  hostile.Name = kHostileName;
  hostile.Path = kHostilePath;
  hostile.CurrentBranch = kHostileBranch;
  hostile.Fail(Error(kHostileError));
  return {api, notes, hostile};
}

TEST(Browser, ControlPayloadRunsWhenInsertedRaw) {
  // Proves the checks below can fail: the same payloads pasted in unescaped do run.
  TempDir dir;
  const auto root = LoadDOM(dir, "<!DOCTYPE html><html><head><title>raw</title></head><body><p>" +
                                     kHostileName + "</p></body></html>");
  ASSERT_TRUE(root);
  EXPECT_EQ(FindAll(*root, "body").at(0)->Attr("data-pwned"), "name");
}

TEST(Browser, ReportRendersRowsAndShowsHostileTextAsText) {
  TempDir dir;
  const auto records = FixtureRecords();
  const util::FixedClock clock(util::TimePoint::At(1704164645, 3600));
  ReportInput report;
  report.version = "1.3.0";
  report.records = records;
  report.summary = report::CountSummary(records);
  report.clock = &clock;
  const auto root = LoadDOM(dir, HTML(report));
  ASSERT_TRUE(root);
  ExpectNoScriptRan(*root);

  // The browser adds a tbody to the summary table too; the rows are in the first table's.
  const auto tables = FindAll(*root, "table");
  ASSERT_EQ(tables.size(), 2u);
  const auto bodies = FindAll(*tables[0], "tbody");
  ASSERT_EQ(bodies.size(), 1u);
  const auto rows = FindAll(*bodies[0], "tr");
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::vector<std::string>> want = {
      {"api", "main", "DIRTY (3.go, 1.md) ↑2 ↓1 1 stash", "/home/dev/src/api"},
      {"notes", "main", "CLEAN 1 stale (No Remote)", "/home/dev/notes"},
      {kHostileName, kHostileBranch, "ERROR" + kHostileError, kHostilePath},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto cells = rows[i]->Elements();
    ASSERT_EQ(cells.size(), 4u);
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(TextContent(*cells[c]), want[i][c]) << i << "," << c;
  }
  // The failed row's message sits in its own span after a line break.
  const auto hostile_cells = rows[2]->Elements();
  EXPECT_EQ(FindAll(*hostile_cells[2], "br").size(), 1u);
  EXPECT_EQ(FindAll(*hostile_cells[2], "span").size(), 2u);

  std::string all = TextContent(*root);
  EXPECT_NE(all.find("Errors 1"), std::string::npos);
  EXPECT_NE(all.find("Generated by Korvane 1.3.0 · https://korvane.dev/products/korvane/"),
            std::string::npos);

  Screenshot(dir, "html-report-records.png");
}

// Real repositories, configured and scanned by the korvane binary, reported with -html.
TEST(Browser, BinaryReportOfFixtureRepositories) {
  TempDir dir;
  const korvane::testing::Git git(dir / "home");
  korvane::testing::MakeDirs(dir / "home");

  // api: pushed once, then one commit ahead, a stash and an untracked file.
  korvane::testing::MakeDirs(dir / "origin.git");
  git(dir / "origin.git", {"init", "-q", "--bare", "-b", "main"});
  korvane::testing::MakeRepo(git, dir / "api", {{"main.go", "package main\n"}});
  git(dir / "api", {"remote", "add", "origin", dir / "origin.git"});
  git(dir / "api", {"push", "-q", "-u", "origin", "main"});
  korvane::testing::WriteFile(dir / "api/util.go", "package main\n");
  git(dir / "api", {"add", "util.go"});
  git(dir / "api", {"commit", "-q", "-m", "util"});
  korvane::testing::WriteFile(dir / "api/main.go", "package main // stashed\n");
  git(dir / "api", {"stash", "-q"});
  korvane::testing::WriteFile(dir / "api/NOTES.md", "todo\n");

  korvane::testing::MakeRepo(git, dir / "notes");

  // A repository whose directory, project name and branch are all markup.
  const std::string hostile_dir =
      "<img src=z onerror=document.body.setAttribute('data-pwned','dir')>";
  korvane::testing::MakeRepo(git, dir / hostile_dir);
  git(dir / hostile_dir, {"checkout", "-q", "-b", kHostileBranch});

  // The back-quotes let the configuration key hold "=".
  korvane::testing::WriteFile(dir / "repos.ini", "[projects]\napi = " + dir / "api" +
                                                     "\nnotes = " + dir / "notes" + "\n`" +
                                                     hostile_dir + "` = " + dir / hostile_dir +
                                                     "\nmissing = " + dir / "missing" + "\n");
  korvane::testing::ProcessOptions opts;
  opts.env = {{"HOME", dir / "home"}};
  const ProcessResult run = korvane::testing::Run(
      {korvane::testing::KorvaneBinary(), "-config", dir / "repos.ini", "-html"}, opts);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const auto root = LoadDOM(dir, run.out);
  ASSERT_TRUE(root);
  ExpectNoScriptRan(*root);
  const auto tables = FindAll(*root, "table");
  ASSERT_EQ(tables.size(), 2u);
  const auto rows = FindAll(*FindAll(*tables[0], "tbody").at(0), "tr");
  ASSERT_EQ(rows.size(), 4u);

  // Rows come in name order, byte-wise: "<" sorts before the letters.
  struct Want {
    std::string name, branch, status_start, status_has, path;
  };
  const Want want[] = {
      {hostile_dir, kHostileBranch, "CLEAN", "(No Remote)", dir / hostile_dir},
      {"api", "main", "DIRTY (1.md)", "↑1 1 stash", dir / "api"},
      {"missing", "", "ERROR", "does not exist", dir / "missing"},
      {"notes", "main", "CLEAN", "(No Remote)", dir / "notes"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].name);
    const auto cells = rows[i]->Elements();
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(TextContent(*cells[0]), want[i].name);
    EXPECT_EQ(TextContent(*cells[1]), want[i].branch);
    const std::string status = TextContent(*cells[2]);
    EXPECT_EQ(status.rfind(want[i].status_start, 0), 0u) << status;
    EXPECT_NE(status.find(want[i].status_has), std::string::npos) << status;
    EXPECT_EQ(TextContent(*cells[3]), want[i].path);
  }
  EXPECT_NE(TextContent(*tables[1]).find("Total 4"), std::string::npos);
  Screenshot(dir, "html-report-repositories.png");
}

// How far right the report's content reaches when the page is laid out `width` pixels wide
// (the root element given that width: headless Chromium keeps its window at least 500 pixels
// wide), and the width the page was given: a style and a script the test adds after the report
// write the two on the body. `page.html` is left as measured, for a screenshot.
std::pair<int, int> ContentWidth(const TempDir& dir, const std::string& html, int width) {
  const std::string probe =
      "<style>html{width:" + std::to_string(width) +
      "px}</style><script>let right=0;for(const e of document.body.querySelectorAll('*'))"
      "right=Math.max(right,Math.ceil(e.getBoundingClientRect().right));"
      "document.body.setAttribute('data-right',right);"
      "document.body.setAttribute('data-width',Math.round(document.documentElement."
      "getBoundingClientRect().width));</script>";
  korvane::testing::WriteFile(dir / "page.html", html + probe);
  const ProcessResult res =
      Chromium(dir, dir / "page.html", {"--dump-dom", "--window-size=1280,900"});
  EXPECT_EQ(res.exit_code, 0) << res.err;
  std::string err;
  auto root = korvane::testing::dom::Parse(res.out, err);
  if (!root) {
    ADD_FAILURE() << err;
    return {};
  }
  const Node* body = FindAll(*root, "body").at(0);
  return {std::atoi(body->Attr("data-right").c_str()), std::atoi(body->Attr("data-width").c_str())};
}

// On a phone (420 pixels) a long path wraps inside its column instead of widening the table past
// the screen; the same report without the breaks does widen it, which shows the check can fail.
TEST(Browser, NarrowScreenWrapsLongPaths) {
  TempDir dir;
  RepoStatus deep;
  deep.Name = "customer-portal";
  deep.Path = "/home/developer/projects/customer-portal/services/authentication-gateway-service";
  deep.CurrentBranch = "feature/sso";
  deep.IsClean = true;
  deep.ChangedFiles = std::map<std::string, int64_t>{};
  RepoStatus one_word;
  one_word.Name = "monolith";
  one_word.Path = "/srv/" + std::string(90, 'x');
  one_word.CurrentBranch = "main";
  one_word.IsClean = true;
  one_word.ChangedFiles = std::map<std::string, int64_t>{};
  const std::vector<RepoStatus> records = {deep, one_word};
  const util::FixedClock clock(util::TimePoint::At(1704164645, 3600));
  ReportInput report;
  report.version = "1.3.0";
  report.records = records;
  report.summary = report::CountSummary(records);
  report.clock = &clock;
  const std::string html = HTML(report);
  ASSERT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos);

  for (const int width : {420, 1200}) {
    SCOPED_TRACE(width);
    const auto [right, given] = ContentWidth(dir, html, width);
    EXPECT_EQ(given, width);
    EXPECT_GT(right, 0);
    EXPECT_LE(right, width) << "the report is wider than the page";
    Screenshot(dir, "html-report-" + std::to_string(width) + ".png",
               std::to_string(width) + ",640");
  }

  std::string unbroken = html;
  for (const std::string cut : {"<wbr>", "overflow-wrap:anywhere;word-break:break-word;"}) {
    for (size_t at = unbroken.find(cut); at != std::string::npos; at = unbroken.find(cut, at)) {
      unbroken.erase(at, cut.size());
    }
  }
  const auto [right, given] = ContentWidth(dir, unbroken, 420);
  EXPECT_EQ(given, 420);
  EXPECT_GT(right, 420) << "the control report fits the page";
}

}  // namespace
}  // namespace korvane::render

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* c = std::getenv("KORVANE_CHROMIUM"); c && *c) korvane::render::g_chromium = c;
  if (access(korvane::render::g_chromium.c_str(), X_OK) != 0) {
    std::cout << "skipped: " << korvane::render::g_chromium << " is not installed\n";
    return 77;
  }
  if (argc > 1) korvane::render::g_screenshot_dir = argv[1];
  return RUN_ALL_TESTS();
}
