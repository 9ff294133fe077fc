/*
 * Checks the glob matcher together with the word helpers that feed it. SplitWords cuts a list into
 * patterns and leaves their escapes in place, GlobMatch interprets those escapes, and EscapeWord
 * turns a literal name into a word that survives both steps. UnescapeWord gives the name back.
 */
#include "util/glob.h"

#include <gtest/gtest.h>

namespace korvane::util {
namespace {

TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Malformed patterns still have a meaning: an unclosed "[" is an ordinary character, and so is a
  // backslash at the end. A "]" directly after "[" or "[!" belongs to the set. "?" takes one whole
  // UTF-8 character, and a byte that is not valid UTF-8 counts as one character.
  const Case cases[] = {
      {"api", "api", true},
      {"api", "api2", false},
      {"api", "Api", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"api-*", "api-gateway", true},
      {"api-*", "api-", true},
      {"api-*", "web-api-x", false},
      {"*d", "backend", true},
      {"*d", "web", false},
      {"*-*-*", "a-b-c", true},
      {"*-*-*", "a-b", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "\xC3\xA9", true},  // é is one character, two bytes
      {"??", "\xC3\xA9", false},
      {"caf?", "caf\xC3\xA9", true},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[!a-c]", "d", true},
      {"[^a-c]", "a", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"[", "[", true},
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"my\\ repo", "my repo", true},
      {"a\\", "a\\", true},
      {"\xFF*",
       "\xFF"
       "abc",
       true},
      {"?", "\xFF", true},
      {"\xFE", "\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(GlobMatch, ManyStarsStayLinearEnough) {
  // The text has no "b", so the first pattern must fail; a matcher that retried every star at
  // every position would practically never finish.
  const std::string text(2000, 'a');
  EXPECT_FALSE(GlobMatch("*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(GlobMatch("*a*a*a*a*a*a*a*a*", text));
}

TEST(SplitWords, SeparatorsEscapesAndEmptyWords) {
  EXPECT_EQ(SplitWords("api,web", ","), (std::vector<std::string>{"api", "web"}));
  EXPECT_EQ(SplitWords(",api,,web,", ","), (std::vector<std::string>{"api", "web"}));
  EXPECT_EQ(SplitWords("", ","), std::vector<std::string>{});
  // An escaped separator does not split, and its backslash stays in the word.
  EXPECT_EQ(SplitWords("a\\,b,c", ","), (std::vector<std::string>{"a\\,b", "c"}));
  EXPECT_EQ(SplitWords(" api\tweb  my\\ repo ", " \t"),
            (std::vector<std::string>{"api", "web", "my\\ repo"}));
}

TEST(EscapeWord, RoundTripsThroughSplittingAndMatching) {
  for (const std::string name : {"plain", "my repo", "a,b", "x*y", "q?", "[br]", "back\\slash"}) {
    const std::string word = EscapeWord(name);
    // The separators include space and comma, so an unescaped "my repo" or "a,b" would give three
    // words instead of two.
    const std::vector<std::string> words = SplitWords(word + " other", " \t,");
    ASSERT_EQ(words.size(), 2u) << name;
    EXPECT_EQ(words[0], word);
    EXPECT_TRUE(GlobMatch(word, name)) << name;
    EXPECT_EQ(UnescapeWord(word), name);
  }
  // Unescaped, the star would match the "A".
  EXPECT_FALSE(GlobMatch(EscapeWord("x*y"), "xAy"));
}

}  // namespace
}  // namespace korvane::util
