// The packed-refs file read as git reads it: its lines one by one, and repositories whose file
// git refuses, made with the git CLI and then damaged.

#include "gitmonitor/formats/packedrefs.h"

#include "gitmonitor/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

const std::string kId = "66689dce19c576befabfd3262cd1e46012cfc76d";
const std::string kHeader = "# pack-refs with: peeled fully-peeled sorted \n";

TEST(PackedRefs, LinesAsGitReadsThem) {
  const struct {
    const char* what;
    std::string text;
    std::string want;  // the names joined by ',', or the error
  } cases[] = {
      {"empty", "", ""},
      {"header only", kHeader, ""},
      {"no header", kId + " refs/heads/main\n", "refs/heads/main"},
      {"a tag and what it peels to",
       kHeader + kId + " refs/heads/main\n" + kId + " refs/tags/v1\n^" + kId + "\n",
       "refs/heads/main,refs/tags/v1"},
      {"a tab after the id", kId + "\trefs/heads/main\n", "refs/heads/main"},
      // git takes any white space after the id, a newline too.
      {"a newline after the id", kId + "\nrefs/heads/main\n", "refs/heads/main"},
      {"junk last line", kHeader + kId + " refs/heads/main\njunk\n",
       "unexpected line in packed-refs: junk"},
      {"junk without newline", kHeader + kId + " refs/heads/main\njunk",
       "unterminated line in packed-refs: junk"},
      {"last line without newline", kId + " refs/heads/main",
       "unterminated line in packed-refs: " + kId + " refs/heads/main"},
      {"long junk is shortened", kId + " refs/heads/main\n" + std::string(200, 'a') + "\n",
       "unexpected line in packed-refs: " + std::string(75, 'a') + "..."},
      {"an empty line", kId + " refs/heads/main\n\n", "unexpected line in packed-refs: "},
      {"a short id", kId.substr(1) + " refs/heads/main\n",
       "unexpected line in packed-refs: " + kId.substr(1) + " refs/heads/main"},
      {"a peeled line first", "^" + kId + "\n", "unexpected line in packed-refs: ^" + kId},
      {"two peeled lines", kId + " refs/tags/v1\n^" + kId + "\n^" + kId + "\n",
       "unexpected line in packed-refs: ^" + kId},
      {"a peeled line with more", kId + " refs/tags/v1\n^" + kId + " x\n",
       "unexpected line in packed-refs: ^" + kId + " x"},
      {"another comment", "# something else\n", "unexpected line in packed-refs: # something else"},
      {"a comment after the header", kHeader + "# more\n",
       "unexpected line in packed-refs: # more"},
      {"an escape in the junk", kId + " refs/heads/main\n\x1b[31mred\n",
       "unexpected line in packed-refs: \\x1b[31mred"},
  };
  for (const auto& c : cases) {
    auto refs = parsePackedRefs(c.text);
    std::string got;
    if (refs) {
      for (const PackedRef& r : *refs) got += (got.empty() ? "" : ",") + std::string(r.name);
    } else {
      got = refs.error().message;
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

using PackedRefsTest = RepoTest;

// git refuses a repository whose packed-refs file has a line it does not understand, even where
// a lookup in a sorted file would pass it by; so does korvane, with the line in the error,
// instead of an unborn branch with every file added.
TEST_F(PackedRefsTest, DamagedFileIsTheRecordsError) {
  const struct {
    const char* what;
    std::string tail;  // appended to the file git wrote
    std::string error;
  } cases[] = {
      {"junk", "junk\n", "unexpected line in packed-refs: junk"},
      {"long junk", std::string(200, 'a') + "\n",
       "unexpected line in packed-refs: " + std::string(75, 'a') + "..."},
      {"unterminated", "zz", "unterminated line in packed-refs: zz"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string dir = Path("r" + std::to_string(i++));
    MakeRepo(git, dir, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    git(dir, {"branch", "other"});
    git(dir, {"pack-refs", "--all"});
    WriteFile(dir + "/.git/packed-refs", ReadFile(dir + "/.git/packed-refs") + c.tail);
    const auto listed = git.Try(dir, {"for-each-ref"});
    EXPECT_NE(listed.exit_code, 0) << c.what;
    // git names the file by its path and quotes the line the same way.
    std::string git_error = c.error;
    git_error.replace(git_error.find("packed-refs"), 0, ".git/");
    EXPECT_EQ(listed.err, "fatal: " + git_error + "\n") << c.what;
    const RepoStatus r = ScanPath(dir);
    EXPECT_EQ(r.ErrorMsg, "failed to read references: " + c.error) << c.what;
    EXPECT_FALSE(r.LocalBranches) << c.what;
    EXPECT_EQ(r.ModifiedCount, 0) << c.what;
  }
}

// A packed-refs file as git writes it, with an annotated tag and what it peels to, reads well.
TEST_F(PackedRefsTest, FileGitWroteReads) {
  const std::string dir = Path("r");
  MakeRepo(git, dir);
  git(dir, {"tag", "-a", "-m", "v1", "v1"});
  git(dir, {"branch", "other"});
  git(dir, {"pack-refs", "--all"});
  ASSERT_NE(ReadFile(dir + "/.git/packed-refs").find("\n^"), std::string::npos);
  const RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  ASSERT_TRUE(r.LocalBranches);
  EXPECT_EQ(r.LocalBranches->size(), 2u);
  EXPECT_TRUE(r.IsClean);
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
