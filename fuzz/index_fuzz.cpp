// Fuzz target for the index parser. Any bytes either fail to parse or give an index whose paths
// are readable views into its own store, still so once the index has been moved, whose
// cache-tree stays within the parser's depth, and whose order checkEntryOrder judges exactly as
// the rule says: paths ascending, a path merged (stage 0 alone) or conflicted (stages 1 to 3).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "gitmonitor/formats/indexfile.h"
#include "indexcheck.h"

namespace gm = korvane::gitmonitor;
using korvane::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const gm::IndexTime mtime{1700000000, 5};
  korvane::Expected<gm::IndexFile> parsed = gm::parseIndex(bytes, mtime);
  if (!parsed) {
    if (parsed.error().message.empty()) Fail("error without a message");
    return 0;
  }
  // The entries' views must survive the move of their store.
  gm::IndexFile index = std::move(*parsed);
  if (index.mtime.seconds != mtime.seconds || index.mtime.nanos != mtime.nanos) {
    Fail("modification time not kept");
  }
  // Every entry takes at least 62 bytes of the file, less its 32-byte header and checksum.
  if (index.entries.size() > size / 62) Fail("more entries than the bytes can hold");
  if (!index.link.empty() && index.link.size() < 20) Fail("link shorter than an object id");
  korvane::fuzz::CheckIndex(index);
  return 0;
}
