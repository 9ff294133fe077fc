/*
 * Checks how nameRepos turns repository paths into distinct, key-safe names and how uniqueName
 * picks a free suffix. Each table row supplies paths and the names already in use, and expects one
 * name per path in input order. nameRepos also adds the names it hands out to the caller's set,
 * which the table loop verifies, whereas uniqueName leaves its set unchanged.
 */
#include "discover/naming.h"

#include <gtest/gtest.h>

#include "util/paths.h"

namespace korvane::discover {
namespace {

struct NamingCase {
  const char* what;
  std::vector<std::string> paths;
  std::set<std::string> taken;
  // Matches paths index by index.
  std::vector<std::string> want;
};

// A name is the last path component. If several input paths share it, the parent is put in front,
// as in work-app, and a clash that remains gets -2, -3 and so on. A name merely in taken does not
// count as shared: /c/new/app with app taken becomes app-2, not new-app.
TEST(Name, Table) {
  // Sharing is judged before unsafe characters are replaced: a=b and a:b differ, so they get no
  // parent prefix, and both turning into a-b is settled by the suffix. Trimming comes after the
  // parent is joined, which is why "p " and "x " give "p -x" with the inner space kept.
  const NamingCase cases[] = {
      {"lone directory name", {"/c/app"}, {}, {"app"}},
      {"shared name gets the parent's name",
       {"/c/work/app", "/c/play/app", "/c/tools"},
       {},
       {"work-app", "play-app", "tools"}},
      {"shared name and parent: suffixes in input order",
       {"/c/x/app", "/c/y/x/app", "/c/z/x/app"},
       {},
       {"x-app", "x-app-2", "x-app-3"}},
      {"taken in the configuration", {"/c/app"}, {"app"}, {"app-2"}},
      {"taken twice", {"/c/app"}, {"app", "app-2"}, {"app-3"}},
      {"suffix fills the first gap", {"/c/app"}, {"app", "app-3"}, {"app-2"}},
      {"count covers only the new paths", {"/c/new/app", "/c/lib"}, {"app"}, {"app-2", "lib"}},
      {"key-safe replacement", {"/c/a:b[1];c#d"}, {}, {"a-b-1--c-d"}},
      {"replaced names collide", {"/c/a=b", "/d/a:b"}, {}, {"a-b", "a-b-2"}},
      {"parent part is made key-safe too", {"/c/p=q/app", "/c/r/app"}, {}, {"p-q-app", "r-app"}},
      {"other characters pass through",
       {"/c/my app", "/c/\"q\"", "/c/`b`", "/c/caf\xc3\xa9"},
       {},
       {"my app", "\"q\"", "`b`", "caf\xc3\xa9"}},
      {"back-quote beside a double quote could not be quoted", {"/c/\"q\"`b`"}, {}, {"\"q\"-b-"}},
      {"white space at the ends is dropped",
       {"/c/proj ", "/c/ lead", "/c/tab\t", "/c/nbsp\xc2\xa0", "/c/cr\r"},
       {},
       {"proj", "lead", "tab", "nbsp", "cr"}},
      {"controls inside become hyphens",
       {"/c/a\rb",
        "/c/x\x1b]0;t\x07"
        "y",
        "/c/del\x7f", "/c/c1\xc2\x9b"},
       {},
       {"a-b", "x--0-t-y", "del-", "c1-"}},
      {"bidirectional controls and stray bytes become hyphens",
       {"/c/r\xe2\x80\xaelo", "/c/i\xe2\x81\xa6so", "/c/bad\xff", "/c/\xfe\xffx"},
       {},
       {"r-lo", "i-so", "bad-", "--x"}},
      {"a leading byte-order mark is dropped", {"/c/\xef\xbb\xbf app"}, {}, {"app"}},
      {"nothing left: named after the parent",
       {"/c/par/ ", "/c/dash/-", "/c/sp/\xe2\x80\x83"},
       {},
       {"par", "dash", "sp"}},
      {"parent of nothing taken", {"/c/par/ "}, {"par"}, {"par-2"}},
      {"shared name made safe as a whole", {"/c/p /x ", "/c/q/x "}, {}, {"p -x", "q-x"}},
      {"exact comparison", {"/c/App"}, {"app"}, {"App"}},
      {"root of the file system", {"/"}, {}, {std::string(1, util::kSeparator)}},
      {"same path twice", {"/c/app", "/c/app"}, {}, {"c-app", "c-app-2"}},
  };
  for (const auto& c : cases) {
    // A copy, because the call modifies the set and the original is needed below to work out the
    // expected growth.
    std::set<std::string> taken = c.taken;
    std::vector<Repo> got = nameRepos(c.paths, taken);
    std::vector<std::string> names;
    for (size_t i = 0; i < got.size(); ++i) {
      names.push_back(got[i].Name);
      EXPECT_EQ(got[i].Path, c.paths[i]) << c.what;
    }
    EXPECT_EQ(names, c.want) << c.what;
    std::set<std::string> grown = c.taken;
    // Comparing whole sets catches a name that was not recorded as well as an extra one, such as a
    // rejected candidate.
    grown.insert(c.want.begin(), c.want.end());
    EXPECT_EQ(taken, grown) << c.what;
  }
}

TEST(Name, EmptyInputLeavesTakenAlone) {
  std::set<std::string> taken = {"app"};
  EXPECT_TRUE(nameRepos({}, taken).empty());
  EXPECT_EQ(taken, std::set<std::string>{"app"});
}

TEST(Unique, DoesNotAddToTheSet) {
  const std::set<std::string> taken = {"x", "x-2", "x-10"};
  EXPECT_EQ(uniqueName("y", taken), "y");
  // Takes the first free number, not one past the highest: x-2 is in use, x-3 is free, and x-10
  // plays no part.
  EXPECT_EQ(uniqueName("x", taken), "x-3");
  // An existing suffix is treated as part of the name, so x-2 is extended rather than counted up
  // to x-3.
  EXPECT_EQ(uniqueName("x-2", taken), "x-2-2");
  EXPECT_EQ(taken.size(), 3u);
}

}  // namespace
}  // namespace korvane::discover
