#pragma once
// The commit-graph files git writes next to the objects (objects/info/commit-graph, or the chain
// of layers in objects/info/commit-graphs/), mapped read-only: every commit's parents and date
// by position, without inflating commit objects.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/fsys.h"

namespace korvane::gitmonitor {

class CommitGraph {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  /// The graph of the objects directory `objects` (ending in '/'), or nullptr when there is none
  /// or its files do not hold together (then the caller reads the objects instead).
  static std::unique_ptr<CommitGraph> Open(const std::string& objects);
  ~CommitGraph();
  CommitGraph(const CommitGraph&) = delete;
  CommitGraph& operator=(const CommitGraph&) = delete;

  uint32_t Size() const { return size_; }
  /// The position of `id` in the graph, or kNone.
  uint32_t Find(const git_oid& id) const;
  /// The id of the commit at `pos` (< Size()).
  git_oid Id(uint32_t pos) const;
  /// The committer date of the commit at `pos` (< Size()).
  int64_t Time(uint32_t pos) const;
  /// The topological level of the commit at `pos` (< Size()): one more than its parents'; zero
  /// in files written before git kept it.
  uint32_t Generation(uint32_t pos) const;
  /// Replaces `out` with the positions of the parents of the commit at `pos` (< Size()); false
  /// when the file points outside itself.
  bool Parents(uint32_t pos, std::vector<uint32_t>* out) const;

 private:
  struct Layer {
    util::FileMap map;
    const uint8_t* fanout = nullptr;  // 256 big-endian counts
    const uint8_t* oids = nullptr;    // `count` sorted ids
    const uint8_t* data = nullptr;    // `count` records: tree, two parents, generation and date
    const uint8_t* edges = nullptr;   // further parents of octopus merges
    uint32_t edge_count = 0;
    uint32_t count = 0;
    uint32_t base = 0;  // commits in the layers below
  };
  CommitGraph() = default;
  bool addLayer(const std::string& path);
  const Layer& layerOf(uint32_t pos) const;

  std::vector<Layer> layers_;  // the base first
  uint32_t size_ = 0;
};

}  // namespace korvane::gitmonitor
