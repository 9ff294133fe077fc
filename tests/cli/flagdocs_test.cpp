// The flag table against every place that lists the flags by hand: the shell completions, the
// README and the manual page. A flag added to the table and forgotten in one of them, or one
// listed there that does not exist, fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli/options.h"

namespace korvane::cli {
namespace {

std::string Source(const std::string& rel) {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << rel;
  return text.str();
}

// The part of `text` from the first `begin` to the next `end` after it.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t a = text.find(begin);
  EXPECT_NE(a, std::string::npos) << begin;
  if (a == std::string::npos) return "";
  const size_t b = text.find(end, a + begin.size());
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> names;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    names.insert((*it)[1]);
  }
  names.erase("help");  // every command answers it; it is no flag of the table
  return names;
}

struct Table {
  std::set<std::string> main, init, main_values, init_values;
};

Table FromTheFlagTable() {
  Table t;
  for (const FlagDoc& doc : DescribeFlags()) {
    const bool main = doc.command == "korvane";
    (main ? t.main : t.init).insert(doc.name);
    if (doc.kind != "bool") (main ? t.main_values : t.init_values).insert(doc.name);
  }
  return t;
}

TEST(FlagDocs, TheTableDescribesEveryFlagOnce) {
  const Table t = FromTheFlagTable();
  EXPECT_EQ(t.main.size(), MainFlags().size());
  EXPECT_EQ(t.init.size(), InitFlags().size());
  for (const FlagDoc& doc : DescribeFlags()) {
    EXPECT_FALSE(doc.usage.empty()) << doc.name;
    if (doc.name == "depth") {
      EXPECT_EQ(doc.default_text, "4");
    }
  }
  EXPECT_TRUE(t.main.count("json") && t.main.count("mail") && t.init.count("dry-run"));
}

TEST(FlagDocs, BashCompletion) {
  const Table t = FromTheFlagTable();
  const std::string text = Source("completions/korvane.bash");
  EXPECT_EQ(Matches(Between(text, "local main_flags='", "\n"), R"(-([a-z][a-z-]*))"), t.main);
  EXPECT_EQ(Matches(Between(text, "local init_flags='", "\n"), R"(-([a-z][a-z-]*))"), t.init);
  // A flag that takes a value is skipped with its value when looking for the command word, and
  // its value is not offered flags: both name it in its two-hyphen form.
  std::set<std::string> values = t.main_values;
  values.insert(t.init_values.begin(), t.init_values.end());
  EXPECT_EQ(Matches(text, R"(--([a-z][a-z-]*)\b)"), values);
}

TEST(FlagDocs, ZshCompletion) {
  const Table t = FromTheFlagTable();
  const std::string text = Source("completions/_korvane");
  const std::string main = Between(text, "main_flags=(", "\n)");
  const std::string init = Between(text, "init_flags=(", "\n)");
  // A '*' before a flag lets it repeat.
  EXPECT_EQ(Matches(main, R"('(?:\([^)]*\))?\*?-([a-z][a-z-]*)\[)"), t.main);
  EXPECT_EQ(Matches(init, R"('(?:\([^)]*\))?\*?-([a-z][a-z-]*)\[)"), t.init);
  // A flag with a value has an action after its description.
  EXPECT_EQ(Matches(main, R"('(?:\([^)]*\))?\*?-([a-z][a-z-]*)\[[^\]]*\]:)"), t.main_values);
  EXPECT_EQ(Matches(init, R"('(?:\([^)]*\))?\*?-([a-z][a-z-]*)\[[^\]]*\]:)"), t.init_values);
}

TEST(FlagDocs, FishCompletion) {
  const Table t = FromTheFlagTable();
  const std::string text = Source("completions/korvane.fish");
  EXPECT_EQ(Matches(text, R"(-n __korvane_needs_command -o ([a-z][a-z-]*))"), t.main);
  EXPECT_EQ(Matches(text, R"(-n __korvane_in_init -o ([a-z][a-z-]*))"), t.init);
  EXPECT_EQ(Matches(text, R"(-n __korvane_needs_command -o ([a-z][a-z-]*) -[rx])"), t.main_values);
  EXPECT_EQ(Matches(text, R"(-n __korvane_in_init -o ([a-z][a-z-]*) -[rx])"), t.init_values);
  // Finding the command word skips the values of the main command's flags.
  EXPECT_EQ(Matches(Between(text, "function __korvane_in_init", "\nend"), R"(--([a-z][a-z-]*))"),
            t.main_values);
}

TEST(FlagDocs, Readme) {
  const Table t = FromTheFlagTable();
  const std::string usage = Between(Source("README.md"), "## Usage", "\n## ");
  const std::string table = Between(usage, "| Flag | Meaning |", "\n\n");
  std::string first_column;
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) == 0) first_column += line.substr(0, line.find(" | ")) + "\n";
  }
  EXPECT_EQ(Matches(first_column, R"(`-([a-z][a-z-]*))"), t.main);
  EXPECT_EQ(Matches(Between(usage, "`korvane init [", "`"), R"(\[-([a-z][a-z-]*))"), t.init);
}

TEST(FlagDocs, ManualPage) {
  const Table t = FromTheFlagTable();
  const std::string page = Source("doc/korvane.1.in");
  // Each flag is the tag of a .TP paragraph in its command's section.
  auto tags = [](const std::string& section) {
    std::string out;
    std::istringstream lines(section);
    bool tag = false;
    for (std::string line; std::getline(lines, line);) {
      if (tag) out += std::regex_replace(line, std::regex(R"(\\-)"), "-") + "\n";
      tag = line == ".TP";
    }
    return out;
  };
  const std::string main = tags(Between(page, ".SS Main command", ".SS init command"));
  const std::string init = tags(Between(page, ".SS init command", ".SH "));
  EXPECT_EQ(Matches(main, R"((?:^| )-([a-z][a-z-]*))"), t.main);
  EXPECT_EQ(Matches(init, R"((?:^| )-([a-z][a-z-]*))"), t.init);
}

}  // namespace
}  // namespace korvane::cli
