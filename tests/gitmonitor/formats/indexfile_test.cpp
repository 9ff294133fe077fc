#include "gitmonitor/formats/indexfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::gitmonitor {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s & 0xff));
}

struct Entry {
  std::string path;
  int stage = 0;
  uint32_t mode = 0100644;
};

/// The bytes of a version 2 index holding `entries` as given (in whatever order), whose header
/// claims `count` entries (their number when 0), followed by `extensions`.
std::string indexBytes(const std::vector<Entry>& entries, uint32_t count = 0,
                       const std::string& extensions = "") {
  std::string out = "DIRC";
  put32(out, 2);
  put32(out, count != 0 ? count : static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    const size_t start = out.size();
    for (int i = 0; i < 6; ++i) put32(out, 0);  // times, device and inode
    put32(out, e.mode);
    put32(out, 0);  // uid
    put32(out, 0);  // gid
    put32(out, 3);  // size
    out += std::string(20, '\x11');
    const auto flags =
        static_cast<uint16_t>(e.stage << 12 | std::min<size_t>(e.path.size(), 0xfff));
    out.push_back(static_cast<char>(flags >> 8));
    out.push_back(static_cast<char>(flags & 0xff));
    out += e.path;
    do {
      out.push_back('\0');
    } while ((out.size() - start) % 8 != 0);
  }
  out += extensions;
  out += std::string(20, '\0');  // the checksum, which is not verified
  return out;
}

std::string linkExtension() {
  std::string out = "link";
  put32(out, 20);
  return out + std::string(20, '\x22');
}

// Entries are checked as they are read: git's order (paths ascending; a path merged, stage 0
// alone, or conflicted, stages 1 to 3 ascending), a known mode, and a path, except for the
// replacing entries a split index starts with.
TEST(IndexFileTest, EntriesAreCheckedAsTheyAreRead) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string want;  // the error; empty when the index parses
    std::string extensions = "";
  };
  const Case cases[] = {
      {"in order", {{"a"}, {"b"}, {"c"}}, ""},
      {"c, a, b", {{"c"}, {"a"}, {"b"}}, "corrupt index: entries out of order"},
      {"an entry repeated", {{"a"}, {"b"}, {"b"}}, "corrupt index: entry repeated"},
      {"byte order", {{"a/b"}, {"a0"}, {"a_"}}, ""},
      {"a longer path first", {{"ab"}, {"a"}}, "corrupt index: entries out of order"},
      {"a conflict", {{"a", 1}, {"a", 2}, {"a", 3}, {"b"}}, ""},
      {"merged and conflicted", {{"a", 0}, {"a", 2}}, "corrupt index: entries out of order"},
      {"conflicted and merged", {{"a", 2}, {"a", 0}}, "corrupt index: entries out of order"},
      {"stages descending", {{"a", 3}, {"a", 2}}, "corrupt index: entries out of order"},
      {"a stage repeated", {{"a", 2}, {"a", 2}}, "corrupt index: entry repeated"},
      {"every known mode",
       {{"a", 0, 0100644}, {"b", 0, 0100755}, {"c", 0, 0120000}, {"d", 0, 0160000}},
       ""},
      {"mode 0", {{"a", 0, 0}}, "corrupt index: entry with an unknown mode"},
      {"a device's mode", {{"a", 0, 0020000}}, "corrupt index: entry with an unknown mode"},
      {"no path and no link", {{""}, {"a"}}, "corrupt index: entry without a path"},
      {"no path after a path", {{"a"}, {""}}, "corrupt index: entries out of order"},
      {"replacing entries of a split index", {{""}, {""}, {"a"}, {"b"}}, "", linkExtension()},
      {"a split index's own entries out of order",
       {{""}, {"b"}, {"a"}},
       "corrupt index: entries out of order",
       linkExtension()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = parseIndex(indexBytes(c.entries, 0, c.extensions), IndexTime{});
    if (c.want.empty()) {
      ASSERT_TRUE(index) << index.error().message;
      EXPECT_EQ(index->entries.size(), c.entries.size());
      EXPECT_TRUE(checkEntryOrder(*index) || !index->link.empty());
    } else {
      ASSERT_FALSE(index);
      EXPECT_EQ(index.error().message, c.want);
    }
  }
}

// The first bad entry ends the parse, however many entries the header claims (here as many as
// the bytes could hold): zeros where entries belong are refused at the first of them. A count
// the bytes cannot hold is refused before any entry is read.
TEST(IndexFileTest, FirstBadEntryEndsTheParse) {
  const std::string zeros(4096, '\0');
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string want;
  };
  const Case cases[] = {
      {"zeros at once", {}, "corrupt index: entry with an unknown mode"},
      {"zeros after two entries", {{"a"}, {"b"}}, "corrupt index: entry with an unknown mode"},
      {"an entry repeated", {{"a"}, {"a"}}, "corrupt index: entry repeated"},
      {"two entries out of order", {{"b"}, {"a"}}, "corrupt index: entries out of order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = indexBytes(c.entries, 60);
    bytes.insert(bytes.size() - 20, zeros);
    auto index = parseIndex(bytes, IndexTime{});
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().message, c.want);
  }
  std::string bytes = indexBytes({{"a"}}, 16 << 20);
  bytes.insert(bytes.size() - 20, zeros);
  auto index = parseIndex(bytes, IndexTime{});
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message, "corrupt index: entry count exceeds the file size");
}

}  // namespace
}  // namespace korvane::gitmonitor
