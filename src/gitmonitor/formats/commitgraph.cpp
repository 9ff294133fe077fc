/*
 * Opens git's commit-graph as a stack of mapped layers and answers lookups straight from the
 * mapped bytes. Open builds the stack through addLayer, base first, and gives each layer the range
 * of positions after those below it. Find turns an id into such a position; the other lookups take
 * a position, find its layer through layerOf and subtract the layer's base to reach the row. Table
 * sizes are checked once while opening, so lookups do not check them again, but parent links are
 * checked only when Parents follows them.
 */
#include "gitmonitor/formats/commitgraph.h"

#include <cstring>
#include <string_view>

#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

constexpr size_t kHeader = 8;
constexpr size_t kChunkEntry = 12;
constexpr size_t kRecord = kOidSize + 16;
constexpr uint32_t kNoParent = 0x70000000;
// Set in a record's second parent, it means the other bits index the edge list; set in an edge
// entry, it marks the last parent.
constexpr uint32_t kEdgeFlag = 0x80000000;
// More positions than this cannot be told apart from the markers above.
constexpr uint32_t kMaxCommits = (1u << 30) + (1u << 29) + (1u << 28) - 1;

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

}  // namespace

std::unique_ptr<CommitGraph> CommitGraph::Open(const std::string& objects) {
  std::unique_ptr<CommitGraph> graph(new CommitGraph());
  if (graph->addLayer(objects + "info/commit-graph")) return graph;
  // addLayer keeps a layer once it is mapped, even if its contents are then refused. So a layer
  // here means a damaged single file, which ends the attempt, while none means the chain may be
  // tried.
  if (!graph->layers_.empty()) return nullptr;
  // The chain lists its layers' hashes one a line, the base first.
  auto chain = util::ReadWholeFile(objects + "info/commit-graphs/commit-graph-chain");
  if (!chain || chain->empty()) return nullptr;
  std::string_view text = *chain;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; the clamp then removes just what is left.
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.size() != 2 * kOidSize ||
        line.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      return nullptr;
    }
    if (!graph->addLayer(objects + "info/commit-graphs/graph-" + std::string(line) + ".graph")) {
      return nullptr;
    }
  }
  return graph;
}

CommitGraph::~CommitGraph() = default;

// Maps one file and checks every offset and count in it against its size; false when it is
// missing or does not hold together.
bool CommitGraph::addLayer(const std::string& path) {
  // A named pipe in place of the file opens at once and is refused by its status.
  auto fd = util::OpenForReading(path, false);
  if (!fd) return false;
  auto st = util::StatOf(*fd);
  if (!st || !st->isRegular() ||
      static_cast<uint64_t>(st->size) < kHeader + kChunkEntry + kOidSize) {
    return false;
  }
  Layer l;
  l.map = util::FileMap(*fd, static_cast<size_t>(st->size));
  if (!l.map.valid()) return false;
  // Added before the checks, so after a failure the graph holds an unusable layer and must be
  // dropped, as Open does.
  layers_.push_back(std::move(l));
  Layer& layer = layers_.back();
  const auto* p = static_cast<const uint8_t*>(layer.map.data());
  const size_t size = layer.map.size();
  const size_t body_end = size - kOidSize;  // the file ends with its checksum
  // Byte 7 is the number of layers beneath this one: 0 for a single file or the base, 2 for the
  // third in a chain.
  if (std::memcmp(p, "CGPH", 4) != 0 || p[4] != 1 || p[5] != 1 || p[7] != layers_.size() - 1) {
    return false;
  }
  const size_t chunks = p[6];
  // The table has one entry more than there are chunks, because each chunk ends where the next
  // entry's offset begins.
  if (kHeader + (chunks + 1) * kChunkEntry > body_end) return false;
  size_t fanout_size = 0, oids_size = 0, data_size = 0, edges_size = 0;
  for (size_t i = 0; i < chunks; ++i) {
    const uint8_t* entry = p + kHeader + i * kChunkEntry;
    const uint64_t begin = be64(entry + 4);
    const uint64_t end = be64(entry + kChunkEntry + 4);
    if (begin < kHeader + (chunks + 1) * kChunkEntry || begin > end || end > body_end) {
      return false;
    }
    const uint32_t id = be32(entry);
    const uint8_t* at = p + begin;
    const auto length = static_cast<size_t>(end - begin);
    if (id == 0x4f494446) {  // OIDF
      layer.fanout = at, fanout_size = length;
    } else if (id == 0x4f49444c) {  // OIDL
      layer.oids = at, oids_size = length;
    } else if (id == 0x43444154) {  // CDAT
      layer.data = at, data_size = length;
    } else if (id == 0x45444745) {  // EDGE
      layer.edges = at, edges_size = length;
    }
  }
  // The edge list may be absent; the other three tables may not.
  if (!layer.fanout || fanout_size != 256 * 4 || !layer.oids || !layer.data) return false;
  // Counts that never fall make the last one the total and keep every range Find takes from them
  // inside the id table.
  uint32_t previous = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t n = be32(layer.fanout + 4 * i);
    if (n < previous) return false;
    previous = n;
  }
  layer.count = previous;
  // Dividing the table sizes avoids a multiplication that could overflow. The last test keeps
  // positions across all layers below the markers.
  if (oids_size / kOidSize < layer.count || data_size / kRecord < layer.count ||
      layer.count > kMaxCommits - size_) {
    return false;
  }
  layer.edge_count = static_cast<uint32_t>(std::min<size_t>(edges_size / 4, UINT32_MAX));
  layer.base = size_;
  size_ += layer.count;
  return true;
}

// With bases 0, 100 and 130, position 110 is below 130 but not below 100, so it belongs to the
// middle layer.
const CommitGraph::Layer& CommitGraph::layerOf(uint32_t pos) const {
  size_t i = layers_.size() - 1;
  while (i > 0 && pos < layers_[i].base) --i;
  return layers_[i];
}

uint32_t CommitGraph::Find(const git_oid& id) const {
  for (const Layer& l : layers_) {
    // Each count covers the ids whose first byte is at most its index, so ids starting with 5
    // occupy rows fanout[4] up to, not including, fanout[5].
    uint32_t lo = id.id[0] == 0 ? 0 : be32(l.fanout + 4 * (id.id[0] - 1));
    uint32_t hi = be32(l.fanout + 4 * id.id[0]);
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(l.oids + size_t{mid} * kOidSize, id.id, kOidSize);
      if (c == 0) return l.base + mid;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  return kNone;
}

git_oid CommitGraph::Id(uint32_t pos) const {
  const Layer& l = layerOf(pos);
  git_oid id;
  git_oid_fromraw(&id, l.oids + size_t{pos - l.base} * kOidSize);
  return id;
}

int64_t CommitGraph::Time(uint32_t pos) const {
  const Layer& l = layerOf(pos);
  const uint8_t* r = l.data + size_t{pos - l.base} * kRecord + kOidSize + 8;
  // The date has 34 bits: the low two of the first word sit above the whole second word. A first
  // word of 21 gives generation 5 and a date of 2^32 plus the second word.
  return static_cast<int64_t>(uint64_t{be32(r) & 3} << 32 | be32(r + 4));
}

uint32_t CommitGraph::Generation(uint32_t pos) const {
  const Layer& l = layerOf(pos);
  return be32(l.data + size_t{pos - l.base} * kRecord + kOidSize + 8) >> 2;
}

bool CommitGraph::Parents(uint32_t pos, std::vector<uint32_t>* out) const {
  out->clear();
  const Layer& l = layerOf(pos);
  // A layer's parents lie in the layer itself or below it.
  const uint32_t limit = l.base + l.count;
  const uint8_t* r = l.data + size_t{pos - l.base} * kRecord + kOidSize;
  const uint32_t first = be32(r);
  const uint32_t second = be32(r + 4);
  if (first == kNoParent) return second == kNoParent;
  // Staying under the limit also makes each returned position valid for the other lookups.
  if (first >= limit) return false;
  out->push_back(first);
  if (second == kNoParent) return true;
  if (!(second & kEdgeFlag)) {
    if (second >= limit) return false;
    out->push_back(second);
    return true;
  }
  // A second parent of 0x80000005 starts at edge entry 5 and reads on through the first entry with
  // the flag set.
  for (uint32_t e = second & ~kEdgeFlag; e < l.edge_count; ++e) {
    const uint32_t v = be32(l.edges + size_t{e} * 4);
    if ((v & ~kEdgeFlag) >= limit) return false;
    out->push_back(v & ~kEdgeFlag);
    if (v & kEdgeFlag) return true;
  }
  return false;  // the list ran past the end of the chunk
}

}  // namespace korvane::gitmonitor
