// Work that is easy to lose, as each report shows it: operations stopped half-way, conflicts
// and branches whose commits no remote has, in the table, under -v, in the JSON document and
// in the HTML report; and -exit-code, which tells a script whether anything needs action.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/testutil.h"
#include "support/workstates.h"

namespace korvane::testing {
namespace {

// A repository whose main branch is pushed to a bare "origin" beside it and tracks it.
void MakePublishedRepo(const Git& git, const std::string& root) {
  MakeDirs(root + "-origin.git");
  git(root + "-origin.git", {"init", "-q", "--bare", "-b", "main"});
  MakeRepo(git, root);
  git(root, {"remote", "add", "origin", root + "-origin.git"});
  git(root, {"push", "-q", "-u", "origin", "main"});
}

// The line of the table (or of a -v listing) that starts with `start`; "" when none does.
std::string LineStarting(const std::string& text, const std::string& start) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    if (text.compare(pos, start.size(), start) == 0) return text.substr(pos, end - pos);
    pos = end + 1;
  }
  return "";
}

// The text of the record named `name` in a -json report, from its opening brace on.
std::string RecordOf(const std::string& json, const std::string& name) {
  const std::string start = "\n    {\n      \"name\": \"" + name + "\"";
  const size_t pos = json.find(start);
  if (pos == std::string::npos) return "";
  return json.substr(pos, json.find("\n    }", pos) - pos);
}

// The members of a record as written, in order, each "key: value" without the comma; nested
// members (of local_branches) are left out.
std::vector<std::string> TopMembers(const std::string& record) {
  std::vector<std::string> members;
  const std::string indent = "\n      \"";
  for (size_t pos = record.find(indent); pos != std::string::npos;
       pos = record.find(indent, pos + 1)) {
    const size_t begin = pos + indent.size() - 1;
    std::string line = record.substr(begin, record.find('\n', begin) - begin);
    if (!line.empty() && line.back() == ',') line.pop_back();
    members.push_back(line);
  }
  return members;
}

std::string Member(const std::string& record, const std::string& key) {
  for (const std::string& m : TopMembers(record)) {
    if (m.rfind("\"" + key + "\": ", 0) == 0) return m.substr(key.size() + 4);
  }
  return "<absent>";
}

// The value of `key` in the local_branches entry of `branch`.
std::string BranchMember(const std::string& record, const std::string& branch,
                         const std::string& key) {
  const size_t at = record.find("\n          \"name\": \"" + branch + "\",");
  if (at == std::string::npos) return "<no branch>";
  const size_t end = record.find("\n        }", at);
  const std::string marker = "\n          \"" + key + "\": ";
  const size_t pos = record.find(marker, at);
  if (pos == std::string::npos || pos > end) return "<absent>";
  const size_t begin = pos + marker.size();
  std::string value = record.substr(begin, record.find('\n', begin) - begin);
  if (!value.empty() && value.back() == ',') value.pop_back();
  return value;
}

// The status cell of the HTML row of `name`: its span texts joined by spaces, and the style of
// its first span.
std::pair<std::string, std::string> HTMLStatus(const std::string& html, const std::string& name) {
  const size_t row = html.find("<strong>" + name + "</strong>");
  if (row == std::string::npos) return {"<no row>", ""};
  size_t cell = html.find("<td", row);  // the branch
  cell = html.find("<td", cell + 1);    // the status
  const size_t end = html.find("</td>", cell);
  std::string texts, first_style;
  for (size_t span = html.find("<span style=\"", cell); span < end;
       span = html.find("<span style=\"", span + 1)) {
    const size_t style_begin = span + 13;
    const std::string style = html.substr(style_begin, html.find('"', style_begin) - style_begin);
    if (first_style.empty()) first_style = style;
    const size_t text_begin = html.find('>', span) + 1;
    if (!texts.empty()) texts += ' ';
    texts += html.substr(text_begin, html.find("</span>", text_begin) - text_begin);
  }
  return {texts, first_style};
}

class WorkStatesRun : public ::testing::Test {
 protected:
  WorkStatesRun() : git(tmp / "home") { MakeDirs(tmp / "home"); }

  // Makes every state under repos/ and writes a configuration naming their working trees.
  void MakeAll(const std::vector<WorkState>& states) {
    std::string projects;
    for (const WorkState& s : states) {
      projects += s.name + " = " + s.make(git, tmp / ("repos/" + s.name)) + "\n";
    }
    Configure(projects);
  }

  void Configure(const std::string& projects) {
    WriteFile(tmp / "repos.ini", "[projects]\n" + projects + "[settings]\nshow_summary = false\n");
  }

  ProcessResult Korvane(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s",      "KILL",           "300",
                                     KorvaneBinary(),    "-config", tmp / "repos.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = {{"HOME", tmp / "home"}, {"TZ", "UTC"}, {"PATH", "/usr/bin:/bin"}};
    return korvane::testing::Run(argv, options);
  }

  TempDir tmp;
  Git git;
};

std::vector<WorkState> AllStates() {
  std::vector<WorkState> states = OperationStates();
  for (WorkState& s : UnpushedStates()) states.push_back(std::move(s));
  return states;
}

TEST_F(WorkStatesRun, TableVerboseJSONAndHTML) {
  const std::vector<WorkState> states = AllStates();
  MakeAll(states);

  const ProcessResult table = Korvane({"-no-color"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  const ProcessResult verbose = Korvane({"-no-color", "-v"});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  const ProcessResult json = Korvane({"-json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const ProcessResult html = Korvane({"-html"});
  ASSERT_EQ(html.exit_code, 0) << html.err;

  // The branch each rebase or bisect works on, as git's prompt names it; none elsewhere (git am
  // records no branch).
  const std::map<std::string, std::string> worked_on = {
      {"rebase-edit", "main (rebasing)"},     {"rebase-conflict", "feature (rebasing)"},
      {"rebase-apply", "feature (rebasing)"}, {"bisect", "main (bisecting)"},
      {"bisect-merge", "main (bisecting)"},   {"linked-rebase-edit", "linked (rebasing)"},
      {"linked-bisect", "linked (bisecting)"}};
  for (const WorkState& s : states) {
    SCOPED_TRACE(s.name);
    // The table: the cell stands between the branch and the path, two blanks on either side.
    const std::string row = LineStarting(table.out, s.name + " ");
    EXPECT_NE(row.find("  " + s.cell + "  "), std::string::npos) << row;
    const auto label = worked_on.find(s.name);
    const bool working = label != worked_on.end();
    if (working) {
      EXPECT_NE(row.find(" " + label->second + "  "), std::string::npos) << row;
    }
    EXPECT_EQ(row.find(" (rebasing)") == std::string::npos &&
                  row.find(" (bisecting)") == std::string::npos,
              !working)
        << row;
    EXPECT_EQ(LineStarting(verbose.out, s.name + " "), row) << "-v shows the same row";

    const std::string record = RecordOf(json.out, s.name);
    ASSERT_FALSE(record.empty()) << json.out;
    EXPECT_EQ(Member(record, "operation"), "\"" + s.operation + "\"");
    EXPECT_EQ(Member(record, "operation_branch"),
              "\"" + (working ? label->second.substr(0, label->second.find(' ')) : "") + "\"");
    EXPECT_EQ(Member(record, "conflict_count"), std::to_string(s.conflicts));
    EXPECT_EQ(Member(record, "in_merge_conflict"), s.conflicts > 0 ? "true" : "false");
    EXPECT_EQ(Member(record, "unpushed_branches"), std::to_string(s.unpushed.size()));
    for (const auto& [branch, count] : s.unpushed) {
      EXPECT_EQ(BranchMember(record, branch, "unpushed"), std::to_string(count)) << branch;
    }
    // The new members follow the old ones, and fetch_error stays the last.
    const std::vector<std::string> members = TopMembers(record);
    ASSERT_GE(members.size(), 9u);
    EXPECT_EQ(members[members.size() - 9].rfind("\"main_language\": ", 0), 0u);
    EXPECT_EQ(members[members.size() - 8].rfind("\"operation\": ", 0), 0u);
    EXPECT_EQ(members[members.size() - 7].rfind("\"conflict_count\": ", 0), 0u);
    EXPECT_EQ(members[members.size() - 6].rfind("\"unpushed_branches\": ", 0), 0u);
    EXPECT_EQ(members[members.size() - 5].rfind("\"needs_action\": ", 0), 0u);
    EXPECT_EQ(members[members.size() - 4].rfind("\"reasons\": ", 0), 0u);
    EXPECT_EQ(members[members.size() - 3].rfind("\"staged_count\": ", 0), 0u);
    EXPECT_EQ(members[members.size() - 2].rfind("\"operation_branch\": ", 0), 0u);
    EXPECT_EQ(members.back(), "\"fetch_error\": \"\"");
    // A state needs action exactly when its cell is not CLEAN, and the reasons say why.
    const bool clean = s.cell.rfind("CLEAN", 0) == 0;
    EXPECT_EQ(Member(record, "needs_action"), clean ? "false" : "true");
    EXPECT_EQ(record.find("\n        \"operation\"") == std::string::npos, s.operation.empty());
    EXPECT_EQ(record.find("\n        \"unpushed\"") == std::string::npos, s.unpushed.empty());
    EXPECT_EQ(record.find("\n        \"conflicts\"") == std::string::npos, s.conflicts == 0);

    const auto [texts, first_style] = HTMLStatus(html.out, s.name);
    EXPECT_EQ(texts, s.cell);
    if (!s.operation.empty()) {
      EXPECT_EQ(first_style, "color:#dc2626;font-weight:bold");
    }
  }

  // -v: where HEAD stands under a rebase (the commit it is detached at: the rebase's stop), and
  // the staged paths told apart from the edits.
  for (const auto& [name, label] : worked_on) {
    SCOPED_TRACE(name);
    const std::string row = LineStarting(verbose.out, name + " ");
    const size_t next = verbose.out.find(row + "\n") + row.size() + 1;
    const std::string head = verbose.out.substr(next, verbose.out.find('\n', next) - next);
    // A merge stopped during a bisect is on the bisect's branch, not detached.
    if (name == "bisect-merge") {
      EXPECT_EQ(head, "  └─ HEAD: " + label);
    } else {
      EXPECT_EQ(head.rfind("  └─ HEAD: " + label + ", detached at ", 0), 0u) << head;
      EXPECT_EQ(head.size(), ("  └─ HEAD: " + label + ", detached at ").size() + 7) << head;
    }
  }
  EXPECT_NE(verbose.out.find(LineStarting(verbose.out, "rebase-conflict ") +
                             "\n  └─ HEAD: feature (rebasing), detached at "),
            std::string::npos);
  EXPECT_NE(verbose.out.find("\n  └─ staged 1, modified 1, untracked 0, deleted 0\n"),
            std::string::npos)
      << verbose.out;

  // -v: a branch on no remote says so beside its count; one with an upstream shows its ahead
  // count alone; one whose commits another remote branch has shows nothing.
  const size_t block = verbose.out.find("\nunpushed ");
  ASSERT_NE(block, std::string::npos);
  const std::string listing = verbose.out.substr(block, verbose.out.find("\n─", block + 1) - block);
  EXPECT_NE(LineStarting(listing.substr(1), "  ├─ Branch: wip").find(" ↑2 (on no remote) ("),
            std::string::npos)
      << listing;
  const std::string tracked = LineStarting(listing.substr(1), "  ├─ Branch: tracked");
  EXPECT_NE(tracked.find(" ↑1 ("), std::string::npos) << listing;
  EXPECT_EQ(tracked.find("on no remote"), std::string::npos) << listing;
  const std::string shared = LineStarting(listing.substr(1), "  ├─ Branch: shared");
  EXPECT_EQ(shared.find("↑"), std::string::npos) << listing;
  // Without any remote there is nothing to push to, and nothing is said.
  const size_t no_remote = verbose.out.find("\nno-remote ");
  ASSERT_NE(no_remote, std::string::npos);
  const std::string no_remote_listing =
      verbose.out.substr(no_remote, verbose.out.find("\n─", no_remote + 1) - no_remote);
  EXPECT_NE(no_remote_listing.find("Branch: wip"), std::string::npos) << no_remote_listing;
  EXPECT_EQ(no_remote_listing.find("on no remote"), std::string::npos) << no_remote_listing;

  // Compact mode keeps exactly the repositories that need action.
  const ProcessResult compact = Korvane({"-no-color", "-compact"});
  for (const WorkState& s : states) {
    const bool needs = !s.operation.empty() || !s.unpushed.empty();
    EXPECT_EQ(!LineStarting(compact.out, s.name + " ").empty(), needs) << s.name;
  }
}

// A small repository in each state that needs action, besides those of the table above.
std::vector<WorkState> OtherNeeds() {
  return {
      {"dirty",
       "",
       0,
       "",
       {},
       [](const Git& git, const std::string& root) {
         MakeRepo(git, root);
         WriteFile(root + "/new.txt", "new\n");
         return root;
       }},
      {"stash",
       "",
       0,
       "",
       {},
       [](const Git& git, const std::string& root) {
         MakeRepo(git, root);
         WriteFile(root + "/README.md", "changed\n");
         git(root, {"stash", "-q"});
         return root;
       }},
      {"ahead",
       "",
       0,
       "",
       {},
       [](const Git& git, const std::string& root) {
         MakePublishedRepo(git, root);
         git(root, {"commit", "-q", "--allow-empty", "-m", "ahead"});
         return root;
       }},
      {"behind",
       "",
       0,
       "",
       {},
       [](const Git& git, const std::string& root) {
         MakePublishedRepo(git, root);
         git(root, {"commit", "-q", "--allow-empty", "-m", "upstream"});
         git(root, {"push", "-q", "origin", "main"});
         git(root, {"reset", "-q", "--hard", "HEAD~1"});
         return root;
       }},
  };
}

TEST_F(WorkStatesRun, ExitCodeSaysWhetherAnythingNeedsAction) {
  // Clean repositories, one with a stale branch and no remote among them: 0, with every report.
  std::string clean_projects;
  for (const WorkState& s : AllStates()) {
    if (s.name == "clean" || s.name == "no-remote") {
      clean_projects += s.name + " = " + s.make(git, tmp / ("clean/" + s.name)) + "\n";
    }
  }
  Configure(clean_projects);
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{}, {"-json"}, {"-html"}, {"-compact", "-v"}}) {
    std::vector<std::string> args = {"-exit-code"};
    args.insert(args.end(), flags.begin(), flags.end());
    const ProcessResult r = Korvane(args);
    EXPECT_EQ(r.exit_code, 0) << (flags.empty() ? "table" : flags[0]) << r.err;
    EXPECT_FALSE(r.out.empty());
  }

  // Each kind of need alone: 3 with -exit-code, 0 without; the report is written either way.
  // An operation on a clean tree, conflicts and commits on no remote come from the states
  // above (compact mode, in the test above, shows that every one of them needs action).
  std::vector<WorkState> needs = OtherNeeds();
  for (WorkState& s : AllStates()) {
    if (s.name == "rebase-edit" || s.name == "merge-conflict" || s.name == "never-pushed") {
      needs.push_back(std::move(s));
    }
  }
  ASSERT_EQ(needs.size(), 7u);
  for (const WorkState& s : needs) {
    SCOPED_TRACE(s.name);
    Configure(s.name + " = " + s.make(git, tmp / ("need/" + s.name)) + "\n");
    ProcessResult r = Korvane({"-exit-code", "-json"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(RecordOf(r.out, s.name), "");
    r = Korvane({"-exit-code", "-no-color"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(LineStarting(r.out, s.name + " "), "");
    EXPECT_EQ(Korvane({"-json"}).exit_code, 0);
  }

  // A repository that cannot be inspected.
  Configure(clean_projects + "gone = " + tmp / "nowhere" + "\n");
  ProcessResult r = Korvane({"-exit-code", "-html"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.out.find("path does not exist"), std::string::npos);
  EXPECT_EQ(Korvane({}).exit_code, 0);

  // A run that fails keeps its own status.
  std::vector<std::string> argv = {KorvaneBinary(), "-exit-code", "-config", tmp / "missing.ini"};
  ProcessOptions options;
  options.env = {{"HOME", tmp / "home"}, {"PATH", "/usr/bin:/bin"}};
  r = korvane::testing::Run(argv, options);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  argv = {KorvaneBinary(), "-exit-code=maybe"};
  EXPECT_EQ(korvane::testing::Run(argv, options).exit_code, 2);
}

}  // namespace
}  // namespace korvane::testing
