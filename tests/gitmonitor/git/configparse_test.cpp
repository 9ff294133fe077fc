// The reader of plain configuration files against the Git library's own reader: on every text
// it takes, it must give the library's entries exactly; the texts it leaves are the library's.

#include "gitmonitor/git/configparse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/testutil.h"

namespace korvane::gitmonitor {
namespace {

using korvane::testing::TempDir;
using korvane::testing::WriteFile;

class ConfigParseTest : public ::testing::Test {
 protected:
  void SetUp() override { git_libgit2_init(); }
  void TearDown() override { git_libgit2_shutdown(); }

  // The entries as the library reads `text` from a file, one per line ("name=value@level",
  // "name@level" for a key without "="); "error" when it refuses the text.
  std::vector<std::string> Library(const std::string& text) {
    WriteFile(tmp / "config", text);
    git_config* raw = nullptr;
    if (git_config_new(&raw) != 0) return {"error"};
    ConfigPtr config(raw);
    if (git_config_add_file_ondisk(raw, (tmp / "config").c_str(), GIT_CONFIG_LEVEL_LOCAL, nullptr,
                                   0) != 0) {
      git_error_clear();
      return {"error"};
    }
    auto table = ConfigTable::Read(raw);
    if (!table) return {"error"};
    std::vector<std::string> out;
    for (const ConfigTable::Entry* e : table->LocalEntries()) out.push_back(Line(*e));
    return out;
  }

  static std::string Line(const ConfigTable::Entry& e) {
    return e.name + (e.has_value ? "=" + e.value : "") + "@" + std::to_string(e.level);
  }

  static std::optional<std::vector<std::string>> Own(const std::string& text) {
    auto entries = ParsePlainConfig(text, GIT_CONFIG_LEVEL_LOCAL);
    if (!entries) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *entries) out.push_back(Line(e));
    return out;
  }

  TempDir tmp;
};

TEST_F(ConfigParseTest, PlainTextsGiveTheLibrarysEntries) {
  const struct {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"# nothing\n\n   ; at all\n", {}},
      {"[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n"
       "[remote \"origin\"]\n\turl = /srv/x.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
       "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n",
       {"core.repositoryformatversion=0@5", "core.filemode=true@5", "core.bare=false@5",
        "remote.origin.url=/srv/x.git@5",
        "remote.origin.fetch=+refs/heads/*:refs/remotes/origin/*@5", "branch.main.remote=origin@5",
        "branch.main.merge=refs/heads/main@5"}},
      {"[Core]\n\tIgnoreCase\n\tAutoCRLF=Input\n", {"core.ignorecase@5", "core.autocrlf=Input@5"}},
      {"[Remote \"Up Stream\"]\n  URL = a b  # comment\n", {"remote.Up Stream.url=a b@5"}},
      {"[a.B]\nk = v\n", {"a.b.k=v@5"}},
      {"[a.b \"C\"]\nk = v\n", {"a.b.C.k=v@5"}},
      {"[x \"\"]\nk = v\n", {"x..k=v@5"}},
      {"[x \"a]b\"]\nk = v\n", {"x.a]b.k=v@5"}},
      {"[s] ; comment\nk = \"quoted # not a comment\" ; comment\n",
       {"s.k=quoted # not a comment@5"}},
      {"[s]\nk = a\"b\"c\nl = \"  padded  \"\nm =\nn = # only a comment\n",
       {"s.k=abc@5", "s.l=  padded  @5", "s.m=@5", "s.n=@5"}},
      {"[s]\r\nk = v\r\nl\r\n", {"s.k=v@5", "s.l@5"}},
      {"[s]\nk = v", {"s.k=v@5"}},
      {"\xEF\xBB\xBF[s]\nk = v\n", {"s.k=v@5"}},
      {"[s]\nk-1 = 1\n2x = y\n", {"s.k-1=1@5", "s.2x=y@5"}},
      {"[s]\nk = \"unclosed   \n", {"s.k=unclosed@5"}},
      {"[s]\nk = caf\xC3\xA9\n[t \"\xC3\xA9t\xC3\xA9\"]\nk = v\n",
       {"s.k=caf\xC3\xA9@5", "t.\xC3\xA9t\xC3\xA9.k=v@5"}},
      {"[s]\nk = 1\nk = 2\n[s]\nk = 3\n", {"s.k=1@5", "s.k=2@5", "s.k=3@5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto own = Own(c.text);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, c.entries);
    EXPECT_EQ(Library(c.text), c.entries);
  }
}

TEST_F(ConfigParseTest, TextsThatAreNotPlainAreLeftToTheLibrary) {
  for (const char* text : {
           "[include]\n\tpath = other\n", "[includeIf \"gitdir:/x/\"]\n\tpath = other\n",
           "[s]\nk = a\\\n  b\n",      // continued on the next line
           "[s]\nk = C:\\\\x\n",       // an escape
           "[s]\nk = \\q\n",           // an escape the library refuses
           "k = v\n",                  // before any section
           "[]\nk = v\n",              // an empty section name
           "[s\nk = v\n",              // no closing bracket
           "[s] k = v\n",              // a variable after the header
           "[s \"a\\\"b\"]\nk = v\n",  // an escaped quote in a subsection
           "[s \"a\" x]\nk = v\n",     // text after the closing quote
           "[s]\nk v\n",               // no "="
           "[s]\n=v\n",                // no name
           "[s]\nk.x = v\n",           // a dot in a name
           "[s]\n\vk = v\n",           // a vertical tab, a blank to the library
           "[s\xC3\xA9]\nk = v\n",     // a byte past ASCII in a section name
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Own(text).has_value());
  }
  // A NUL byte: the library reads its line only up to it.
  EXPECT_FALSE(Own(std::string("[s]\nk = a\0b\n", 12)).has_value());
}

// Random texts from the pieces a configuration file is made of, odd ones included: whatever
// the reader takes, it reads as the library does.
TEST_F(ConfigParseTest, RandomTextsAgreeWithTheLibrary) {
  const std::vector<std::string> pieces = {"[core]",
                                           "[Remote \"Origin\"]",
                                           "[a.B]",
                                           "[x \"y z\"]",
                                           "[bad",
                                           "[ s]",
                                           "[s \"q\" ]",
                                           "key",
                                           "Key = Value",
                                           "k=v",
                                           "k = \"q # x\"",
                                           "k = a ; c",
                                           "k = \"",
                                           "k =",
                                           "  ",
                                           "\t",
                                           "# c",
                                           "; c",
                                           "\"",
                                           "=",
                                           "k = a\"b",
                                           "k-2 = 3",
                                           "9 = x",
                                           "k = \xC3\xA9",
                                           "k\t=\tv\t",
                                           "k = v # \"",
                                           "[s]#c",
                                           "[s] ;c",
                                           "\r"};
  std::mt19937 rng(20240301);
  int taken = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < lines; ++i) {
      const int parts = 1 + static_cast<int>(rng() % 2);
      for (int p = 0; p < parts; ++p) text += pieces[rng() % pieces.size()];
      if (rng() % 8 != 0) text += "\n";
    }
    auto own = Own(text);
    if (!own) continue;
    ++taken;
    ASSERT_EQ(*own, Library(text)) << text;
  }
  // Most of the random texts are not plain; enough of them are for the comparison to mean
  // something.
  EXPECT_GT(taken, 300);
}

}  // namespace
}  // namespace korvane::gitmonitor
