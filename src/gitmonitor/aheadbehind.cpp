#include "gitmonitor/aheadbehind.h"

#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gitmonitor/commitgraph.h"
#include "gitmonitor/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

using OdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;

constexpr uint8_t kLeft = 1;
constexpr uint8_t kRight = 2;
constexpr uint8_t kBoth = kLeft | kRight;
// Steps taken past the point where every queued commit is shared and older than every counted
// one: commit dates that go backwards can still lead back to a counted commit.
constexpr int kSlop = 5;

// The generation of commits the graph does not hold: above every generation in it.
constexpr uint32_t kUnknownGeneration = UINT32_MAX;

struct Commit {
  int64_t time = 0;
  uint32_t generation = kUnknownGeneration;
  uint32_t graph_pos = CommitGraph::kNone;  // where the graph holds its parents, if it does
  uint32_t first_parent = 0;                // otherwise its parents' ids in `parent_ids_`
  uint32_t parent_count = 0;
  uint8_t flags = 0;   // the sides that reach this commit
  uint8_t passed = 0;  // the sides already handed to the parents
  bool queued = false;
};

// Graph positions to walk indices: open addressing, as the walk touches a small part of a big
// graph and a node-based map would allocate once per commit.
class PositionMap {
 public:
  uint32_t* Find(uint32_t pos) {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash(pos);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].pos == CommitGraph::kNone) return nullptr;
      if (slots_[i].pos == pos) return &slots_[i].index;
    }
  }
  void Insert(uint32_t pos, uint32_t index) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t i = hash(pos);
    while (slots_[i].pos != CommitGraph::kNone) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = {pos, index};
    ++used_;
  }

 private:
  struct Slot {
    uint32_t pos = CommitGraph::kNone;
    uint32_t index = 0;
  };
  size_t hash(uint32_t pos) const {
    return (uint64_t{pos} * 0x9e3779b97f4a7c15ull >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    used_ = 0;
    for (const Slot& s : old) {
      if (s.pos != CommitGraph::kNone) Insert(s.pos, s.index);
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

class Walk {
 public:
  Walk(git_odb* odb, const OidSet& shallow, const CommitGraph* graph)
      : odb_(odb), shallow_(shallow), graph_(graph) {}

  /// True when the walk stopped because the graph file points outside itself.
  bool GraphFailed() const { return graph_failed_; }

  Expected<void> Run(const git_oid& left, const git_oid& right, size_t* ahead, size_t* behind) {
    *ahead = *behind = 0;
    if (git_oid_equal(&left, &right)) return {};
    auto l = node(left);
    if (!l) return l.error();
    auto r = node(right);
    if (!r) return r.error();
    mark(*l, kLeft);
    mark(*r, kRight);

    int slop = kSlop;
    int64_t oldest_counted = std::numeric_limits<int64_t>::max();
    while (!queue_.empty()) {
      if (graph_) {
        // Taken by generation, a commit leaves the queue only after every descendant of it that
        // the walk reaches: once only shared commits of the graph are queued, no count can
        // change. Commits newer than the graph come first, by date.
        if (unshared_ == 0 && queue_.top().generation != kUnknownGeneration) break;
      } else if (unshared_ == 0) {
        if (commits_[queue_.top().index].time < oldest_counted) {
          if (--slop == 0) break;
        } else {
          slop = kSlop;
        }
      } else {
        slop = kSlop;
      }
      const uint32_t at = queue_.top().index;
      queue_.pop();
      Commit& c = commits_[at];
      c.queued = false;
      if (c.flags != kBoth) {
        --unshared_;
        oldest_counted = std::min(oldest_counted, c.time);
      }
      const uint8_t flags = c.flags;
      if (flags == c.passed) continue;
      c.passed = flags;
      if (auto s = markParents(at, flags); !s) return s;
    }
    for (const Commit& c : commits_) {
      *ahead += c.flags == kLeft;
      *behind += c.flags == kRight;
    }
    return {};
  }

 private:
  struct Queued {
    uint32_t generation;
    int64_t time;
    uint64_t order;
    uint32_t index;
    // Highest generation first, then the latest commit; among equal dates, the one queued first.
    bool operator<(const Queued& o) const {
      if (generation != o.generation) return generation < o.generation;
      return time != o.time ? time < o.time : order > o.order;
    }
  };

  void mark(uint32_t at, uint8_t flags) {
    Commit& c = commits_[at];
    const uint8_t grown = c.flags | flags;
    if (grown == c.flags) return;
    if (c.queued && grown == kBoth) --unshared_;
    c.flags = grown;
    if (!c.queued) {
      c.queued = true;
      unshared_ += grown != kBoth;
      queue_.push({c.generation, c.time, order_++, at});
    }
  }

  // Hands `flags` to the parents of commit `at`, creating their nodes on first sight. A commit
  // can be passed on twice (one side, then both), so its parents are looked up each time
  // rather than stored.
  Expected<void> markParents(uint32_t at, uint8_t flags) {
    if (commits_[at].graph_pos != CommitGraph::kNone) {
      if (!graph_->Parents(commits_[at].graph_pos, &scratch_)) return graphFailure();
      for (uint32_t pos : scratch_) {
        const uint32_t p = graphNode(pos);
        // The order of the walk rests on parents having lower generations.
        if (commits_[p].generation >= commits_[at].generation) return graphFailure();
        mark(p, flags);
      }
      return {};
    }
    for (uint32_t i = 0; i < commits_[at].parent_count; ++i) {
      const git_oid id = parent_ids_[commits_[at].first_parent + i];
      auto p = node(id);
      if (!p) return p.error();
      mark(*p, flags);
    }
    return {};
  }

  Error graphFailure() {
    graph_failed_ = true;
    return Error("commit-graph file points outside itself");
  }

  uint32_t graphNode(uint32_t pos) {
    if (uint32_t* found = positions_.Find(pos)) return *found;
    const auto at = static_cast<uint32_t>(commits_.size());
    Commit c;
    c.time = graph_->Time(pos);
    c.generation = graph_->Generation(pos);
    c.graph_pos = pos;
    commits_.push_back(c);
    positions_.Insert(pos, at);
    return at;
  }

  // The commit's index, reading its date and parents from the graph or, for commits the graph
  // does not hold, from the object itself.
  Expected<uint32_t> node(const git_oid& id) {
    if (graph_) {
      const uint32_t pos = graph_->Find(id);
      if (pos != CommitGraph::kNone) return graphNode(pos);
    }
    auto found = index_.find(id);
    if (found != index_.end()) return found->second;
    git_odb_object* raw = nullptr;
    int rc = git_odb_read(&raw, odb_, &id);
    if (rc < 0) return gitError(rc);
    OdbObjectPtr object(raw);
    if (git_odb_object_type(raw) != GIT_OBJECT_COMMIT) return Error("not a commit: " + oidHex(id));
    std::string_view text(static_cast<const char*>(git_odb_object_data(raw)),
                          git_odb_object_size(raw));
    Commit c;
    c.first_parent = static_cast<uint32_t>(parent_ids_.size());
    const bool cut = shallow_.count(id) != 0;
    while (!text.empty()) {
      const size_t end = std::min(text.find('\n'), text.size());
      std::string_view line = text.substr(0, end);
      text.remove_prefix(std::min(end + 1, text.size()));
      if (line.empty()) break;  // the message follows
      if (line.substr(0, 7) == "parent ") {
        git_oid parent;
        if (line.size() < 7 + GIT_OID_HEXSZ ||
            git_oid_fromstrn(&parent, line.data() + 7, GIT_OID_HEXSZ) < 0) {
          return Error("bad parent in commit " + oidHex(id));
        }
        if (!cut) {
          parent_ids_.push_back(parent);
          ++c.parent_count;
        }
      } else if (line.substr(0, 10) == "committer ") {
        // "committer Name <email> 1700000000 +0100": the time follows the last '>'.
        const size_t gt = line.rfind('>');
        int64_t time = 0;
        for (size_t i = gt == std::string_view::npos ? line.size() : gt + 2;
             i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          if (time > (std::numeric_limits<int64_t>::max() - 9) / 10) break;
          time = time * 10 + (line[i] - '0');
        }
        c.time = time;
      }
    }
    const auto at = static_cast<uint32_t>(commits_.size());
    commits_.push_back(c);
    index_.emplace(id, at);
    return at;
  }

  git_odb* odb_;
  const OidSet& shallow_;
  const CommitGraph* graph_;
  bool graph_failed_ = false;
  std::vector<Commit> commits_;
  std::vector<git_oid> parent_ids_;  // the parents of commits read from objects
  std::vector<uint32_t> scratch_;
  PositionMap positions_;
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> index_;  // commits read from objects
  std::priority_queue<Queued> queue_;
  uint64_t order_ = 0;
  size_t unshared_ = 0;  // queued commits reached from one side only
};

}  // namespace

AheadBehindCounter::AheadBehindCounter(git_repository* repo) : repo_(repo) {}

AheadBehindCounter::~AheadBehindCounter() = default;

Expected<void> AheadBehindCounter::open() {
  opened_ = true;
  auto shallow = readShallowCommits(repo_);
  if (!shallow) return open_error_ = shallow.error();
  shallow_ = std::move(*shallow);
  git_odb* raw = nullptr;
  int rc = git_repository_odb(&raw, repo_);
  if (rc < 0) return open_error_ = gitError(rc);
  odb_.reset(raw);
  // git leaves the graph aside in a shallow clone, whose cut commits it lists with their
  // parents; so does this walk.
  if (shallow_.empty()) {
    graph_ = CommitGraph::Open(std::string(git_repository_commondir(repo_)) + "objects/");
  }
  return {};
}

Expected<void> AheadBehindCounter::Count(const git_oid& left, const git_oid& right, size_t* ahead,
                                         size_t* behind) {
  *ahead = *behind = 0;
  if (!opened_) open();
  if (!open_error_) return open_error_;
  if (graph_) {
    Walk walk(odb_.get(), shallow_, graph_.get());
    Expected<void> s = walk.Run(left, right, ahead, behind);
    if (s || !walk.GraphFailed()) return s;
    // A graph that points outside itself is left aside for the rest of the inspection.
    graph_.reset();
  }
  Walk walk(odb_.get(), shallow_, nullptr);
  return walk.Run(left, right, ahead, behind);
}

Expected<void> countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                                size_t* ahead, size_t* behind) {
  return AheadBehindCounter(repo).Count(left, right, ahead, behind);
}

}  // namespace korvane::gitmonitor
