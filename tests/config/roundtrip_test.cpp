// The writer's promise over many generated documents: what it writes reads back to the same
// document (comments in their normalised form), and writing that again gives the same bytes.

#include <gtest/gtest.h>

#include <random>

#include "config/ini.h"
#include "support/describe.h"

namespace korvane::config::ini {
namespace {

// Fragments that stress quoting, comments, trimming, continuation and substitution.
const std::vector<std::string> kPieces = {
    "a",    "path",   "x y",  "\"", "'",  "`", "\"\"\"", "#",        ";",
    "\\",   " ",      "\t",   "=",  ":",  "[", "]",      "-",        "%(a)s",
    "%(",   ")s",     "C:\\", "\n", "\r", "é", "—",      "\xC2\xA0", "\xE2\x80\x80",
    "\xFF", "/srv/x", "",
};

// Comments in their normalised form, so that they read back unchanged.
const std::vector<std::string> kComments = {
    "", "", "", "# note", "; note", "# two\n# lines", "#", "; ; twice", "# a ` quote \"\"\" here",
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Text(int max_pieces) {
    std::string out;
    const int n = Below(max_pieces + 1);
    for (int i = 0; i < n; ++i) out += kPieces[Below(static_cast<int>(kPieces.size()))];
    return out;
  }

  const std::string& Comment() { return kComments[Below(static_cast<int>(kComments.size()))]; }

  Document Make() {
    Document doc;
    const int sections = Below(4);
    for (int s = 0; s <= sections; ++s) {
      Section& section = s == 0 ? doc.Default() : doc.GetSection(Text(3));
      // A comment on the default section lands on its first key when read back.
      if (s > 0) section.comment = Comment();
      const int keys = Below(6);
      for (int k = 0; k < keys; ++k) {
        // Readable names are the common case; awkward ones come from the pieces.
        std::string name = Below(3) == 0 ? Text(3) : "k" + std::to_string(k) + Text(1);
        Key& key = section.GetKey(name);
        key.value = Text(5);
        key.comment = Comment();
      }
    }
    doc.trailing_comment = Below(4) == 0 ? Comment() : "";
    return doc;
  }

 private:
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::mt19937 rng_;
};

TEST(IniRoundTrip, GeneratedDocuments) {
  Generator gen(20240521);
  int accepted = 0;
  int rejected = 0;
  for (int i = 0; i < 20000; ++i) {
    const Document doc = gen.Make();
    if (!CheckWritable(doc)) {
      ++rejected;
      continue;
    }
    ++accepted;
    const std::string once = Write(doc);
    Expected<Document> again = Parse(once);
    ASSERT_TRUE(again.ok()) << again.error().message << "\n" << util::Quote(once);
    ASSERT_EQ(Describe(*again), Describe(doc)) << util::Quote(once);
    ASSERT_EQ(Write(*again), once);
  }
  // The generator must exercise both sides of the check.
  EXPECT_GT(accepted, 2500);
  EXPECT_GT(rejected, 2500);
}

// Any text that reads, written and read again, keeps its names and values; the second write
// repeats the first byte for byte.
TEST(IniRoundTrip, ReadTextsSettle) {
  const std::string texts[] = {
      "\xEF\xBB\xBF k\v = v\n",
      " \xEF\xBB\xBFk\vbase = \vb\v\v\n",
      "[s]\n`a\"b` = `c;d`\nv = \"\"\"x\ny`\"\"\" ; c\n- = 1\n- = 2\n# end\n",
      "[s]\nk = \"  padded  \"\nj = 'q'\nc = C:\\\\\n\n",
      "#a\n[s] ;b\n#c\nk = v #d\n#e\n",
  };
  for (const std::string& text : texts) {
    Expected<Document> doc = Parse(text);
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    if (!CheckWritable(*doc)) continue;
    const std::string once = Write(*doc);
    Expected<Document> again = Parse(once);
    ASSERT_TRUE(again.ok()) << util::Quote(once);
    for (size_t s = 0; s < doc->sections().size(); ++s) {
      const auto& keys = doc->sections()[s].keys();
      ASSERT_EQ(keys.size(), again->sections()[s].keys().size()) << util::Quote(once);
      for (size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(keys[k].name, again->sections()[s].keys()[k].name);
        EXPECT_EQ(keys[k].value, again->sections()[s].keys()[k].value);
      }
    }
    EXPECT_EQ(Write(*again), once);
  }
}

// Found by fuzzing: a key name that begins with the bytes of a byte-order mark, written first
// in the file, would lose them when read back.
TEST(IniRoundTrip, NameStartingWithByteOrderMarkIsRefused) {
  Expected<Document> doc = Parse(" \xEF\xBB\xBFk\vbase = \vb\n");
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc->Default().keys().front().name, "\xEF\xBB\xBFk\vbase");
  Expected<void> status = CheckWritable(*doc);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().message,
      "key \"\\ufeffk\\vbase\" in section \"DEFAULT\": a name cannot begin with a byte-order mark");
}

}  // namespace
}  // namespace korvane::config::ini
