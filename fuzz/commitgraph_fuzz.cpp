// Fuzz target for the commit-graph reader. The input is one commit-graph file, or the layers of
// a chain one after another from the base up (each starts with "CGPH"), as
// `cat objects/info/commit-graphs/graph-*.graph` in the chain's order gives. Each layer is read
// from a buffer of its own size, so that a read past its end is seen at once. A graph that
// opens answers for every position: a date, a generation, and parents that are positions of the
// graph; and looking up any id in the input gives no position or one inside the graph.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gitmonitor/formats/commitgraph.h"

namespace gm = korvane::gitmonitor;

namespace {

// More layers than git ever keeps; the rest of the input stays in the last one.
constexpr size_t kMaxLayers = 8;

[[noreturn]] void Fail(const char* what, uint32_t pos) {
  std::fprintf(stderr, "%s at position %u\n", what, pos);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::unique_ptr<char[]>> buffers;
  std::vector<std::string_view> layers;
  size_t start = 0;
  while (start < size) {
    size_t next = bytes.find("CGPH", start + 1);
    if (next == std::string_view::npos || layers.size() + 1 == kMaxLayers) next = size;
    const size_t length = next - start;
    buffers.push_back(std::make_unique<char[]>(length));
    std::memcpy(buffers.back().get(), data + start, length);
    layers.emplace_back(buffers.back().get(), length);
    start = next;
  }

  const std::unique_ptr<gm::CommitGraph> graph = gm::CommitGraph::FromLayers(layers);
  if (!graph) return 0;
  std::vector<uint32_t> parents;
  for (uint32_t pos = 0; pos < graph->Size(); ++pos) {
    (void)graph->Generation(pos);
    if (graph->Time(pos) < 0 || graph->Time(pos) >= (int64_t{1} << 34))
      Fail("date out of range", pos);
    if (graph->Parents(pos, &parents)) {
      for (uint32_t p : parents) {
        if (p >= graph->Size()) Fail("parent outside the graph", pos);
      }
    }
  }
  // Ids stand at offsets that are multiples of four in files git writes.
  for (size_t at = 0; at + GIT_OID_RAWSZ <= size; at += 4) {
    git_oid id;
    std::memcpy(id.id, data + at, GIT_OID_RAWSZ);
    const uint32_t pos = graph->Find(id);
    if (pos != gm::CommitGraph::kNone && pos >= graph->Size())
      Fail("id found outside the graph", pos);
  }
  return 0;
}
