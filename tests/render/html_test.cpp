/*
 * Builds repository records in memory, renders them to an HTML page and parses that page back,
 * then compares text, styles and element counts with exact values. Small builders make the usual
 * records, and Render joins counting, page building and parsing; tests that need their own
 * counters or version call Page directly. A fixed clock shared by all pages keeps the generation
 * line constant. Further tests cover escaping on its own and in a full page, and hand the pages to
 * tidy where it is installed.
 */
#include "render/html.h"

#include <gtest/gtest.h>

#include "render/browser/dom.h"

#ifndef _WIN32
#include <unistd.h>

#include "support/testutil.h"
#endif

namespace korvane::render {
namespace {

using report::BranchInfo;
using report::RepoStatus;
using report::Summary;
using testing::dom::FindAll;
using testing::dom::Node;
using testing::dom::TextContent;
using util::TimePoint;

constexpr int64_t kJan2 = 1704164645;  // 2024-01-02T03:04:05Z
// Two hours east of UTC, so 03:04 UTC has to appear as 05:04 and a page that printed UTC would
// fail.
const util::FixedClock kClock(TimePoint::At(kJan2, 2 * 3600));

// The page for the records, as the program writes it.
std::string Page(const std::string& version, const std::vector<RepoStatus>& records, bool coloured,
                 const Summary& summary, const config::Settings& settings) {
  ReportInput report;
  report.version = version;
  report.records = records;
  report.summary = summary;
  report.settings = settings;
  // The report holds the clock by pointer; kClock has static storage and outlives every page.
  report.clock = &kClock;
  report.palette.coloured = coloured;
  return HTML(report);
}
// Holds each of the six printable characters that htmlEscape replaces: angle brackets, both
// quotes, ampersand and plus.
constexpr std::string_view kHostile = "<img src=x onerror=alert(1)> \"q\" 'a' & b+c";

// Base for the other builders. The changed files are present but empty, while the branch list
// stays unset unless branches are given.
RepoStatus Record(std::string name, bool clean, std::vector<BranchInfo> branches = {}) {
  RepoStatus r;
  r.Name = std::move(name);
  // Reads r.Name because the parameter has been moved from by now. "api" gives /home/dev/src/api.
  r.Path = "/home/dev/src/" + r.Name;
  r.CurrentBranch = "main";
  r.IsClean = clean;
  r.ChangedFiles = std::map<std::string, int64_t>{};
  if (!branches.empty()) r.LocalBranches = std::move(branches);
  return r;
}

// Two changed .go files and a current branch two commits ahead: the row shows "DIRTY (2.go)" and
// "↑2", and the record counts both as dirty and as ahead.
RepoStatus DirtyAhead() {
  RepoStatus r = Record("api", false, {BranchInfo{"main", true, 2, 0, {}, false}});
  r.ChangedFiles = std::map<std::string, int64_t>{{".go", 2}};
  return r;
}

// The only branch is also stale, so the row reads CLEAN, "1 stale", "(No Remote)". Neither of the
// last two calls for action, so compact mode hides this record.
RepoStatus CleanNoRemote() {
  RepoStatus r = Record("notes", true, {BranchInfo{"main", true, 0, 0, {}, true}});
  r.HasNoRemote = true;
  return r;
}

// Not clean, yet the summary counts it as an error and not as dirty. The branch set here is still
// shown in the row of the failed record.
RepoStatus Failed() {
  RepoStatus r = Record("broken", false);
  r.CurrentBranch = "dev";
  r.Fail(Error("failed to open repo: gone"));
  return r;
}

// Keeps the source beside the tree, since some checks need the raw text, such as a search for
// "src=" anywhere. The root is null when parsing failed.
struct Rendered {
  std::string html;
  std::unique_ptr<Node> root;
};

// The counters come from the same records, so page and summary agree. A parse failure is recorded
// but does not stop the test, so callers assert on the root first.
Rendered Render(const std::vector<RepoStatus>& records, bool coloured = true,
                config::Settings settings = {}) {
  Rendered r{Page("1.3.0", records, coloured, report::CountSummary(records), settings), nullptr};
  std::string err;
  r.root = testing::dom::Parse(r.html, err);
  EXPECT_NE(r.root, nullptr) << err << "\n" << r.html;
  return r;
}

// The body rows of the repository table (the head row is in <thead>).
std::vector<const Node*> BodyRows(const Node& root) {
  auto bodies = FindAll(root, "tbody");
  // A page without rows has no tbody at all, since the summary table is written without one. This
  // keeps the index below in range.
  if (bodies.empty()) return {};
  return FindAll(*bodies[0], "tr");
}

// The text and style of each fragment in a row's status cell.
void StatusSpans(const Node& row, std::vector<std::string>* texts,
                 std::vector<std::string>* styles) {
  // Appends to both lists in step, so the same index means the same fragment. The text nodes
  // between fragments are skipped, but the message span of a failed record would be taken too.
  for (const auto& child : row.Elements()[2]->children) {
    if (child->tag != "span") continue;
    texts->push_back(TextContent(*child));
    styles->push_back(child->Attr("style"));
  }
}

// Relies on the date line being the first paragraph of the page. With no paragraph, at() throws
// and the test fails.
const Node* GenerationLine(const Node& root) { return FindAll(root, "p").at(0); }

TEST(HTMLReport, DocumentFrame) {
  const Rendered r = Render({DirtyAhead()});
  ASSERT_TRUE(r.root);
  EXPECT_EQ(r.html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(r.html.back(), '\n');
  EXPECT_EQ(TextContent(*FindAll(*r.root, "title").at(0)), "Korvane Report");
  EXPECT_EQ(FindAll(*r.root, "meta").at(0)->Attr("charset"), "UTF-8");
  const Node* body = FindAll(*r.root, "body").at(0);
  EXPECT_EQ(body->Attr("style"),
            "font-family:Arial, Helvetica, sans-serif;font-size:14px;color:#111827;"
            "background:#ffffff;margin:0;padding:20px;");
  const Node* h2 = FindAll(*r.root, "h2").at(0);
  EXPECT_EQ(TextContent(*h2), "Korvane Report");
  EXPECT_EQ(h2->Attr("style"), "margin:0 0 4px 0;");
  // The local time of the clock, at its own offset.
  EXPECT_EQ(TextContent(*GenerationLine(*r.root)), "Generated 2024-01-02 05:04");
  // Nothing is loaded from elsewhere.
  for (const char* tag : {"script", "link", "img", "style", "a"}) {
    EXPECT_TRUE(FindAll(*r.root, tag).empty()) << tag;
  }
  // Searching the source covers these attributes on every element, not just the tags above. The
  // record's path contains "src/" but not "src=", so it cannot match by accident.
  EXPECT_EQ(r.html.find("src="), std::string::npos);
  EXPECT_EQ(r.html.find("href="), std::string::npos);
}

TEST(HTMLReport, HeadAndRows) {
  const Rendered r = Render({DirtyAhead(), CleanNoRemote(), Failed()});
  ASSERT_TRUE(r.root);
  // The repository table comes first and the summary table second.
  const Node* table = FindAll(*r.root, "table").at(0);
  EXPECT_EQ(table->Attr("cellpadding"), "0");
  EXPECT_EQ(table->Attr("cellspacing"), "0");
  EXPECT_EQ(table->Attr("style"), "border-collapse:collapse;width:100%;margin-bottom:20px;");

  const auto heads = FindAll(*table, "th");
  ASSERT_EQ(heads.size(), 4u);
  const char* titles[] = {"Project", "Branch", "Status", "Path"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(TextContent(*heads[i]), titles[i]);
    EXPECT_EQ(heads[i]->Attr("style"),
              "text-align:left;padding:10px;background:#1f2937;color:#ffffff;font-size:12px;"
              "text-transform:uppercase;");
  }

  const auto rows = BodyRows(*r.root);
  ASSERT_EQ(rows.size(), 3u);
  // The spans are listed in the order they are shown. An empty error means that no message may
  // follow them.
  struct Want {
    const char* name;
    const char* branch;
    std::vector<std::pair<std::string, std::string>> spans;  // text, style
    const char* error;
    const char* path;
  };
  const Want want[] = {
      {"api",
       "main",
       {{"DIRTY (2.go)", "color:#b45309;font-weight:bold"},
        {"↑2", "color:#2563eb;font-weight:bold"}},
       "",
       "/home/dev/src/api"},
      {"notes",
       "main",
       {{"CLEAN", "color:#059669"},
        {"1 stale", "color:#6b7280;font-size:12px"},
        {"(No Remote)", "color:#0891b2;font-style:italic;font-size:12px"}},
       "",
       "/home/dev/src/notes"},
      {"broken",
       "dev",
       {{"ERROR", "color:#dc2626;font-weight:bold"}},
       "failed to open repo: gone",
       "/home/dev/src/broken"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const auto cells = rows[i]->Elements();
    ASSERT_EQ(cells.size(), 4u);
    for (const Node* cell : cells) {
      EXPECT_EQ(cell->tag, "td");
      // Only the start of the style is common to the four cells; the branch and path cells add
      // their own font or colour, checked separately below.
      EXPECT_EQ(cell->Attr("style").rfind("padding:10px;border-bottom:1px solid #e5e7eb;", 0), 0u);
    }
    ASSERT_EQ(cells[0]->Elements().size(), 1u);
    EXPECT_EQ(cells[0]->Elements()[0]->tag, "strong");
    EXPECT_EQ(TextContent(*cells[0]), want[i].name);
    EXPECT_NE(cells[1]->Attr("style").find("font-family:Consolas, Menlo, monospace"),
              std::string::npos);
    EXPECT_EQ(TextContent(*cells[1]), want[i].branch);

    // The status cell: the spans, one space between them, then the error line if any.
    const Node& status = *cells[2];
    // k walks over the child nodes while s walks over the expected spans. For "notes", three spans
    // and the two spaces between them leave k at 5, which must then be the number of children.
    size_t k = 0;
    for (size_t s = 0; s < want[i].spans.size(); ++s) {
      if (s > 0) {
        // Stops the test before the index is used if the cell has fewer nodes than expected.
        ASSERT_LT(k, status.children.size());
        EXPECT_TRUE(status.children[k]->IsText());
        EXPECT_EQ(status.children[k]->text, " ");
        ++k;
      }
      ASSERT_LT(k, status.children.size());
      const Node& span = *status.children[k++];
      EXPECT_EQ(span.tag, "span");
      EXPECT_EQ(TextContent(span), want[i].spans[s].first);
      EXPECT_EQ(span.Attr("style"), want[i].spans[s].second);
    }
    if (*want[i].error) {
      // The message adds a line break and a span with no space before them: for "broken", k is 1
      // and the cell has 3 children.
      ASSERT_EQ(status.children.size(), k + 2);
      EXPECT_EQ(status.children[k]->tag, "br");
      EXPECT_EQ(status.children[k + 1]->tag, "span");
      EXPECT_EQ(status.children[k + 1]->Attr("style"), "color:#6b7280;font-size:12px;");
      EXPECT_EQ(TextContent(*status.children[k + 1]), want[i].error);
    } else {
      EXPECT_EQ(status.children.size(), k);
    }
    EXPECT_EQ(TextContent(*cells[3]), want[i].path);
    EXPECT_NE(cells[3]->Attr("style").find("color:#6b7280;font-size:12px"), std::string::npos);
  }
  // The paragraphs: the date line, the attention line after the summary, the footer; no
  // Nothing-to-do paragraph with rows.
  EXPECT_TRUE(FindAll(*r.root, "p").size() == 3);
}

// The cell must stay in the row even when it has no text, or the status and path would move one
// column to the left.
TEST(HTMLReport, FailedRecordWithoutBranchShowsEmptyCell) {
  RepoStatus r = Failed();
  r.CurrentBranch.clear();
  const Rendered out = Render({r});
  ASSERT_TRUE(out.root);
  const auto cells = BodyRows(*out.root).at(0)->Elements();
  EXPECT_EQ(TextContent(*cells[1]), "");
}

TEST(HTMLReport, CompactMode) {
  config::Settings compact;
  compact.CompactMode = true;
  // Start of the line in all three cases; each adds its own count of hidden records.
  const std::string clean_note =
      "Generated 2024-01-02 05:04 · showing only repositories that need attention (";

  {
    SCOPED_TRACE("with rows");
    // Of the four records, "notes" and "quiet" are clean and hidden, which leaves the dirty and
    // the failed one in their original order.
    const Rendered r =
        Render({DirtyAhead(), CleanNoRemote(), Record("quiet", true), Failed()}, true, compact);
    ASSERT_TRUE(r.root);
    EXPECT_EQ(TextContent(*GenerationLine(*r.root)), clean_note + "2 clean hidden)");
    const auto rows = BodyRows(*r.root);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(TextContent(*rows[0]->Elements()[0]), "api");
    EXPECT_EQ(TextContent(*rows[1]->Elements()[0]), "broken");
    EXPECT_EQ(r.html.find("Nothing to do"), std::string::npos);
    // The counters still cover every record.
    EXPECT_NE(TextContent(*r.root).find("Total 4"), std::string::npos);
  }
  {
    SCOPED_TRACE("nothing needs action");
    const Rendered r = Render({CleanNoRemote(), Record("quiet", true)}, true, compact);
    ASSERT_TRUE(r.root);
    EXPECT_EQ(TextContent(*GenerationLine(*r.root)), clean_note + "2 clean hidden)");
    EXPECT_TRUE(BodyRows(*r.root).empty());
    // With every row hidden the whole table goes, head included, and the message takes its place
    // as the second paragraph.
    EXPECT_TRUE(FindAll(*r.root, "th").empty());
    const Node* nothing = FindAll(*r.root, "p").at(1);
    EXPECT_EQ(TextContent(*nothing), "Nothing to do — all repositories are clean and in sync.");
    EXPECT_EQ(nothing->Attr("style"),
              "padding:16px;background:#ecfdf5;border:1px solid #a7f3d0;color:#065f46;");
  }
  {
    SCOPED_TRACE("nothing hidden");
    // The note appears even when nothing was hidden, so the reader can still tell that the page is
    // filtered.
    const Rendered r = Render({DirtyAhead()}, true, compact);
    ASSERT_TRUE(r.root);
    EXPECT_EQ(TextContent(*GenerationLine(*r.root)), clean_note + "0 clean hidden)");
  }
}

TEST(HTMLReport, WithoutCompactEveryRowShows) {
  const Rendered r = Render({Record("a", true), Record("b", true)});
  ASSERT_TRUE(r.root);
  EXPECT_EQ(TextContent(*GenerationLine(*r.root)), "Generated 2024-01-02 05:04");
  EXPECT_EQ(BodyRows(*r.root).size(), 2u);
}

// Outside compact mode too, a page without rows shows the message in place of the table, and the
// summary is still written with zeros.
TEST(HTMLReport, EmptyRecordList) {
  const Rendered r = Render({});
  ASSERT_TRUE(r.root);
  EXPECT_TRUE(FindAll(*r.root, "tbody").empty());
  EXPECT_NE(r.html.find("Nothing to do — all repositories are clean and in sync."),
            std::string::npos);
  const std::string text = TextContent(*r.root);
  EXPECT_NE(text.find("Total 0"), std::string::npos);
  EXPECT_NE(text.find("Errors 0"), std::string::npos);
}

// Checks the plain page in two ways: each status fragment has the neutral colour, and the coloured
// page becomes identical once its fragment colours are replaced.
TEST(HTMLReport, NoColourOnlyChangesTheFragments) {
  const std::vector<RepoStatus> records = {DirtyAhead(), CleanNoRemote(), Failed()};
  const Rendered plain = Render(records, false);
  const Rendered coloured = Render(records, true);
  ASSERT_TRUE(plain.root && coloured.root);

  // Counting guards against a loop that finds nothing and passes: two fragments for "api", three
  // for "notes" and one for "broken" make 6.
  size_t spans = 0;
  for (const Node* row : BodyRows(*plain.root)) {
    const Node& status = *row->Elements()[2];
    for (const auto& child : status.children) {
      if (child->tag != "span") continue;
      // The trailing semicolon tells this style from that of the stale fragment, which is
      // otherwise the same. Without it, a stale fragment left coloured would be skipped here.
      if (child->Attr("style") == "color:#6b7280;font-size:12px;") continue;  // the error line
      EXPECT_EQ(child->Attr("style"), "color:#111827") << TextContent(*child);
      ++spans;
    }
  }
  EXPECT_EQ(spans, 6u);

  // Everything outside the status fragments is the same as in the coloured document.
  auto strip = [](std::string html) {
    for (std::string_view css :
         {"color:#b45309;font-weight:bold", "color:#2563eb;font-weight:bold", "color:#059669",
          "color:#6b7280;font-size:12px\"", "color:#0891b2;font-style:italic;font-size:12px",
          "color:#dc2626;font-weight:bold"}) {
      // Each search starts again from the front. It ends because the replacement contains none of
      // the styles searched for.
      for (size_t at; (at = html.find(css)) != std::string::npos;) {
        // The stale style is matched with its closing quote so that the error line, which has a
        // semicolon there, is left alone. The quote is part of the match and has to be put back.
        const bool quoted = css.back() == '"';
        html.replace(at, css.size(), quoted ? "color:#111827\"" : "color:#111827");
      }
    }
    return html;
  };
  EXPECT_EQ(strip(coloured.html), plain.html);
}

TEST(HTMLReport, FetchFailureIsAFragmentStyledLikeStaleBranches) {
  EXPECT_EQ(partCSS(partFetchFailed), partCSS(partStale));
  RepoStatus r = CleanNoRemote();
  // A failed fetch does not turn the record into an error: it stays CLEAN and gets one more
  // fragment.
  r.FetchError = "fatal: <unreachable>";
  const Rendered page = Render({r});
  ASSERT_TRUE(page.root);
  const auto rows = BodyRows(*page.root);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> texts, styles;
  StatusSpans(*rows[0], &texts, &styles);
  EXPECT_EQ(texts, (std::vector<std::string>{"CLEAN", "1 stale", "fetch failed", "(No Remote)"}));
  EXPECT_EQ(styles[2], styles[1]);
  // The report shows the fragment, not git's message.
  EXPECT_EQ(page.html.find("unreachable"), std::string::npos);
}

TEST(HTMLReport, OperationAndConflictsInTheErrorColourUnpushedInTheAttentionColour) {
  EXPECT_EQ(partCSS(partOperation), partCSS(partError));
  EXPECT_EQ(partCSS(partConflicts), partCSS(partError));
  EXPECT_EQ(partCSS(partUnpushed), kAttentionCSS);
  EXPECT_EQ(partCSS(partDirty), kAttentionCSS);
  // The record has no changed files listed, so DIRTY appears without a count in brackets, and its
  // stale branch stays to show where that fragment falls in the order.
  RepoStatus r = CleanNoRemote();
  r.HasNoRemote = false;
  r.IsClean = false;
  r.Operation = "MERGING";
  r.ConflictCount = 1;
  r.UnpushedBranches = 2;
  const Rendered page = Render({r});
  ASSERT_TRUE(page.root);
  const auto rows = BodyRows(*page.root);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> texts, styles;
  StatusSpans(*rows[0], &texts, &styles);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"MERGING", "DIRTY", "1 conflict", "1 stale", "2 unpushed"}));
  EXPECT_EQ(styles, (std::vector<std::string>{
                        "color:#dc2626;font-weight:bold", "color:#b45309;font-weight:bold",
                        "color:#dc2626;font-weight:bold", "color:#6b7280;font-size:12px",
                        "color:#b45309;font-weight:bold"}));
  // Compact mode keeps it: an operation or an unpushed branch alone needs action.
  r.IsClean = true;
  r.ConflictCount = 0;
  config::Settings compact;
  compact.CompactMode = true;
  // The page is destroyed at the end of this statement and the rows point into it, so only their
  // number is used.
  EXPECT_EQ(BodyRows(*Render({r}, true, compact).root).size(), 1u);
  r.Operation.clear();
  EXPECT_EQ(BodyRows(*Render({r}, true, compact).root).size(), 1u);
  // The last reason to act is gone. The stale branch is still there and does not keep the row.
  r.UnpushedBranches = 0;
  EXPECT_EQ(BodyRows(*Render({r}, true, compact).root).size(), 0u);
}

TEST(HTMLReport, SummaryAndFooter) {
  const std::vector<RepoStatus> records = {DirtyAhead(), CleanNoRemote(), Failed()};
  // The counters do not fit the three records on purpose: the page has to print what it is given,
  // here total, dirty, ahead, behind and errors, and not count again.
  const std::string page = Page("1.3.0", records, true, Summary{7, 3, 2, 1, 4}, {});
  std::string err;
  const auto root = testing::dom::Parse(page, err);
  ASSERT_TRUE(root) << err;

  const auto tables = FindAll(*root, "table");
  ASSERT_EQ(tables.size(), 2u);
  const Node& box = *tables[1];
  EXPECT_EQ(box.Attr("cellpadding"), "0");
  EXPECT_EQ(box.Attr("cellspacing"), "0");
  EXPECT_EQ(box.Attr("style"), "border:1px solid #d1d5db;background:#f9fafb;");
  const auto cells = FindAll(box, "td");
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0]->Attr("style"), "padding:16px;");

  const auto strongs = FindAll(*cells[0], "strong");
  // The heading and five counters, which is why the loop below reads from i + 1.
  ASSERT_EQ(strongs.size(), 6u);
  EXPECT_EQ(TextContent(*strongs[0]), "Summary");
  EXPECT_EQ(strongs[0]->Attr("style"), "display:block;font-size:16px;margin-bottom:8px;");
  const std::pair<const char*, const char*> counters[] = {{"7", "\x01none"},
                                                          {"3", "color:#b45309;"},
                                                          {"2", "color:#2563eb;"},
                                                          {"1", "color:#dc2626;"},
                                                          {"4", "color:#dc2626;"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(TextContent(*strongs[i + 1]), counters[i].first);
    EXPECT_EQ(strongs[i + 1]->Attr("style"), counters[i].second);
  }
  EXPECT_EQ(FindAll(*cells[0], "br").size(), 4u);
  // An ordinary space, then a dot between two no-break spaces.
  const std::string sep = " \u00a0·\u00a0";
  std::string text = TextContent(*cells[0]);
  std::erase(text, '\n');
  EXPECT_EQ(text, "SummaryTotal 7" + sep + "Dirty 3" + sep + "Ahead 2" + sep + "Behind 1" + sep +
                      "Errors 4");

  // The footer is the last paragraph, whatever comes before it.
  const Node& footer = *FindAll(*root, "p").back();
  EXPECT_EQ(TextContent(footer),
            "Generated by Korvane 1.3.0 · https://korvane.dev/products/korvane/");
  EXPECT_EQ(footer.Attr("style"),
            "margin-top:30px;padding-top:10px;border-top:1px solid #f3f4f6;font-size:11px;"
            "color:#9ca3af;");
  EXPECT_TRUE(footer.Elements().empty()) << "the address is plain text";
}

// "api" is both dirty and ahead but is one repository, so the three reasons add up to 3 while only
// 2 of 3 repositories need attention.
TEST(HTMLReport, AttentionLineAfterTheSummary) {
  const std::vector<RepoStatus> records = {DirtyAhead(), CleanNoRemote(), Failed()};
  for (bool coloured : {true, false}) {
    const std::string page = Page("1.3.0", records, coloured, report::CountSummary(records), {});
    std::string err;
    const auto root = testing::dom::Parse(page, err);
    ASSERT_TRUE(root) << err;
    const auto paragraphs = FindAll(*root, "p");
    ASSERT_EQ(paragraphs.size(), 3u);
    // Between the date line and the footer. This holds only while rows are shown, as the message
    // of an empty page would be a paragraph before it.
    const Node& line = *paragraphs[1];
    EXPECT_EQ(TextContent(line), "2 of 3 repositories need attention — 1 dirty, 1 ahead, 1 error");
    EXPECT_EQ(line.Attr("style"), coloured ? "margin:12px 0 0 0;color:#b45309;font-weight:bold"
                                           : "margin:12px 0 0 0;color:#111827");
  }
  // Nothing to do: the line says so in the page's own colour.
  const std::vector<RepoStatus> quiet = {CleanNoRemote()};
  const std::string page = Page("1.3.0", quiet, true, report::CountSummary(quiet), {});
  std::string err;
  const auto root = testing::dom::Parse(page, err);
  ASSERT_TRUE(root) << err;
  // The noun follows the total, so 1 gives "repository", while the verb stays the same. With no
  // reasons to list, the dash and the list are left out.
  EXPECT_EQ(TextContent(*FindAll(*root, "p").at(1)), "0 of 1 repository need attention");
  EXPECT_EQ(FindAll(*root, "p").at(1)->Attr("style"), "margin:12px 0 0 0;color:#111827");
}

TEST(HTMLReport, PathUsesTheConfiguredReplacement) {
  config::Settings s;
  // The prefix is cut from /home/dev/src/api and "~" put in its place, giving ~/src/api.
  s.ReplacePathPrefix = "/home/dev";
  s.ReplaceWith = "~";
  const Rendered r = Render({DirtyAhead()}, true, s);
  ASSERT_TRUE(r.root);
  EXPECT_EQ(TextContent(*BodyRows(*r.root).at(0)->Elements()[3]), "~/src/api");
}

// Control characters become U+FFFD, except tab and line feed, which are kept. Characters that
// reorder text are spelled out as visible escapes, while the left-to-right mark and the joiner
// pass through. Bytes that are not valid UTF-8 are replaced one by one, so a sequence cut after
// two bytes gives two marks.
TEST(HTMLEscape, Table) {
  // The string with a zero byte needs its length, or it would end at that byte. The literal after
  // \x07 is split because "b" is a hexadecimal digit and would be read as part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a&b", "a&amp;b"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"\"'", "&#34;&#39;"},
      {"c++", "c&#43;&#43;"},
      {std::string("a\0b", 3), "a\uFFFDb"},
      {"é ↑ \xff", "é ↑ \uFFFD"},
      {"tab\tline\n", "tab\tline\n"},
      {"a\x1b]0;t\x07"
       "b\r\x7f",
       "a\uFFFD]0;t\uFFFDb\uFFFD\uFFFD"},
      {"c1 \u009b \u0085", "c1 \uFFFD \uFFFD"},
      {"rlo \u202e shown", "rlo \\u202e shown"},
      {"lri\u2066pdi\u2069 lre\u202a", "lri\\u2066pdi\\u2069 lre\\u202a"},
      {"lrm \u200e zwj \u200d kept", "lrm \u200e zwj \u200d kept"},
      {"cut \xe2\x86", "cut \uFFFD\uFFFD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(htmlEscape(in), want);
}

TEST(HTMLReport, HostileTextStaysText) {
  const std::string hostile(kHostile);
  RepoStatus r = Failed();
  r.Name = hostile;
  r.CurrentBranch = hostile;
  r.Path = "/src/" + hostile;
  // The record has failed once already; the row must show this later message.
  r.Fail(Error(hostile));
  // Eight bytes: three, the zero byte and four. A shorter length would cut the name.
  RepoStatus nul = Record(std::string("nul\0name", 8), true);

  // The same text also serves as the version, which brings the footer into the test. The counters
  // are not looked at here and stay at zero.
  const std::string html = Page(hostile, {r, nul}, true, Summary{}, {});
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find('\0'), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt; &#34;q&#34; &#39;a&#39; &amp; b&#43;c"),
            std::string::npos);

  std::string err;
  const auto root = testing::dom::Parse(html, err);
  ASSERT_TRUE(root) << err;
  EXPECT_TRUE(FindAll(*root, "img").empty());
  const auto rows = BodyRows(*root);
  ASSERT_EQ(rows.size(), 2u);
  const auto cells = rows[0]->Elements();
  // The parser decodes the escapes, so equality with the input shows that nothing was lost on the
  // way. Only the zero byte below comes back changed.
  EXPECT_EQ(TextContent(*cells[0]), hostile);
  EXPECT_EQ(TextContent(*cells[1]), hostile);
  // The line break between the two spans adds no text, so the message follows the word directly.
  EXPECT_EQ(TextContent(*cells[2]), "ERROR" + hostile);
  EXPECT_EQ(TextContent(*cells[3]), "/src/" + hostile);
  EXPECT_EQ(TextContent(*rows[1]->Elements()[0]), "nul\uFFFDname");
  EXPECT_NE(TextContent(*FindAll(*root, "p").back()).find(hostile), std::string::npos);
}

// tidy runs as a process of the build machine, which the Windows build of the tests has not.
#ifndef _WIN32
TEST(HTMLReport, PassesTidy) {
  // Skipping is decided before any file is written.
  if (access("/usr/bin/tidy", X_OK) != 0) GTEST_SKIP() << "tidy is not installed";
  RepoStatus hostile = Failed();
  hostile.Name = std::string(kHostile);
  hostile.Fail(Error(std::string(kHostile)));
  config::Settings compact;
  compact.CompactMode = true;
  struct Case {
    const char* what;
    std::vector<RepoStatus> records;
    config::Settings settings;
  };
  // One page with the table and one with the message in its place: compact mode hides the only
  // record of the second.
  const Case cases[] = {
      {"rows", {DirtyAhead(), CleanNoRemote(), hostile}, {}},
      {"nothing to do", {CleanNoRemote()}, compact},
  };
  korvane::testing::TempDir dir;
  for (const auto& c : cases) {
    // Each case overwrites the same file, so tidy has to run before the next one is written.
    korvane::testing::WriteFile(dir / "report.html",
                                Page("1.3.0", c.records, true, Summary{}, c.settings));
    const auto res = korvane::testing::Run({"tidy", "-errors", "-q", dir / "report.html"});
    // tidy exits 2 on errors, 1 on warnings only; -errors keeps warnings out of its output.
    EXPECT_LT(res.exit_code, 2) << c.what << "\n" << res.err << res.out;
    EXPECT_EQ(res.err, "") << c.what;
    EXPECT_EQ(res.out, "") << c.what;
  }
}
#endif

}  // namespace
}  // namespace korvane::render
