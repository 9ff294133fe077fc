/*
 * Pins down how Parse reads INI text, down to quoting, comments and line ends. The table tests
 * render each parsed document as one line with Describe and compare that line, so a case covers
 * names, values, comments and order at once. Malformed input is compared by its exact error
 * message, and the last tests cover a missing file and a Document built by hand.
 */
#include <gtest/gtest.h>

#include "config/ini.h"
#include "support/describe.h"

namespace korvane::config::ini {
namespace {

// In `want`, sections are parted by " | " and each key reads name="value" followed by a comma,
// with its comment before the comma after a #. Comments left over at the end of the text follow "
// || ", and "auto" marks a numbered key.
struct ReadCase {
  const char* name;
  std::string text;
  std::string want;  // Describe() of the document
};

// A text that does not parse ends this table, as ASSERT returns from the helper; a mismatch lets
// the later cases run.
void ExpectDocuments(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    Expected<Document> doc = Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message;
    EXPECT_EQ(Describe(*doc), c.want) << c.name;
  }
}

// Comment lines pile up until a header or key takes them, and blank lines do not reset the pile.
// With CRLF input the inner CR stays in the joined comment; just the last one is trimmed.
TEST(IniRead, CommentLines) {
  ExpectDocuments({
      {"hash and semicolon collected for the next header", "# one\n\n  ; two\n[s]\nk = v\n",
       "[s] #\"# one\\n; two\" k=\"v\","},
      {"blank lines between comments do not break them", "[s]\n# a\n\n\n# b\nk = v\n",
       "[s] k=\"v\" #\"# a\\n# b\","},
      {"comments after the last key are kept apart", "[s]\nk = v\n# end\n; more\n",
       "[s] k=\"v\", || #\"# end\\n; more\""},
      {"only comments", "# just this\n", " || #\"# just this\""},
      {"CR inside kept, trimmed at the end", "# a\r\n# b\r\n[s]\r\n", "[s] #\"# a\\r\\n# b\""},
  });
}

// Blanks and case inside the brackets count, so the first case makes three sections. On a repeated
// header the later comment wins even when there is none: "# first" is lost, while x and y end up
// together in the place where [a] first stood.
TEST(IniRead, Headers) {
  ExpectDocuments({
      {"names are exact", "[ projects ]\n[Projects]\n[projects]\n",
       "[ projects ] | [Projects] | [projects]"},
      {"name runs to the last bracket", "[a]b]\n", "[a]b]"},
      {"trailing comment joins the header's comment", "# above\n[s] x ; side\n",
       "[s] #\"# above\\n; side\""},
      {"other text after the bracket is ignored", "[s] junk\nk=v\n", "[s] k=\"v\","},
      {"repeated header continues the section, comment replaced",
       "[a] # first\nx=1\n[b]\n[a]\ny=2\n", "[a] x=\"1\", y=\"2\", | [b]"},
      {"keys before any header and under [DEFAULT] share a section", "k = v\n[DEFAULT]\nj = w\n",
       "[DEFAULT] k=\"v\", j=\"w\","},
  });
}

// Quotes let a name contain a delimiter, but the name inside is still trimmed, and text between
// the closing quote and the delimiter is dropped. A "-" key is named by a counter that starts
// again at #1 under each header. A repeated key changes its value, not its position.
TEST(IniRead, KeyNames) {
  ExpectDocuments({
      {"both delimiters, name trimmed", "[s]\n  a b  =1\nc:2\nd = e:f\n",
       "[s] a b=\"1\", c=\"2\", d=\"e:f\","},
      {"double-quoted name", "[s]\n\"a=b\" = 1\n", "[s] a=b=\"1\","},
      {"back-quoted name", "[s]\n`a\"b:c` : 1\n", "[s] a\"b:c=\"1\","},
      {"triple-quoted name", "[s]\n\"\"\"a`b\"\"\" = 1\n", "[s] a`b=\"1\","},
      {"quoted name trimmed, delimiter after the closing quote", "[s]\n\" a \" x = 1\n",
       "[s] a=\"1\","},
      {"auto-numbered keys restart after each header", "- = zero\n[s]\n- = a\n- = b\n[t]\n-: c\n",
       "[DEFAULT] #1=\"zero\" auto, | [s] #1=\"a\" auto, #2=\"b\" auto, | [t] #1=\"c\" auto,"},
      {"repeated key keeps its place, takes the last value and comment",
       "[s]\na = 1\nb = 2\n# new\na = 3\n", "[s] a=\"3\" #\"# new\", b=\"2\","},
      {"names are case-sensitive", "[s]\nA = 1\na = 2\n", "[s] A=\"1\", a=\"2\","},
  });
}

// The order of steps shows here: a comment is cut before single or double quotes are removed, so
// "C:\a;b" loses its closing quote and keeps the opening one. Back-quotes and triple quotes are
// handled first and do protect # and ;. Across a continuation the blank before the backslash stays
// and the next line's indent goes, giving "a bc", and a # there is plain text.
TEST(IniRead, Values) {
  ExpectDocuments({
      {"plain values trimmed, empty values", "[s]\na =   x y  \nb =\nc=\t\n",
       "[s] a=\"x y\", b=\"\", c=\"\","},
      {"inline comment cut at the first # or ;", "[s]\np = /a ; main app\nq = x#y;z\n",
       "[s] p=\"/a\" #\"; main app\", q=\"x\" #\"#y;z\","},
      {"quotes do not protect a comment", "[s]\np = \"C:\\a;b\"\n",
       "[s] p=\"\\\"C:\\\\a\" #\";b\\\"\","},
      {"single and double quotes removed", "[s]\na = 'C:\\x'\nb = \" sp \"\nc = \"x\"y\"\nd = '\n",
       "[s] a=\"C:\\\\x\", b=\" sp \", c=\"\\\"x\\\"y\\\"\", d=\"'\","},
      {"back-quotes verbatim, rest of line ignored", "[s]\nv = `C:\\a;b #c` trailing ; x\n",
       "[s] v=\"C:\\\\a;b #c\","},
      {"back-quoted value runs to the last back-quote", "[s]\nv = `a`b`\n", "[s] v=\"a`b\","},
      {"triple quotes on one line", "[s]\nv = \"\"\"a\"b`c\"\"\"\n", "[s] v=\"a\\\"b`c\","},
      {"triple quotes over several lines",
       "[s]\nv = \"\"\"one\n  two ; not a comment\nthree\"\"\" # c\nw = 2\n",
       "[s] v=\"one\\n  two ; not a comment\\nthree\" #\"# c\", w=\"2\","},
      {"closing line ending in a backslash goes on", "[s]\nv = \"\"\"a\nb\"\"\" \\\nc\"\"\"\n",
       "[s] v=\"a\\nb\\\"\\\"\\\" \\\\\\nc\","},
      {"continuation lines", "[s]\nv = a \\\n   b\\\n c # no comment\nw = 1\n",
       "[s] v=\"a bc # no comment\", w=\"1\","},
      {"continuation stops at an empty line", "[s]\nv = a\\\n\nw = 1\n", "[s] v=\"a\", w=\"1\","},
      {"continuation at the end of the file", "[s]\nv = a\\", "[s] v=\"a\","},
      {"three quotes alone open a multi-line value only past three characters",
       "[s]\nv = \"\"\"\nx\"\"\"\n", "[s] v=\"\\nx\","},
      {"references stay raw", "[s]\nv = %(a)s/b\n", "[s] v=\"%(a)s/b\","},
  });
}

// After a UTF-16 mark the bytes are not converted, merely the mark is skipped. Trimming must
// recognise multi-byte spaces as a whole, not just ASCII blanks.
TEST(IniRead, ByteOrderMarksAndLineEnds) {
  ExpectDocuments({
      {"UTF-8 mark skipped", "\xEF\xBB\xBF[s]\nk = v\n", "[s] k=\"v\","},
      {"UTF-16 marks skipped, bytes read as they are", "\xFF\xFE[s]\nk = v", "[s] k=\"v\","},
      {"big-endian mark", "\xFE\xFFk = v\n", "[DEFAULT] k=\"v\","},
      {"CRLF", "[s]\r\nk = v\r\n# c\r\nj = `x`\r\n", "[s] k=\"v\", j=\"x\" #\"# c\","},
      {"Unicode spaces trimmed", "\xC2\xA0[s]\n\xE3\x80\x80k =\xE2\x80\x80v\xC2\xA0\n",
       "[s] k=\"v\","},
      {"no final line feed", "[s]\nk = v", "[s] k=\"v\","},
  });
}

// Messages quote the offending line with its line end, but without its indent. A name that is
// empty once its quotes are removed gets a different message from one that was never there. For an
// unclosed value the message gives the first and last line read, and the last is "" when the text
// ends in a line feed.
TEST(IniRead, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"[s]\n[broken\n", "unclosed section: [broken\n"},
      {"  [broken", "unclosed section: [broken"},
      {"[]\n", "empty section name"},
      {"[s]\n  words only\r\n", "key-value delimiter not found: words only\r\n"},
      {"[s]\n= v\n", "empty key name: = v\n"},
      {"[s]\n: v\n", "empty key name: : v\n"},
      {"[s]\n\"name = v\n", "missing closing key quote: \"name = v\n"},
      {"[s]\n`name` v\n", "key-value delimiter not found: `name` v\n"},
      {"[s]\n\"\"\"=1\n", "error creating new key: empty key name"},
      {"[s]\n`  ` = 1\n", "error creating new key: empty key name"},
      {"[s]\nv = \"\"\"open\nmore\n",
       "missing closing key quote from \"\\\"\\\"\\\"open\\n\" to \"\""},
      {"[s]\nv = `open\nlast", "missing closing key quote from \"`open\\n\" to \"last\""},
  };
  for (const auto& [text, want] : cases) {
    Expected<Document> doc = Parse(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_EQ(doc.error().message, want) << text;
  }
}

// The not_found flag lets a caller tell a missing file from a malformed one without comparing
// message text.
TEST(IniRead, MissingFile) {
  Expected<Document> doc = ReadFile("/nonexistent/dir/repos.ini");
  ASSERT_FALSE(doc.ok());
  EXPECT_TRUE(doc.error().not_found);
  EXPECT_EQ(doc.error().message, "open /nonexistent/dir/repos.ini: no such file or directory");
}

// A new Document already has its DEFAULT section. FindSection and Value create nothing: the first
// gives null, the second "", which looks the same as an empty value. GetSection and GetKey do
// create, and asking again returns the same object, which the address comparisons check.
TEST(IniRead, SectionsAndKeysCreatedOnDemand) {
  Document doc;
  EXPECT_EQ(doc.sections().size(), 1u);
  EXPECT_EQ(doc.Default().name(), "DEFAULT");
  EXPECT_EQ(doc.FindSection("x"), nullptr);
  EXPECT_EQ(doc.Value("x", "k"), "");
  Section& x = doc.GetSection("x");
  x.GetKey("k").value = "1";
  EXPECT_EQ(&doc.GetSection("x"), &x);
  EXPECT_EQ(&doc.GetSection("DEFAULT"), &doc.Default());
  EXPECT_EQ(doc.Value("x", "k"), "1");
}

}  // namespace
}  // namespace korvane::config::ini
