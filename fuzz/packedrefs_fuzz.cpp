// Fuzz target for the packed-refs reader. A file it accepts is made of lines git reads: an
// optional "# pack-refs with:" header first, then "<40 hex digits><white space><name>" records,
// each maybe followed by one "^<40 hex digits>" line; it lists one reference per record, with
// names that hold no newline.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gitmonitor/formats/packedrefs.h"

namespace gm = korvane::gitmonitor;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto refs = gm::parsePackedRefs(text);
  if (!refs) {
    if (refs.error().message.empty()) Fail("an error without a message");
    return 0;
  }
  if (!text.empty() && text.back() != '\n') Fail("a last line without newline accepted");
  // A record is 40 digits, one white-space character (a newline too, as git takes it) and the
  // name up to the next newline.
  size_t name_lines = 0;
  size_t pos = 0;
  if (!text.empty() && text[0] == '#') pos = text.find('\n') + 1;
  while (pos < text.size()) {
    if (text[pos] == '^') {
      if (text.find('\n', pos) != pos + GIT_OID_HEXSZ + 1) {
        Fail("a peeled line of the wrong size accepted");
      }
      pos += GIT_OID_HEXSZ + 2;
      continue;
    }
    if (text.size() - pos < GIT_OID_HEXSZ + 2) Fail("a short reference line accepted");
    pos = text.find('\n', pos + GIT_OID_HEXSZ + 1) + 1;
    ++name_lines;
  }
  if (refs->size() != name_lines) Fail("references and name lines differ");
  for (const gm::PackedRef& ref : *refs) {
    if (ref.name.find('\n') != std::string_view::npos) Fail("a name with a newline");
    if (ref.name.data() < text.data() || ref.name.data() + ref.name.size() > text.data() + size) {
      Fail("a name outside the text");
    }
  }
  return 0;
}
