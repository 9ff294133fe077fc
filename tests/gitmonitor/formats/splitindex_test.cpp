/*
 * Checks how mergeSplitIndex combines a shared index with the changes kept in an index of its own.
 * The link holds the shared index's id and two bitmaps over the shared positions, first the
 * deleted, then the replaced. The index's own entries start with the replacements, which have
 * empty paths and are matched to the replaced positions in order; the rest are additions, merged
 * by path and stage. The result takes the place of the index's entries.
 */
#include "gitmonitor/formats/splitindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ewahwriter.h"

namespace korvane::gitmonitor {
namespace {

/// An entry told apart by its path (a literal: the entry keeps a view of it), its stage and its
/// size.
IndexEntry Entry(std::string_view path, uint32_t size, int stage = 0) {
  IndexEntry e;
  e.path = path;
  e.size = size;
  // The stage sits above the low 12 bits, so stage 2 gives 0x2000; the path length kept in those
  // low bits stays 0 here.
  e.flags = static_cast<uint16_t>(stage << 12);
  return e;
}

// Shared entries have size 1 and the tests' own entries other sizes, so the last number shows
// which side an entry came from.
std::vector<std::string> Describe(const std::vector<IndexEntry>& entries) {
  std::vector<std::string> out;
  for (const IndexEntry& e : entries) {
    out.push_back(std::string(e.path) + ":" + std::to_string(e.stage()) + ":" +
                  std::to_string(e.size));
  }
  return out;
}

// `shared` is the length of both bitmaps in bits, normally the number of shared entries; the order
// of the two bitmaps matters, since nothing labels them.
std::string Link(uint32_t shared, const std::vector<uint32_t>& deleted,
                 const std::vector<uint32_t>& replaced) {
  return std::string(20, '\x11') + BitmapOf(shared, deleted) + BitmapOf(shared, replaced);
}

std::vector<IndexEntry> Shared() {
  return {Entry("a", 1), Entry("b", 1), Entry("c/d", 1), Entry("c/e", 1), Entry("f", 1)};
}

TEST(SplitIndexTest, AppliesDeletesReplacementsAndAdditions) {
  struct Case {
    const char* name;
    std::vector<uint32_t> deleted, replaced;
    std::vector<IndexEntry> own;
    std::vector<std::string> want;
  };
  // In "all at once" bit 2 drops the shared c/d and bit 0 gives a the size 7 of the first own
  // entry. Both c/d entries left are additions, placed where the deleted one was, stage 0 before
  // stage 2.
  const Case cases[] = {
      {"nothing changed", {}, {}, {}, {"a:0:1", "b:0:1", "c/d:0:1", "c/e:0:1", "f:0:1"}},
      {"replaced in order, keeping the shared paths",
       {},
       {1, 3},
       {Entry("", 2), Entry("", 3)},
       {"a:0:1", "b:0:2", "c/d:0:1", "c/e:0:3", "f:0:1"}},
      {"deleted", {0, 4}, {}, {}, {"b:0:1", "c/d:0:1", "c/e:0:1"}},
      {"added in sorted order",
       {},
       {},
       {Entry("0", 5), Entry("c/da", 5), Entry("g", 5)},
       {"0:0:5", "a:0:1", "b:0:1", "c/d:0:1", "c/da:0:5", "c/e:0:1", "f:0:1", "g:0:5"}},
      {"all at once, an addition taking a deleted path",
       {2},
       {0},
       {Entry("", 7), Entry("c/d", 8), Entry("c/d", 9, 2)},
       {"a:0:7", "b:0:1", "c/d:0:8", "c/d:2:9", "c/e:0:1", "f:0:1"}},
      {"an addition of the same path and stage wins",
       {},
       {},
       {Entry("b", 6)},
       {"a:0:1", "b:0:6", "c/d:0:1", "c/e:0:1", "f:0:1"}},
  };
  for (const Case& c : cases) {
    IndexFile index;
    index.entries = c.own;
    index.link = Link(5, c.deleted, c.replaced);
    Expected<void> s = mergeSplitIndex(index, Shared());
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    EXPECT_EQ(Describe(index.entries), c.want) << c.name;
    EXPECT_TRUE(index.link.empty());
  }
}

// Without bitmaps nothing is deleted or replaced by position, yet own entries are still merged: b
// with size 4 displaces the shared b.
TEST(SplitIndexTest, OnlyTheSharedIdMeansNoChanges) {
  IndexFile index;
  index.entries = {Entry("b", 4)};
  index.link = std::string(20, '\x11');
  ASSERT_TRUE(mergeSplitIndex(index, Shared()));
  EXPECT_EQ(Describe(index.entries),
            (std::vector<std::string>{"a:0:1", "b:0:4", "c/d:0:1", "c/e:0:1", "f:0:1"}));
}

TEST(SplitIndexTest, InconsistentLinksAreErrors) {
  struct Case {
    const char* name;
    std::string link;
    std::vector<IndexEntry> own;
  };
  // Shared positions run from 0 to 4, so bit 5 points past the end. A replacement takes its path
  // from the shared entry, hence one that brings its own is refused.
  const Case cases[] = {
      {"short id", std::string(19, '\x11'), {}},
      {"more replacements than entries", Link(5, {}, {0, 1}), {Entry("", 2)}},
      {"a replacement with its own path", Link(5, {}, {0}), {Entry("a", 2)}},
      {"replaced and deleted", Link(5, {3}, {3}), {Entry("", 2)}},
      {"bitmap longer than the shared index", Link(6, {5}, {}), {}},
      {"bytes after the bitmaps", Link(5, {}, {}) + "x", {}},
      {"replace bitmap cut short", Link(5, {}, {}).substr(0, 50), {}},
  };
  for (const Case& c : cases) {
    IndexFile index;
    index.entries = c.own;
    index.link = c.link;
    Expected<void> s = mergeSplitIndex(index, Shared());
    ASSERT_FALSE(s) << c.name;
    // The prefix is required even where a bitmap inside the link is what is cut short.
    EXPECT_EQ(s.error().message.rfind("corrupt split index: ", 0), 0u)
        << c.name << ": " << s.error().message;
  }
}

}  // namespace
}  // namespace korvane::gitmonitor
