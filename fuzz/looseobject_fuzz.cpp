// Fuzz target for the loose-object inflater. Any bytes either give the one error text for a
// damaged object or an object of a known type whose data is as long as its header says; reading
// only the header of such a file gives the same type and size; and the object deflated again
// inflates to the same object.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gitmonitor/formats/looseodb.h"

namespace gm = korvane::gitmonitor;

namespace {

const std::string kHex = "0123456789abcdef0123456789abcdef01234567";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

const char* typeName(git_object_t type) {
  switch (type) {
    case GIT_OBJECT_COMMIT:
      return "commit";
    case GIT_OBJECT_TREE:
      return "tree";
    case GIT_OBJECT_BLOB:
      return "blob";
    case GIT_OBJECT_TAG:
      return "tag";
    default:
      return nullptr;
  }
}

std::string deflated(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 1) != Z_OK) {
    Fail("deflate failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string compressed(reinterpret_cast<const char*>(data), size);
  auto header = gm::inflateLooseObject(compressed, kHex, true);
  auto object = gm::inflateLooseObject(compressed, kHex);
  for (const auto* r : {&header, &object}) {
    if (!*r && (*r).error().message != "object " + kHex + " is corrupt") Fail("unexpected error");
  }
  if (header) {
    if (typeName(header->type) == nullptr) Fail("header of an unknown type");
    if (!header->data.empty()) Fail("header read returned data");
  }
  if (!object) return 0;
  if (!header) Fail("object reads but its header does not");
  if (header->type != object->type || header->size != object->size) {
    Fail("header differs from the object's");
  }
  if (object->data.size() != object->size) Fail("data length differs from the header's");

  const std::string plain = std::string(typeName(object->type)) + " " +
                            std::to_string(object->size) + '\0' + object->data;
  auto again = gm::inflateLooseObject(deflated(plain), kHex);
  if (!again || again->type != object->type || again->data != object->data) {
    Fail("object deflated again reads differently");
  }
  return 0;
}
