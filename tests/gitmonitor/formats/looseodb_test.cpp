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
      {"a gigabyte announced", std::string("commit 1073741824\0hello", 23)},
      {"the largest size announced", std::string("blob 18446744073709551615\0hello", 31)},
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
