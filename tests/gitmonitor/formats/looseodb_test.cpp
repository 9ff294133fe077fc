#include "gitmonitor/formats/looseodb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gitmonitor/deflate.h"

namespace korvane::gitmonitor {
namespace {

const std::string kHello("blob 5\0hello", 12);

// Bytes that deflate does not shrink, so that a stream of them spans several input chunks.
std::string noise(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// Any byte after the end of the stream is damage, as git says ("garbage at end of loose
// object"); a header read stops at the header and does not see it.
TEST(LooseObjectTest, BytesAfterTheStreamAreDamage) {
  const std::string object = Deflate(kHello);
  ASSERT_TRUE(inflateLooseObject(object, "x"));
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"one zero byte", object + std::string(1, '\0')},
      {"a newline", object + "\n"},
      {"the stream twice", object + object},
      {"64 KiB of zeros", object + std::string(size_t{1} << 16, '\0')},
      {"more than a chunk of text", object + std::string(70000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto full = inflateLooseObject(c.file, "x");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "object x is corrupt");
    auto header = inflateLooseObject(c.file, "x", true);
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(header->type, GIT_OBJECT_BLOB);
    EXPECT_EQ(header->size, 5u);
  }
}

// The header's size bounds the data and never sizes a buffer: a header that claims a gigabyte
// over five bytes of data is damage, found once the stream ends.
TEST(LooseObjectTest, DataOtherThanTheHeaderSaysIsDamage) {
  struct Case {
    const char* name;
    std::string plain;
  };
  const Case cases[] = {
      {"less data", std::string("blob 6\0hello", 12)},
      {"more data", std::string("blob 4\0hello", 12)},
      {"a commit at its cap announced", std::string("commit 67108864\0hello", 21)},
      {"no size", std::string("blob\0hello", 10)},
      {"a leading zero", std::string("blob 05\0hello", 13)},
      {"an unknown type", std::string("note 5\0hello", 12)},
      {"no end of header", "blob 5 hello"},
      {"a header too long", "blob " + std::string(40, '1') + std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = inflateLooseObject(Deflate(c.plain), "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "object x is corrupt");
  }
}

// An object whose header announces more than its kind's cap is refused by the header, whatever
// follows: nothing of it is inflated. A header read still gives its size.
TEST(LooseObjectTest, ObjectsPastTheirCapAreRefusedByTheHeader) {
  struct Case {
    std::string header;
    const char* error;  // empty: within the cap, refused only for its short data
  };
  const Case cases[] = {
      {"commit 67108865", "object x: commit larger than 64 MiB"},
      {"commit 1073741824", "object x: commit larger than 64 MiB"},
      {"tree 67108865", "object x: tree larger than 64 MiB"},
      {"tag 67108865", "object x: tag larger than 64 MiB"},
      {"blob 536870913", "object x: blob larger than 512 MiB"},
      {"blob 9999999999999999999", "object x: blob larger than 512 MiB"},
      {"tree 67108864", ""},
      {"blob 536870912", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string object = Deflate(c.header + std::string(1, '\0') + "hello");
    auto r = inflateLooseObject(object, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, *c.error ? c.error : "object x is corrupt");
    auto header = inflateLooseObject(object, "x", true);
    ASSERT_TRUE(header) << header.error().message;
    EXPECT_EQ(std::to_string(header->size), c.header.substr(c.header.find(' ') + 1));
  }
}

TEST(LooseObjectTest, ObjectsLongerThanAChunk) {
  const std::string body = noise(300000);
  const std::string plain = "blob 300000" + std::string(1, '\0') + body;
  const std::string compressed = Deflate(plain);
  ASSERT_GT(compressed.size(), size_t{1} << 16);
  auto r = inflateLooseObject(compressed, "x");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->size, 300000u);
  EXPECT_TRUE(r->data == body);
  // Cut anywhere, the stream is damage.
  for (size_t cut : {size_t{1} << 16, compressed.size() - 4, compressed.size() - 1}) {
    EXPECT_FALSE(inflateLooseObject(compressed.substr(0, cut), "x")) << "cut at " << cut;
  }
}

// A stream of a few kilobytes that inflates to mebibytes is read as it says, as long as the
// header agrees; the memory goes to the data, which the stream proves.
TEST(LooseObjectTest, SmallStreamOfManyZeros) {
  const std::string bomb = ZeroBomb(std::string("blob 3145728\0", 13), 3);
  ASSERT_LT(bomb.size(), 20000u);
  auto r = inflateLooseObject(bomb, "x");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->data.size(), 3145728u);
  EXPECT_EQ(r->data.find_first_not_of('\0'), std::string::npos);
  EXPECT_FALSE(inflateLooseObject(ZeroBomb(std::string("blob 3145727\0", 13), 3), "x"));
  EXPECT_FALSE(inflateLooseObject(ZeroBomb(std::string("blob 3145729\0", 13), 3), "x"));
}

}  // namespace
}  // namespace korvane::gitmonitor
