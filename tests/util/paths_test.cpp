/*
 * Checks the path functions on plain strings; no file or directory is needed. Tables hold an input
 * and the exact text wanted, covering rooted and relative paths, repeated slashes and dot
 * elements. RelPath can also fail, so its test checks for a value before comparing it.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

namespace korvane::util {
namespace {

TEST(CleanPath, Table) {
  // A ".." removes the element before it, stays when a relative path has none left, and is dropped
  // at the root. In abc/def/../../../ghi/jkl/../../../mno, two cancel def and abc and the third
  // stays; then jkl and ghi go and one more stays, giving ../../mno.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"abc/", "abc"},
      {"abc/def/", "abc/def"},
      {"a/b/c/", "a/b/c"},
      {"./", "."},
      {"../", ".."},
      {"//abc", "/abc"},
      {"///abc", "/abc"},
      {"//abc//", "/abc"},
      {"abc//", "abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"abc/./../def", "def"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(RelPath, Table) {
  struct Case {
    const char* base;
    const char* targ;
    const char* want;
  };
  // Whole elements are compared, not characters: ab/cd and ab/cde share only ab, hence ../cde.
  // From ".." to "." there is no answer, as the name of the current directory would be needed.
  const Case cases[] = {
      {"a/b", "a/b", "."},
      {"a/b/.", "a/b", "."},
      {"a/b", "a/b/.", "."},
      {"./a/b", "a/b", "."},
      {"a/b", "./a/b", "."},
      {"ab/cd", "ab/cde", "../cde"},
      {"ab/cd", "ab/c", "../c"},
      {"a/b", "a/b/c/d", "c/d"},
      {"a/b", "a/b/../c", "../c"},
      {"a/b/../c", "a/b", "../b"},
      {"a/b/c", "a/c/d", "../../c/d"},
      {"a/b", "c/d", "../../c/d"},
      {"a/b/c/d", "a/b", "../.."},
      {"/a/b", "/a/b", "."},
      {"/a/b", "/a/b/c/d", "c/d"},
      {"/", "/a/b", "a/b"},
      {"/a", "/b", "../b"},
      {"/home/u", "/home/u/code", "code"},
      {"/home/u", "/home", ".."},
      {".", "a/b", "a/b"},
      {"..", ".", ""},
  };
  for (const auto& c : cases) {
    auto got = RelPath(c.base, c.targ);
    // An empty want marks a failure. It cannot clash with a real result, since equal paths give
    // ".".
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(got.ok()) << c.base << " " << c.targ;
    } else {
      ASSERT_TRUE(got.ok()) << c.base << " " << c.targ;
      EXPECT_EQ(*got, c.want) << c.base << " " << c.targ;
    }
  }
  EXPECT_FALSE(RelPath("/a", "b").ok());
  EXPECT_FALSE(RelPath("a", "/b").ok());
}

TEST(BaseAndDir, Table) {
  EXPECT_EQ(BasePath(""), ".");
  EXPECT_EQ(BasePath("/"), "/");
  EXPECT_EQ(BasePath("/a/b/"), "b");
  EXPECT_EQ(BasePath("a"), "a");
  EXPECT_EQ(DirPath("/a/b"), "/a");
  EXPECT_EQ(DirPath("a"), ".");
  EXPECT_EQ(DirPath("/a"), "/");
  EXPECT_EQ(DirPath("/a/b/.git"), "/a/b");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_EQ(JoinPath("a", ""), "a");
  EXPECT_EQ(JoinPath("/home/u", ".korvane", "repos.ini"), "/home/u/.korvane/repos.ini");
}

}  // namespace
}  // namespace korvane::util
