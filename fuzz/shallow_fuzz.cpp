// Fuzz target for the shallow-file reader. The commits it lists are exactly those whose 40
// hexadecimal digits (either case) start a line of the text.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gitmonitor/formats/shallow.h"

namespace gm = korvane::gitmonitor;

namespace {

// Checks parseShallow against a second, plain reading of the same text. The entry point walks the
// lines itself, requires each id it recognises to be in the parser's result, and gathers those ids
// in a set of its own. A mismatch ends in abort, which the fuzzer reports as a crash.
[[noreturn]] void Fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const gm::OidSet ids = gm::parseShallow(text);
  gm::OidSet expected;
  size_t pos = 0;
  while (pos < text.size()) {
    // Without a final newline find gives npos, which min cuts to the text's size, so the last line
    // is checked too.
    const size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < GIT_OID_HEXSZ) continue;
    std::string hex;
    for (char c : line.substr(0, GIT_OID_HEXSZ)) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) break;
      hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (hex.size() != GIT_OID_HEXSZ) continue;
    git_oid id;
    if (git_oid_fromstr(&id, hex.c_str()) != 0) Fail("hexadecimal id refused", line);
    if (ids.count(id) == 0) Fail("line's commit not listed", line);
    expected.insert(id);
  }
  // Each expected id was found in ids, so equal sizes mean equal sets; a commit on two lines
  // counts once.
  if (ids.size() != expected.size()) Fail("commits listed that no line names", "");
  return 0;
}
