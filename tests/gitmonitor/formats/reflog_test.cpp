// Counting a reference's log without the library: the same count as the library's reader on
// every form a line can take, and nothing written where there is no log.

#include "gitmonitor/formats/reflog.h"

#include <filesystem>
#include <string>

#include "gitmonitor/scanner_internal.h"
#include "support/gitfixture.h"

namespace korvane::gitmonitor::testing {
namespace {

using namespace std::string_literals;

class ReflogTest : public RepoTest {};

TEST_F(ReflogTest, CountsTheEntriesTheLibraryCounts) {
  const std::string dir = Path("r");
  MakeRepo(git, dir);
  const std::string a(40, 'a');
  const std::string b = "0123456789abcdef0123456789ABCDEF01234567";
  const std::string who = "A U Thor <a@example.com> 1700000000 +0100";
  const std::string cases[] = {
      "",
      a + " " + b + " " + who + "\tWIP on main: x\n",
      a + " " + b + " " + who + "\n" + b + " " + a + " " + who + "\tsecond\n",
      a + " " + b + " " + who,           // no line break at the end
      a + " " + b + " " + who + "\r\n",  // a carriage return
      a + " " + b + " " + who + "\tmessage\twith tabs\n",
      a + b + " " + who + "\n",                                    // no blank between the ids
      a + " " + b.substr(0, 39) + " " + who + "\n",                // a short id
      a + " " + std::string(40, 'g') + " " + who + "\n",           // not hexadecimal
      a + " " + b + " A U Thor a@example.com 1700000000 +0100\n",  // no brackets
      a + " " + b + " A U Thor >a@example.com< 1700000000 +0100\n",
      a + " " + b + " A U Thor <a@example.com> notatime +0100\n",
      a + " " + b + " A U Thor <a@example.com>\n",  // no time
      a + " " + b + " A U Thor <a@example.com> 1700000000 junk\n",
      a + " " + b + " <> 0 +0000\n",
      a + " " + b + " A U Thor <a@\0x.com> 1700000000 +0100\n"s,  // NUL bytes
      a + " " + b +
          " A<B <a@example.com> 17\0"
          "00 +0100\n"s,
      "\n\n" + a + " " + b + " " + who + "\n\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WriteFile(dir + "/.git/logs/refs/stash", text);
    RepoPtr repo;
    {
      git_repository* raw = nullptr;
      ASSERT_EQ(git_repository_open(&raw, dir.c_str()), 0);
      repo.reset(raw);
    }
    git_reflog* reflog = nullptr;
    ASSERT_EQ(git_reflog_read(&reflog, repo.get(), "refs/stash"), 0);
    const int64_t library = static_cast<int64_t>(git_reflog_entrycount(reflog));
    git_reflog_free(reflog);
    EXPECT_EQ(countReflogEntries(text), library);
  }
}

// The library's reader writes an empty log for a reference that has none; the count does not.
TEST_F(ReflogTest, AStashWithoutALogCountsNoneAndWritesNothing) {
  const std::string dir = Path("r");
  MakeRepo(git, dir);
  git(dir, {"update-ref", "--no-create-reflog", "refs/stash", "HEAD"});
  std::filesystem::remove(dir + "/.git/logs/refs/stash");
  RepoStatus r = ScanPath(dir);
  EXPECT_EQ(r.ErrorMsg, "");
  EXPECT_EQ(r.StashCount, 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.git/logs/refs/stash"));
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
