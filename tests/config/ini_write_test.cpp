/*
 * Checks the text that Write makes from a Document and which documents CheckWritable accepts.
 * Layout tests go through Rewrite, which parses a text and writes it with a fixed line feed;
 * others build the Document by hand with GetSection and GetKey. Where data could be lost, the
 * written text is parsed again and compared by value or through Describe, so a quoting mistake
 * shows up even if the layout looks right.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/ini.h"
#include "support/describe.h"

namespace korvane::config::ini {
namespace {

Document MustParse(const std::string& text) {
  Expected<Document> doc = Parse(text);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message);
  return doc.ok() ? std::move(*doc) : Document();
}

// A load followed by a save. The layout is checked with LF breaks, the same on every platform;
// the platform's own break has its test below.
std::string Rewrite(const std::string& text) { return Write(MustParse(text), "\n"); }

TEST(IniWrite, EmptyDocumentIsEmptyFile) {
  EXPECT_EQ(Write(Document()), "");
  Document doc;
  // The default section is written without a header, and its comment appears only when there is a
  // key for it to stand above.
  doc.Default().comment = "# never written without keys";
  EXPECT_EQ(Write(doc), "");
}

TEST(IniWrite, LayoutPerSection) {
  // Names are padded to the longest written name of their own section, quotes included: the
  // triple-quoted name in [b] takes 8 characters, so "k" gets 7 spaces of padding. Runs of blank
  // lines shrink to one between sections, and a section without keys still keeps its header.
  EXPECT_EQ(Rewrite("top=1\n"
                    "[a]\n"
                    "  x=1\n"
                    "longer_name   :   2\n"
                    "\n\n\n"
                    "[b]\n"
                    "\"q=1\" = 3\n"
                    "\"\"\"t`\"\"\" = 4\n"
                    "k = 5\n"
                    "[empty]\n"),
            "top = 1\n"
            "\n"
            "[a]\n"
            "x           = 1\n"
            "longer_name = 2\n"
            "\n"
            "[b]\n"
            "`q=1`    = 3\n"
            "\"\"\"t`\"\"\" = 4\n"
            "k        = 5\n"
            "\n"
            "[empty]\n");
}

TEST(IniWrite, AutoNumberedKeysAlignByTheirNumberedName) {
  std::string text = "[s]\n";
  // Ten keys are needed to see this: the written name is "-" throughout, but the padding follows
  // "#10", where nine keys would only give the width of "#9".
  for (int i = 0; i < 10; ++i) text += "- = v\n";
  text += "a = w\n";
  std::string want = "[s]\n";
  for (int i = 0; i < 10; ++i) want += "-   = v\n";  // "#10" is three long
  want += "a   = w\n";
  EXPECT_EQ(Rewrite(text), want);
}

TEST(IniWrite, ValueQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"C:\\a;b", "`C:\\a;b`"},
      {"a#b", "`a#b`"},
      {"a`b", "\"\"\"a`b\"\"\""},
      {"two\nlines", "\"\"\"two\nlines\"\"\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"C:\\", "`C:\\`"},
      {"C:\\ ", "`C:\\ `"},
      {"a\"b", "a\"b"},
      {"%(x)s/y", "%(x)s/y"},
      {"ü é", "ü é"},
  };
  for (const auto& [value, written] : cases) {
    Document doc;
    doc.GetSection("s").GetKey("k").value = value;
    EXPECT_EQ(Write(doc, "\n"), "[s]\nk = " + written + "\n") << value;
    // Value expands references, but no key x exists here, so "%(x)s/y" comes back unchanged.
    EXPECT_EQ(MustParse(Write(doc)).Value("s", "k"), value) << value;
  }
}

TEST(IniWrite, NameQuoting) {
  // Unlike in a value, a double quote inside a name does force quoting, as do the delimiters "="
  // and ":".
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"a=b", "`a=b`"},
      {"a:b", "`a:b`"},
      {"say \"hi\"", "`say \"hi\"`"},
      {"back`tick", "\"\"\"back`tick\"\"\""},
  };
  for (const auto& [name, written] : cases) {
    Document doc;
    doc.GetSection("s").GetKey(name).value = "v";
    EXPECT_EQ(Write(doc, "\n"), "[s]\n" + written + " = v\n") << name;
    EXPECT_EQ(Describe(MustParse(Write(doc))), Describe(doc)) << name;
  }
}

TEST(IniWrite, CommentsNormalised) {
  // A comment beside a header or value moves to its own line above, after comments already there.
  // Its sign is kept and followed by one space.
  EXPECT_EQ(Rewrite("#note\n"
                    ";  note  \n"
                    "[s]   ;side\n"
                    "k = /a ; main app\n"
                    "v = \"\"\"x\ny\"\"\"   #closing\n"),
            "# note\n"
            "; note\n"
            "; side\n"
            "[s]\n"
            "; main app\n"
            "k = /a\n"
            "# closing\n"
            "v = \"\"\"x\ny\"\"\"\n");

  Document doc;
  Section& s = doc.GetSection("s");
  // Comments set by hand may lack a sign and then get "; ". The section line keeps its trailing
  // space while the key line is trimmed at both ends. In ";;y" only the first sign counts as the
  // marker, which gives "; ;y".
  s.comment = "plain section words \n#x";
  Key& k = s.GetKey("k");
  k.comment = "  plain key words  \n;;y";
  EXPECT_EQ(Write(doc, "\n"),
            "; plain section words \n"
            "# x\n"
            "[s]\n"
            "; plain key words\n"
            "; ;y\n"
            "k = \n");
}

TEST(IniWrite, CrLfFileWrittenWithPlatformBreaks) {
  // Without a second argument Write uses the platform's break, so the expected text depends on
  // kLineBreak. With line feeds, no carriage return of the input may survive.
  std::string want = "# a\n# b\n[s]\nk = v\n\n[t]\n";
  if (kLineBreak != "\n") {
    // A comment is split only at the break in use, so it comes back whole.
    want = "# a\r\n# b\r\n[s]\r\nk = v\r\n\r\n[t]\r\n";
  }
  EXPECT_EQ(Write(MustParse("# a\r\n# b\r\n[s]\r\nk = v\r\n\r\n[t]\r\n")), want);
}

TEST(IniWrite, CommentsSplitOnlyAtTheLineBreakInUse) {
  Document doc;
  // With "\r\n" in use this is a single comment line, so only the first "#" gets its space and
  // "#b" stays as it is.
  doc.GetSection("s").comment = "#a\n#b";
  EXPECT_EQ(Write(doc, "\r\n"), "# a\n#b\r\n[s]\r\n");
}

TEST(IniWrite, TrailingCommentsKeptAtTheEnd) {
  // Comments after the last key belong to no key or section, so they are kept for the end of the
  // file; the blank line before them is dropped. A file of comments alone keeps them too.
  EXPECT_EQ(Rewrite("[a]\nk=v\n\n#end one\n  ; end two\n"), "[a]\nk = v\n# end one\n; end two\n");
  EXPECT_EQ(Rewrite("#only\n"), "# only\n");
}

// With an empty home, [general] has no keys, just its comment and header.
TEST(IniWrite, TemplateWithWindowsLineBreaks) {
  // Line 1 keeps its single line feed: the comment is split only at the line break in use.
  EXPECT_EQ(Write(newConfigFile(""), "\r\n"),
            "# Repositories to watch: name = absolute path.\n"
            "# Add more with `korvane init <dir>` or by hand.\r\n"
            "[projects]\r\n"
            "\r\n"
            "# Shorten paths in the output: replace_path_prefix is shown as replace_with.\r\n"
            "[general]\r\n"
            "\r\n"
            "[settings]\r\n"
            "column_name_width = 25\r\n"
            "show_summary      = true\r\n"
            "# true = only list repositories that need action\r\n"
            "compact_mode      = false\r\n"
            "\r\n"
            "# Move a project here to stop watching it without forgetting it.\r\n"
            "[disabled_projects]\r\n");
}

TEST(IniWrite, LoadSaveChangesOnlyTheLayout) {
  // The byte-order mark goes, and the quotes round C:\x go because the value reads the same
  // without them. Section names are case-sensitive: the second [projects] merges into the first,
  // while [Projects] stays separate. The reference to base is written back unexpanded.
  const std::string original =
      "\xEF\xBB\xBF"
      "base=/srv\n"
      "[projects]\n"
      "  app   =   %(base)s/app   # the app\n"
      "lib:'C:\\x'\n"
      "[Projects]\n"
      "[projects]\n"
      "- = one\n";
  EXPECT_EQ(Rewrite(original),
            "base = /srv\n"
            "\n"
            "[projects]\n"
            "# the app\n"
            "app = %(base)s/app\n"
            "lib = C:\\x\n"
            "-   = one\n"
            "\n"
            "[Projects]\n");
}

TEST(IniWrite, CheckWritableRefusesWhatWouldReadBackDifferently) {
  struct Case {
    std::string name;
    std::string value;
    bool ok;
  };
  // Acceptance depends on whether some form of quoting can carry the text. The name "a`b" fits
  // between three double quotes, but not with a further double quote or "=" at the end. For
  // values, position matters: three double quotes before a line break are refused, after it they
  // are accepted. A value wholly in quotes is refused because reading would strip them, unless
  // outer white space makes the writer add its own pair.
  const Case cases[] = {
      {"app", "/a", true},
      {"a\"b", "v", true},
      {"a`b", "v", true},
      {"a`b\"", "v", false},
      {"a`=", "v", false},
      {"[x", "v", false},
      {"a[x]", "v", true},
      {"#x", "v", false},
      {"x;y", "v", false},
      {"-", "v", false},
      {"", "v", false},
      {"a\nb", "v", false},
      {"a ", "v", false},
      {"\xC2\xA0"
       "a",
       "v", false},
      {"\xEF\xBB\xBF"
       "a",
       "v", false},
      {"k", "a`b\"\"\"c", false},
      {"k", "a\"\"\"b", true},
      {"k", "a\"\"\"b\nc", false},
      {"k", "a\nb\"\"\"c", true},
      {"k", "\"\"\"a", false},
      {"k", "'a'", false},
      {"k", "\"a\"", false},
      {"k", "\"a\"b\"", true},
      {"k", " \"a", false},
      {"k", " 'a' ", true},
      {"k", "C:\\", true},
  };
  for (const Case& c : cases) {
    Document doc;
    doc.GetSection("s").GetKey(c.name).value = c.value;
    Expected<void> status = CheckWritable(doc);
    EXPECT_EQ(status.ok(), c.ok) << util::Quote(c.name) << " = " << util::Quote(c.value)
                                 << (!status ? ": " + status.error().message : "");
    // An accepted document must also survive a real write and read, so the check cannot be
    // loosened without the writer and parser agreeing.
    if (status) {
      EXPECT_EQ(Describe(MustParse(Write(doc))), Describe(doc)) << util::Quote(c.value);
    }
  }
}

TEST(IniWrite, CheckWritableAutoNumbering) {
  // The first "-" becomes "#1"; the second becomes "#2" and takes over the key already there,
  // which keeps its first place. Written out, both names are "-", and reading would number them by
  // position: "z" would become "#1" and "y" "#2", so the values would swap names.
  Document doc = MustParse("[s]\n\"#2\" = x\n- = y\n- = z\n");
  EXPECT_EQ(Describe(doc), "[s] #2=\"z\" auto, #1=\"y\" auto,");
  Expected<void> status = CheckWritable(doc);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message,
      "key \"#2\" in section \"s\": an auto-numbered key reads back under its position's number");
  // Numbers that follow the keys' positions are accepted, even when the section is split in the
  // file.
  EXPECT_TRUE(CheckWritable(MustParse("[s]\n- = a\n[t]\n[s]\n- = b\n- = c\n")));
}

}  // namespace
}  // namespace korvane::config::ini
