// Commit messages as `git log` shows them: converted to UTF-8 from the encoding a commit names,
// and subjects made of the first paragraph; commits made with the git CLI.

#include "gitmonitor/history/commit.h"

#include "gitmonitor/gitfixture.h"
#include "gitmonitor/repogen.h"

namespace korvane::gitmonitor::testing {
namespace {

const auto* const kLibgit2 = ::testing::AddGlobalTestEnvironment(new Libgit2Environment);

// A message and the encoding the commit names for it.
struct Message {
  const char* what;
  std::string encoding;  // empty: no i18n.commitEncoding, no header
  std::string bytes;     // the message as stored
  std::string shown;     // the message as git log shows it
};

const Message kMessages[] = {
    {"latin-1 name", "ISO-8859-1", "caf\xe9\n", "caf\xc3\xa9\n"},
    {"latin-1 spelled as git falls back", "latin-1", "na\xefve\n", "na\xc3\xafve\n"},
    {"windows-1252", "windows-1252", "\x80 5\n", "\xe2\x82\xac 5\n"},
    {"shift_jis", "Shift_JIS", "\x93\xfa\x96\x7b\n\nbody \x93\xfa\n",
     "\xe6\x97\xa5\xe6\x9c\xac\n\nbody \xe6\x97\xa5\n"},
    {"utf-8 spelled otherwise", "utf8", "caf\xc3\xa9\n", "caf\xc3\xa9\n"},
    {"unknown encoding keeps the bytes", "x-no-such-encoding", "caf\xe9\n", "caf\xe9\n"},
    {"bytes not valid in the encoding stay", "Shift_JIS", "bad \x81\n", "bad \x81\n"},
    {"no header", "", "caf\xc3\xa9\n", "caf\xc3\xa9\n"},
};

class CommitMessageTest : public RepoTest {
 protected:
  // A commit of the file `file` whose message is stored exactly as `m.bytes`.
  void CommitMessage(const std::string& dir, const std::string& file, const Message& m) {
    WriteFile(dir + "/" + file, m.what);
    git(dir, {"add", "--", file});
    WriteFile(Path("message"), m.bytes);
    std::vector<std::string> args;
    if (!m.encoding.empty()) args = {"-c", "i18n.commitEncoding=" + m.encoding};
    args.insert(args.end(), {"commit", "-q", "--cleanup=verbatim", "-F", Path("message")});
    git(dir, args);
  }
};

TEST_F(CommitMessageTest, LastCommitMessageAsGitLogShowsIt) {
  int i = 0;
  for (const Message& m : kMessages) {
    const std::string dir = Path("r" + std::to_string(i++));
    MakeRepo(git, dir);
    CommitMessage(dir, "a.txt", m);
    // git agrees with the table: %B is the message as shown, and a newline ends the entry.
    ASSERT_EQ(git(dir, {"show", "-s", "--format=%B"}), m.shown + "\n") << m.what;
    const RepoStatus r = ScanPath(dir);
    EXPECT_EQ(r.ErrorMsg, "") << m.what;
    EXPECT_EQ(r.LastCommitMsg, m.shown) << m.what;
  }
}

// The incoming list of a clone whose upstream has commits with every message above, and with
// messages whose first paragraph git folds into one line.
TEST_F(CommitMessageTest, IncomingSubjectsAsGitLogShowsThem) {
  const std::string origin = Path("origin.git");
  const std::string work = Path("work");
  const std::string other = Path("other");
  MakeRepo(git, work);
  git(tmp.path(), {"clone", "-q", "--bare", work, origin});
  git(work, {"remote", "add", "origin", origin});
  git(work, {"fetch", "-q", "origin"});
  git(work, {"branch", "-q", "-u", "origin/main"});
  git(tmp.path(), {"clone", "-q", origin, other});
  std::vector<Message> messages(std::begin(kMessages), std::end(kMessages));
  messages.push_back({"blank lines first", "", "\n \n\t\nsubject\n", ""});
  messages.push_back({"a paragraph of lines", "", "one  \n  two\t\nthree\n\nbody\n", ""});
  messages.push_back({"a line of spaces ends it", "", "one\n   \ntwo\n", ""});
  messages.push_back({"no newline at the end", "", "last", ""});
  messages.push_back({"latin-1 paragraph", "ISO-8859-1", "caf\xe9\nd\xe9j\xe0\n\nx\n", ""});
  int i = 0;
  for (const Message& m : messages) CommitMessage(other, "f" + std::to_string(i++), m);
  git(other, {"push", "-q", "origin", "main"});
  git(work, {"fetch", "-q", "origin"});

  std::vector<std::string> want;
  for (std::string line : Split(git(work, {"log", "--format=%H %s", "HEAD..@{upstream}"}), '\n')) {
    want.push_back(line.substr(0, 7) + line.substr(40));
  }
  ASSERT_EQ(want.size(), messages.size());
  // The table's expectations hold for git too.
  EXPECT_EQ(want[0].substr(8), "caf\xc3\xa9 d\xc3\xa9j\xc3\xa0");
  EXPECT_EQ(want[messages.size() - 1 - 9].substr(8), "one   two three");
  const RepoStatus r = ScanPath(work);
  EXPECT_EQ(r.ErrorMsg, "");
  ASSERT_TRUE(r.IncomingCommits);
  std::vector<std::string> expected(want.begin(), want.begin() + std::min<size_t>(want.size(), 20));
  EXPECT_EQ(*r.IncomingCommits, expected);
}

TEST(CommitHeader, ParsedUpToTheBlankLine) {
  const std::string id(40, 'a');
  const std::string text = "tree " + std::string(40, 'b') + "\nparent " + id + "\nparent " + id +
                           "\ncommitter C <c@x> 1700000000 +0100\nencoding ISO-8859-1\n" +
                           "\nmessage\nencoding not this\n";
  auto header = parseCommitHeader(text);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->parents.size(), 2u);
  EXPECT_EQ(header->committer_time, 1700000000);
  EXPECT_EQ(header->encoding, "ISO-8859-1");
  EXPECT_EQ(header->message, "message\nencoding not this\n");
  EXPECT_EQ(std::string(header->header) + "\n" + std::string(header->message), text);
  EXPECT_FALSE(parseCommitHeader("parent 123\n\nx"));
  auto bare = parseCommitHeader("tree x\n");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->message, "");
}

}  // namespace
}  // namespace korvane::gitmonitor::testing
