#pragma once
// The one commit walker behind every history question of an inspection: the commits on either
// side of two commits (ahead/behind), a branch's commits that no remote has (unpushed), and the
// commits one side lacks (the incoming list).
// Commits are read from the commit-graph when the repository has one, else from the objects,
// and the shallow file cuts the history of a shallow clone.

#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <queue>
#include <unordered_map>
#include <vector>

#include "gitmonitor/formats/commitgraph.h"
#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/configtable.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/history/rewrites.h"
#include "util/env.h"
#include "util/error.h"
#include "util/slottable.h"

namespace korvane::gitmonitor {

/// Steps the listing walk (the incoming commits, by date as `git log` lists them) goes on past
/// the point where only excluded commits are left and all of them are older than the last one
/// listed: commit dates that go backwards can still lead to a commit that is listed.
inline constexpr int kWalkSlop = 5;

/// Where the walks of one inspection read commits: the shallow file, the object database and
/// the commit-graph, opened on first use and shared by every walk.
class CommitSource {
 public:
  /// `config` (the repository's configuration, or null) and `env` (null: the process's) decide
  /// whether replace references count (see CommitRewrites).
  explicit CommitSource(git_repository* repo, const ConfigTable* config = nullptr,
                        const util::Env* env = nullptr);
  ~CommitSource();
  CommitSource(const CommitSource&) = delete;
  CommitSource& operator=(const CommitSource&) = delete;

  /// Opens what the walks read, once; the same error every time when that failed. The
  /// commit-graph is left aside in a shallow clone and while replace references or grafts
  /// rewrite the history, as git leaves it aside.
  Expected<void> Open();

  git_repository* repo() const { return repo_; }
  /// What the inspection read of the references, when it has (see RefSnapshot); else null.
  const RefSnapshot* references() const { return refs_; }
  void setReferences(const RefSnapshot* refs) { refs_ = refs; }
  /// A listing of the common git directory made by the inspection: a file it shows absent (the
  /// shallow file) is not looked for. The listing must outlive the walks.
  void setCommonListing(const DirListing* listing) { common_listing_ = listing; }
  git_odb* odb() const { return odb_.get(); }
  const OidSet& shallow() const { return shallow_; }
  /// Null without a usable commit-graph.
  const CommitGraph* graph() const { return graph_.get(); }
  /// Leaves the commit-graph aside for the rest of the inspection: it pointed outside itself.
  /// The generations worked out from it are forgotten.
  void DropGraph();

  /// A commit as the walks need it: its committer date and its parents (none where the shallow
  /// file cuts the history), read from its replacement and with grafted parents where those
  /// rewrite it.
  struct ParsedCommit {
    int64_t time = 0;
    std::vector<git_oid> parents;
    uint32_t generation = 0;  // worked out on first need; 0 until then
  };
  /// The commit `id` read from the objects, once per inspection however many walks ask: the
  /// counts of every branch and the incoming list go over the same history. A missing object,
  /// or one that is no commit, is an error.
  Expected<const ParsedCommit*> ReadCommit(const git_oid& id) const;

  /// The object read for `id`: its replacement, if a replace reference gives one.
  Expected<git_oid> ObjectToRead(const git_oid& id) const { return rewrites_.Replacement(id); }

  /// The generation of the commit `id`, which the commit-graph does not hold: one more than the
  /// highest of its parents' (the graph's own for those it holds), 1 for a commit without
  /// parents. Reads every ancestor down to the graph or the root commits, once per inspection,
  /// since only that makes a walk by generation exact when commit dates go backwards. An
  /// ancestor that cannot be read, or parents that lead back to the commit, are an error.
  Expected<uint32_t> Generation(const git_oid& id) const;

 private:
  ParsedCommit* readCommit(const git_oid& id, Error* error) const;

  git_repository* repo_;
  const ConfigTable* config_;
  const RefSnapshot* refs_ = nullptr;
  const DirListing* common_listing_ = nullptr;
  const util::Env& env_;
  CommitRewrites rewrites_;
  bool opened_ = false;
  Expected<void> open_result_;
  OidSet shallow_;
  OdbPtr odb_;
  std::unique_ptr<CommitGraph> graph_;
  mutable std::unordered_map<git_oid, ParsedCommit, OidHash, OidEqual> commits_;
};

/// The commits one walk has met, each with its date, generation and parents (read when first
/// needed), marks that the walk's user keeps, and a queue of commits to visit.
class CommitWalk {
 public:
  /// How the queue orders commits: by generation, then date (a commit leaves only after every
  /// descendant the walk reached, whatever the dates say), or by date alone, as `git log`
  /// does. Among equals the one queued first leaves first.
  enum class Order { kGeneration, kDate };

  CommitWalk(const CommitSource& source, Order order);
  CommitWalk(const CommitWalk&) = delete;
  CommitWalk& operator=(const CommitWalk&) = delete;

  /// The node of the commit `id`, made on first sight and read later.
  uint32_t Node(const git_oid& id);
  /// Reads the node's date and parents, once. A missing object, or one that is no commit, is
  /// an error.
  Expected<void> Load(uint32_t node);
  /// The nodes of a loaded node's parents, made on first sight. An error when the commit-graph
  /// points outside itself (see GraphFailed).
  Expected<void> Parents(uint32_t node, std::vector<uint32_t>* out);

  int64_t Time(uint32_t node) const { return nodes_[node].time; }
  uint32_t Generation(uint32_t node) const { return nodes_[node].generation; }
  git_oid Id(uint32_t node) const;
  /// The marks the walk's user keeps on a node; zero at first.
  uint8_t& Marks(uint32_t node) { return nodes_[node].marks; }
  size_t Size() const { return nodes_.size(); }

  /// Queues a loaded node that is not queued. Walking by generation, a commit the graph does
  /// not hold gets its generation first (see CommitSource::Generation), which may fail.
  Expected<void> Push(uint32_t node);
  bool Empty() const { return queue_.empty(); }
  uint32_t Top() const { return queue_.top().node; }
  /// Takes the first node off the queue.
  uint32_t Pop();
  bool Queued(uint32_t node) const { return nodes_[node].queued; }

  /// Whether the walk stopped because the commit-graph points outside itself.
  bool GraphFailed() const { return graph_failed_; }

  /// The generation of a node not worked out yet.
  static constexpr uint32_t kUnknownGeneration = UINT32_MAX;

 private:
  struct Commit {
    int64_t time = 0;
    uint32_t generation = kUnknownGeneration;
    uint32_t graph_pos = CommitGraph::kNone;  // where the graph holds it, if it does
    uint32_t first_parent = 0;                // otherwise its parents' ids in `parent_ids_`
    uint32_t parent_count = 0;
    uint32_t object = 0;  // its id in `ids_` when read from the objects
    uint8_t marks = 0;
    bool loaded = false;
    bool queued = false;
  };
  struct QueueEntry {
    uint32_t generation;
    int64_t time;
    uint64_t order;
    uint32_t node;
    // Highest generation first, then the latest commit; among equal dates, the one queued first.
    bool operator<(const QueueEntry& o) const {
      if (generation != o.generation) return generation < o.generation;
      return time != o.time ? time < o.time : order > o.order;
    }
  };

  // Graph positions to nodes (node + 1): a walk touches a small part of a big graph, and a
  // node-based map would allocate once per commit.
  struct PositionTraits {
    const std::vector<Commit>* nodes;
    uint64_t Hash(uint32_t pos) const { return (uint64_t{pos} * util::kGoldenRatio64) >> 32; }
    bool Equal(uint32_t a, uint32_t b) const { return a == b; }
    uint32_t KeyOf(uint32_t value) const { return (*nodes)[value - 1].graph_pos; }
  };

  uint32_t graphNode(uint32_t pos);
  Error graphFailure();

  const CommitSource& source_;
  Order order_;
  bool graph_failed_ = false;
  std::vector<Commit> nodes_;
  std::vector<git_oid> ids_;         // the ids of commits read from the objects
  std::vector<git_oid> parent_ids_;  // the parents of commits read from the objects
  std::vector<uint32_t> scratch_;
  util::SlotTable<uint32_t, PositionTraits> positions_{PositionTraits{&nodes_}};
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> by_id_;  // commits read from objects
  std::priority_queue<QueueEntry> queue_;
  uint64_t order_counter_ = 0;
};

}  // namespace korvane::gitmonitor
