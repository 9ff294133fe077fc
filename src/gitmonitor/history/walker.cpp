/*
 * Reads commits for history walks, from the commit-graph where it holds them and from the object
 * database otherwise. CommitSource must be opened first; it keeps the parsed objects, so several
 * walks share them. A CommitWalk turns ids into small node numbers: a caller gets a node, loads
 * it, pushes it, pops it and asks for its parents, which are nodes to load and push in turn.
 * Nodes, marks and the queue belong to one walk alone.
 */
#include "gitmonitor/history/walker.h"

#include <limits>
#include <string>
#include <string_view>

#include "gitmonitor/formats/shallow.h"
#include "gitmonitor/history/commit.h"
#include "gitmonitor/repository/refsnapshot.h"

namespace korvane::gitmonitor {
namespace {

using OdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;

// The commits of the shallow file of `common_dir`, unless `listing` shows there is none.
Expected<OidSet> shallowCommits(const std::string& common_dir, const DirListing* listing) {
  if (listing != nullptr && listing->Absent("shallow")) return OidSet();
  return readShallowCommits(common_dir);
}

}  // namespace

CommitSource::CommitSource(git_repository* repo, const ConfigTable* config, const util::Env* env)
    : repo_(repo), config_(config), env_(env != nullptr ? *env : util::ProcessEnv()) {}

CommitSource::~CommitSource() = default;

Expected<void> CommitSource::Open() {
  if (opened_) return open_result_;
  // Set before the first step, so that a failure at any step below is kept and not tried again.
  opened_ = true;
  const std::string common_dir = commonDirectory(repo_, refs_);
  auto shallow = shallowCommits(common_dir, common_listing_);
  if (!shallow) return open_result_ = shallow.error();
  shallow_ = std::move(*shallow);
  git_odb* raw = nullptr;
  if (auto opened = gitCall(git_repository_odb(&raw, repo_)); !opened) {
    return open_result_ = opened.error();
  }
  odb_.reset(raw);
  auto rewrites = CommitRewrites::Read(repo_, config_, env_, refs_);
  if (!rewrites) return open_result_ = rewrites.error();
  rewrites_ = std::move(*rewrites);
  // git leaves the graph aside in a shallow clone, whose cut commits it lists with their
  // parents, and where replaced objects or grafts give commits other parents than the graph
  // holds; so do these walks.
  if (shallow_.empty() && !rewrites_.Any()) {
    graph_ = CommitGraph::Open(common_dir + "objects/");
  }
  return open_result_;
}

CommitWalk::CommitWalk(const CommitSource& source, Order order) : source_(source), order_(order) {}

uint32_t CommitWalk::graphNode(uint32_t pos) {
  // The table stores node + 1, so 0 can mean "not found": node 0 is stored as 1.
  if (const uint32_t found = positions_.Find(pos)) return found - 1;
  const auto at = static_cast<uint32_t>(nodes_.size());
  const CommitGraph* graph = source_.graph();
  Commit c;
  c.time = graph->Time(pos);
  c.generation = graph->Generation(pos);
  c.graph_pos = pos;
  c.loaded = true;  // the graph holds everything there is to read
  nodes_.push_back(c);
  // Must follow the push_back, because the table reads a value's key back from `nodes_[value -
  // 1]`.
  positions_.Insert(at + 1);
  return at;
}

uint32_t CommitWalk::Node(const git_oid& id) {
  // The graph is asked first each time, so a commit it holds gets its node by position and never a
  // second one in `by_id_`.
  if (const CommitGraph* graph = source_.graph()) {
    const uint32_t pos = graph->Find(id);
    if (pos != CommitGraph::kNone) return graphNode(pos);
  }
  auto found = by_id_.find(id);
  if (found != by_id_.end()) return found->second;
  const auto at = static_cast<uint32_t>(nodes_.size());
  Commit c;
  // Not the same number as `at`, since graph nodes take no slot in `ids_`: after two graph nodes,
  // the first commit from the objects is node 2 with object 0.
  c.object = static_cast<uint32_t>(ids_.size());
  ids_.push_back(id);
  nodes_.push_back(c);
  by_id_.emplace(id, at);
  return at;
}

git_oid CommitWalk::Id(uint32_t node) const {
  const Commit& c = nodes_[node];
  if (c.graph_pos != CommitGraph::kNone) return source_.graph()->Id(c.graph_pos);
  return ids_[c.object];
}

// A walk that already has graph nodes cannot go on after this, since Id and Parents look them up
// in the graph. Parsed dates and parents stay, as they came from the objects.
void CommitSource::DropGraph() {
  graph_.reset();
  for (auto& [id, commit] : commits_) commit.generation = 0;
}

// Reads the commit from the objects: its parents (none when the shallow file cuts it) and its
// committer date, without looking further than the header lines.
CommitSource::ParsedCommit* CommitSource::readCommit(const git_oid& id, Error* error) const {
  // The pointer handed out stays valid while more commits are added, as an unordered_map does not
  // move its elements; Generation keeps such pointers on its stack.
  if (auto found = commits_.find(id); found != commits_.end()) return &found->second;
  // Only the object read is the replacement's; the cache, the shallow file and the grafts all go
  // by the id asked for.
  auto target = rewrites_.Replacement(id);
  if (!target) {
    *error = target.error();
    return nullptr;
  }
  git_odb_object* raw = nullptr;
  if (auto read = gitCall(git_odb_read(&raw, odb_.get(), &*target)); !read) {
    *error = read.error();
    return nullptr;
  }
  OdbObjectPtr object(raw);
  if (git_odb_object_type(raw) != GIT_OBJECT_COMMIT) {
    *error = Error("not a commit: " + oidHex(id));
    return nullptr;
  }
  const std::string_view text(static_cast<const char*>(git_odb_object_data(raw)),
                              git_odb_object_size(raw));
  auto header = parseCommitHeader(text);
  if (!header) {
    *error = Error("bad parent in commit " + oidHex(id));
    return nullptr;
  }
  ParsedCommit commit;
  commit.time = header->committer_time;
  // The shallow file cuts a commit's history even where the grafts file gives it parents.
  if (shallow_.count(id) == 0) {
    const std::vector<git_oid>* grafted = rewrites_.GraftedParents(id);
    commit.parents = grafted != nullptr ? *grafted : std::move(header->parents);
  }
  return &commits_.emplace(id, std::move(commit)).first->second;
}

Expected<const CommitSource::ParsedCommit*> CommitSource::ReadCommit(const git_oid& id) const {
  Error error;
  const ParsedCommit* commit = readCommit(id, &error);
  if (commit == nullptr) return error;
  return commit;
}

Expected<uint32_t> CommitSource::Generation(const git_oid& id) const {
  // A depth-first walk down the parents: a commit is worked out once all of its parents are.
  // kInProgress marks the commits on the current path; meeting one again is a cycle, which only
  // replaced parents can make.
  constexpr uint32_t kInProgress = UINT32_MAX;
  Error error;
  std::vector<ParsedCommit*> path;
  ParsedCommit* first = readCommit(id, &error);
  if (first == nullptr) return error;
  // 0 means not worked out yet.
  if (first->generation != 0 && first->generation != kInProgress) return first->generation;
  std::vector<std::pair<ParsedCommit*, size_t>> stack = {{first, 0}};
  first->generation = kInProgress;
  while (!stack.empty()) {
    auto& [commit, next] = stack.back();
    if (next < commit->parents.size()) {
      // `next` moves on before the parent is visited, so the walk resumes at the following parent
      // when it comes back here.
      const git_oid& parent = commit->parents[next++];
      if (graph_ != nullptr && graph_->Find(parent) != CommitGraph::kNone) continue;
      ParsedCommit* p = readCommit(parent, &error);
      // Leaving the loop with the stack still filled is what marks a failure below.
      if (p == nullptr) break;
      if (p->generation == kInProgress) {
        error = Error("commit " + oidHex(parent) + " is its own ancestor");
        break;
      }
      if (p->generation == 0) {
        p->generation = kInProgress;
        // May move the stack's storage, so `commit` and `next` must not be used after it; the next
        // round takes them afresh.
        stack.push_back({p, 0});
      }
      continue;
    }
    // Every parent is now either in the graph or in `commits_` with its generation known, so the
    // lookup cannot miss. Parents of generations 4 and 7 give 8; no parents give 1.
    uint32_t highest = 0;
    for (const git_oid& parent : commit->parents) {
      const uint32_t pos = graph_ != nullptr ? graph_->Find(parent) : CommitGraph::kNone;
      highest =
          std::max(highest, pos != CommitGraph::kNone ? graph_->Generation(pos)
                                                      : commits_.find(parent)->second.generation);
    }
    commit->generation = highest + 1;
    stack.pop_back();
  }
  if (!stack.empty()) {
    // Commits still on the path go back to 0, or a later call would take their marks for a cycle.
    // Finished ones keep their generation.
    for (auto& [commit, next] : stack) commit->generation = 0;
    return error;
  }
  return first->generation;
}

Expected<void> CommitWalk::Load(uint32_t node) {
  if (nodes_[node].loaded) return {};
  auto commit = source_.ReadCommit(ids_[nodes_[node].object]);
  if (!commit) return commit.error();
  Commit& c = nodes_[node];
  // The parents lie in one run of the shared list: with 3 ids there already, a commit with 2
  // parents gets first_parent 3 and uses slots 3 and 4.
  c.first_parent = static_cast<uint32_t>(parent_ids_.size());
  c.parent_count = static_cast<uint32_t>((*commit)->parents.size());
  parent_ids_.insert(parent_ids_.end(), (*commit)->parents.begin(), (*commit)->parents.end());
  c.time = (*commit)->time;
  c.loaded = true;
  return {};
}

// The flag lets GraphFailed tell this error from a failure to read an object.
Error CommitWalk::graphFailure() {
  graph_failed_ = true;
  return Error("commit-graph file points outside itself");
}

Expected<void> CommitWalk::Parents(uint32_t node, std::vector<uint32_t>* out) {
  out->clear();
  // A copy, not a reference: making parent nodes below can grow `nodes_` and move its elements.
  const Commit c = nodes_[node];
  if (c.graph_pos != CommitGraph::kNone) {
    if (!source_.graph()->Parents(c.graph_pos, &scratch_)) return graphFailure();
    for (uint32_t pos : scratch_) {
      const uint32_t p = graphNode(pos);
      // A walk by generation rests on parents having lower generations than their children.
      if (order_ == Order::kGeneration && nodes_[p].generation >= c.generation) {
        return graphFailure();
      }
      out->push_back(p);
    }
    return {};
  }
  // Node may still find these parents in the graph. A node not loaded has a count of 0 and would
  // seem to have no parents, so Load must come first.
  for (uint32_t i = 0; i < c.parent_count; ++i) {
    out->push_back(Node(parent_ids_[c.first_parent + i]));
  }
  return {};
}

Expected<void> CommitWalk::Push(uint32_t node) {
  // Graph nodes got their generation when they were made, so only commits read from the objects
  // come in here.
  if (order_ == Order::kGeneration && nodes_[node].generation == kUnknownGeneration) {
    auto generation = source_.Generation(ids_[nodes_[node].object]);
    if (!generation) return generation.error();
    nodes_[node].generation = *generation;
  }
  Commit& c = nodes_[node];
  c.queued = true;
  // By date, every entry gets the same generation, which leaves the comparison to the dates.
  const uint32_t generation = order_ == Order::kGeneration ? c.generation : 0;
  queue_.push({generation, c.time, order_counter_++, node});
  return {};
}

// The queue must not be empty.
uint32_t CommitWalk::Pop() {
  const uint32_t node = queue_.top().node;
  queue_.pop();
  nodes_[node].queued = false;
  return node;
}

}  // namespace korvane::gitmonitor
