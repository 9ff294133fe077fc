// The files a configuration includes, read from its text by git's rules.
#include "gitmonitor/formats/configincludes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::gitmonitor {
namespace {

// Paths come back in file order and as written. A conditional include is reported whether or not
// its condition holds: the function is given nothing but the text, so `gitdir:/src/` and
// `onbranch:main` cannot be tested there.
TEST(ConfigIncludes, PathsOfIncludeSectionsByGitsRules) {
  struct Case {
    const char* name;
    std::string text;
    // The paths found before the parse ends. A line git refuses ends it but keeps earlier finds,
    // so `!bad` leaves j without k; the bad escape `\q` spoils the first value and ends it too, so
    // not even m is found.
    std::vector<std::string> want;
  };
  // Backslashes pass through two readers: C++ turns `\\\"` into `\"`, which the configuration
  // syntax then reads as a plain quote, and `long\\\n/name` is a backslash before a line break,
  // which joins the lines to long/name.
  const Case cases[] = {
      {"none", "[core]\n\tbare = false\n[remote \"origin\"]\n\tpath = x\n", {}},
      {"include", "[include]\n\tpath = extra.conf\n", {"extra.conf"}},
      {"letter case of section and key", "[InClUdE]\n\tPATH = a\n", {"a"}},
      {"includeIf keeps its condition apart",
       "[includeIf \"gitdir:/src/\"]\n\tpath = /etc/a\n[includeIf \"onbranch:main\"]\npath=b\n",
       {"/etc/a", "b"}},
      // The old dotted form of a section name takes no colon, so no condition.
      {"old dotted form", "[include.x]\npath = c\n[includeif.gitdir:/x/]\npath = d\n", {}},
      {"other keys of the section", "[include]\n\tnot-path = a\n\tpath\n\tpath = b\n", {"b"}},
      {"quoted, with spaces and escapes",
       "[include]\n\tpath = \"dir with  space/x \\\"q\\\".conf\"  ; comment\n",
       {"dir with  space/x \"q\".conf"}},
      {"comments", "# [include]\n; path = no\n[include] # yes\n  path = d # not this\n", {"d"}},
      {"value on the header's line", "[include] path = e\n", {"e"}},
      {"continued line", "[include]\n\tpath = long\\\n/name\n", {"long/name"}},
      {"CR LF", "[include]\r\n\tpath = f\r\n", {"f"}},
      {"no final line break", "[include]\n\tpath = g", {"g"}},
      {"a section after", "[include]\npath = h\n[core]\npath = i\n", {"h"}},
      {"stops at what git refuses", "[include]\npath = j\n!bad\npath = k\n", {"j"}},
      {"unknown escape", "[include]\npath = l\\q\npath = m\n", {}},
      {"open quote", "[include]\npath = \"n\n", {}},
      {"unterminated header", "[include", {}},
      {"no such word at all", "[core]\n\tpath = x\n", {}},
      {"the word in upper case", "[INCLUDE]\n\tPath = y\n", {"y"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configIncludes(c.text), c.want) << c.name;
  }
}

}  // namespace
}  // namespace korvane::gitmonitor
