/*
 * Checks how INI text turns into integers and booleans, and how %(name)s references are expanded.
 * The number and word tests hand strings straight to ParseInt and ParseBool, where a refused text
 * gives nullopt. The substitution tests parse a whole document with MustParse and read it through
 * Document::Value, which expands references on reading, while Find gives the text as stored.
 */
#include <gtest/gtest.h>

#include <limits>

#include "config/ini.h"

namespace korvane::config::ini {
namespace {

TEST(IniValues, Integers) {
  // A leading 0 selects octal, so "010" is 8 and "08" is refused. One underscore may stand between
  // digits or right after a base prefix, as in "0x_ff", but not first, last or doubled. Numbers
  // beyond int64_t are refused, not wrapped: "0xffffffffffffffff" does not become -1.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"25", 25},
      {"0x20", 32},
      {"0X1f", 31},
      {"010", 8},
      {"0o17", 15},
      {"0B101", 5},
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"-5", -5},
      {"-0x20", -32},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"0xffffffffffffffff", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"-", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"0b2", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"+_1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1g", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseInt(text), want) << "\"" << text << "\"";
}

TEST(IniValues, Booleans) {
  for (const char* word :
       {"1", "t", "T", "TRUE", "true", "True", "YES", "yes", "Yes", "y", "ON", "on", "On"}) {
    EXPECT_EQ(ParseBool(word), true) << word;
  }
  for (const char* word :
       {"0", "f", "F", "FALSE", "false", "False", "NO", "no", "No", "n", "OFF", "off", "Off"}) {
    EXPECT_EQ(ParseBool(word), false) << word;
  }
  // Case matters: the single letters T and F count, but Y and N do not. White space is not
  // trimmed.
  for (const char* word : {"", "Y", "N", "tRUE", "yES", "oN", " true", "2", "enabled"}) {
    EXPECT_EQ(ParseBool(word), std::nullopt) << word;
  }
}

// After recording a parse error it carries on with an empty document, so callers can use the
// result unchecked.
Document MustParse(const std::string& text) {
  Expected<Document> doc = Parse(text);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message);
  return doc.ok() ? std::move(*doc) : Document();
}

TEST(IniValues, Substitution) {
  const Document doc = MustParse(
      "base = C:\\code\n"
      "self = %(self)s!\n"
      "[plain]\n"
      "app = %(base)s\\app\n"
      "twice = %(base)s+%(base)s\n"
      "chain = %(app)s\\x\n"
      "[own]\n"
      "base = /own\n"
      "app = %(base)s/app\n"
      "[gaps]\n"
      "first_missing = %(nope)s %(base)s\n"
      "later_missing = %(base)s %(nope)s %(base)s\n"
      "not_a_reference = 100% %(base) %()s %(base)x\n"
      "self_default = %(self)s\n"
      "[cycle]\n"
      "a = <%(b)s>\n"
      "b = %(a)s\n");
  // An unknown name met first leaves the whole value raw, even the known %(base)s behind it. When
  // %(base)s comes first, both its occurrences are expanded, although %(nope)s stands between
  // them.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.app", "C:\\code\\app"},
      {"plain.twice", "C:\\code+C:\\code"},
      {"plain.chain", "C:\\code\\app\\x"},
      {"own.app", "/own/app"},
      {"gaps.first_missing", "%(nope)s %(base)s"},
      {"gaps.later_missing", "C:\\code %(nope)s C:\\code"},
      {"gaps.not_a_reference", "100% %(base) %()s %(base)x"},
  };
  for (const auto& [where, want] : cases) {
    const size_t dot = where.find('.');
    EXPECT_EQ(doc.Value(where.substr(0, dot), where.substr(dot + 1)), want) << where;
  }
}

// A reference cycle ends within the replacement budget instead of recursing forever, and a
// self-doubling value stays bounded.
TEST(IniValues, SubstitutionCyclesEnd) {
  const Document doc = MustParse(
      "self = %(self)s!\n"
      "double = %(double)s%(double)s\n"
      "[cycle]\n"
      "a = <%(b)s>\n"
      "b = %(a)s\n");
  const std::string self = doc.Value("DEFAULT", "self");
  // 99 replacements, each adding the "!" of one more level around the raw value.
  EXPECT_EQ(self, "%(self)s" + std::string(kMaxReplacements + 1, '!'));
  // One trip round the cycle takes two replacements, through b and back through a, and adds one
  // "<".
  const std::string a = doc.Value("cycle", "a");
  EXPECT_LE(std::count(a.begin(), a.end(), '<'), kMaxReplacements);
  EXPECT_NE(a.find("%("), std::string::npos);
  // A limit on replacements alone would not do here, since the text can double with each one; the
  // size must stay within 65536 bytes.
  const std::string doubled = doc.Value("DEFAULT", "double");
  EXPECT_LE(doubled.size(), size_t{1} << 16);
  EXPECT_NE(doubled.find("%(double)s"), std::string::npos);
}

TEST(IniValues, RawValueKeepsReferences) {
  Document doc = MustParse("[s]\nx = 1\ny = %(x)s\n");
  EXPECT_EQ(doc.FindSection("s")->Find("y")->value, "%(x)s");
  EXPECT_EQ(doc.Value("s", "y"), "1");
}

}  // namespace
}  // namespace korvane::config::ini
