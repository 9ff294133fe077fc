#include "gitmonitor/history/aheadbehind.h"

#include <algorithm>
#include <vector>

namespace korvane::gitmonitor {
namespace {

constexpr uint8_t kLeft = 1;
constexpr uint8_t kRight = 2;
constexpr uint8_t kBoth = kLeft | kRight;
// The sides already handed to a commit's parents, kept above the sides that reach it.
constexpr int kPassedShift = 2;

class SideCount {
 public:
  explicit SideCount(const CommitSource& source)
      : graph_(source.graph() != nullptr),
        walk_(source, graph_ ? CommitWalk::Order::kGeneration : CommitWalk::Order::kDate) {}

  bool GraphFailed() const { return walk_.GraphFailed(); }

  Expected<void> Run(const git_oid& left, const git_oid& right, size_t* ahead, size_t* behind) {
    *ahead = *behind = 0;
    if (git_oid_equal(&left, &right)) return {};
    const uint32_t l = walk_.Node(left);
    const uint32_t r = walk_.Node(right);
    if (auto s = mark(l, kLeft); !s) return s;
    if (auto s = mark(r, kRight); !s) return s;

    CountingStop stop(graph_);
    while (!walk_.Empty()) {
      // Taken by generation, a commit leaves the queue only after every descendant of it that
      // the walk reaches: once only shared commits of the graph are queued, no count can
      // change. Commits newer than the graph come first, by date.
      if (stop.Done(walk_, unshared_)) break;
      const uint32_t at = walk_.Pop();
      const uint8_t sides = walk_.Marks(at) & kBoth;
      if (sides != kBoth) {
        --unshared_;
        stop.Counted(walk_.Time(at));
      }
      const uint8_t passed = walk_.Marks(at) >> kPassedShift;
      if (sides == passed) continue;
      walk_.Marks(at) = static_cast<uint8_t>(sides | sides << kPassedShift);
      if (auto s = markParents(at, sides); !s) return s;
    }
    for (uint32_t n = 0; n < walk_.Size(); ++n) {
      const uint8_t sides = walk_.Marks(n) & kBoth;
      *ahead += sides == kLeft;
      *behind += sides == kRight;
    }
    return {};
  }

 private:
  // Adds `sides` to the commit, queueing it when that grows what reaches it. A commit can be
  // handed on twice (one side, then both).
  Expected<void> mark(uint32_t node, uint8_t sides) {
    if (auto loaded = walk_.Load(node); !loaded) return loaded;
    uint8_t& marks = walk_.Marks(node);
    const uint8_t had = marks & kBoth;
    const uint8_t grown = had | sides;
    if (grown == had) return {};
    if (walk_.Queued(node) && grown == kBoth) --unshared_;
    marks = static_cast<uint8_t>((marks & ~kBoth) | grown);
    if (!walk_.Queued(node)) {
      unshared_ += grown != kBoth;
      walk_.Push(node);
    }
    return {};
  }

  Expected<void> markParents(uint32_t node, uint8_t sides) {
    if (auto s = walk_.Parents(node, &parents_); !s) return s;
    for (uint32_t p : parents_) {
      if (auto s = mark(p, sides); !s) return s;
    }
    return {};
  }

  bool graph_;
  CommitWalk walk_;
  std::vector<uint32_t> parents_;
  size_t unshared_ = 0;  // queued commits reached from one side only
};

}  // namespace

Expected<void> AheadBehindCounter::Count(const git_oid& left, const git_oid& right, size_t* ahead,
                                         size_t* behind) {
  *ahead = *behind = 0;
  if (auto opened = source_.Open(); !opened) return opened;
  if (source_.graph() != nullptr) {
    SideCount walk(source_);
    Expected<void> s = walk.Run(left, right, ahead, behind);
    if (s || !walk.GraphFailed()) return s;
    // A graph that points outside itself is left aside for the rest of the inspection.
    source_.DropGraph();
  }
  SideCount walk(source_);
  return walk.Run(left, right, ahead, behind);
}

Expected<void> countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                                size_t* ahead, size_t* behind) {
  CommitSource source(repo);
  return AheadBehindCounter(source).Count(left, right, ahead, behind);
}

}  // namespace korvane::gitmonitor
