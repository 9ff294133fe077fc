#include "gitmonitor/history/unpushed.h"

#include <algorithm>
#include <string>

#include "gitmonitor/history/branches.h"

namespace korvane::gitmonitor {
namespace {

using ObjectPtr = GitPtr<git_object, git_object_free>;

constexpr uint8_t kBranch = 1;  // reachable from the branch
constexpr uint8_t kRemote = 2;  // reachable from a remote-tracking reference
constexpr uint8_t kBoth = kBranch | kRemote;
// The sides already handed to a commit's parents, kept above the sides that reach it.
constexpr int kPassedShift = 2;

// The commit an object id names: itself, or what an annotated tag points at in the end. Null
// when it names no readable commit.
bool peelToCommit(git_repository* repo, const git_oid& id, git_oid* out) {
  git_object* raw = nullptr;
  if (!gitOk(git_object_lookup(&raw, repo, &id, GIT_OBJECT_ANY))) return false;
  ObjectPtr object(raw);
  git_object* peeled = nullptr;
  if (!gitOk(git_object_peel(&peeled, raw, GIT_OBJECT_COMMIT))) return false;
  ObjectPtr owner(peeled);
  git_oid_cpy(out, git_object_id(peeled));
  return true;
}

}  // namespace

// One walk for every count of an inspection. The remote side's marks stay from one count to the
// next (what a remote reaches, it reaches for every branch), and so do the commits still queued
// on that side; the branch side's marks are cleared before each count.
class UnpushedWalk {
 public:
  explicit UnpushedWalk(const CommitSource& source)
      : source_(source),
        graph_(source.graph() != nullptr),
        walk_(source, graph_ ? CommitWalk::Order::kGeneration : CommitWalk::Order::kDate) {}

  bool GraphFailed() const { return walk_.GraphFailed(); }

  // Marks the remote-tracking references' commits, once.
  Expected<void> Seed(const std::vector<git_oid>& remote_tips) {
    for (const git_oid& id : remote_tips) {
      uint32_t node = walk_.Node(id);
      if (!walk_.Load(node)) {
        // Rarely a tag, or nothing that can be read: what it peels to, if anything, counts.
        git_oid commit;
        if (!peelToCommit(source_.repo(), id, &commit)) continue;
        node = walk_.Node(commit);
        if (!walk_.Load(node)) continue;
      }
      if (auto s = mark(node, kRemote); !s) return s;
    }
    return {};
  }

  Expected<size_t> Count(const git_oid& tip) {
    clearBranch();
    if (auto s = mark(walk_.Node(tip), kBranch); !s) return s.error();

    CountingStop stop(graph_);
    while (!walk_.Empty()) {
      // Taken by generation, a commit leaves the queue only after every descendant of it that
      // the walk reaches: once only commits of the graph that a remote has are queued, no
      // count can change. Commits newer than the graph come first, by date.
      if (stop.Done(walk_, branch_only_)) break;
      const uint32_t at = walk_.Pop();
      const uint8_t sides = walk_.Marks(at) & kBoth;
      if (sides == kBranch) {
        --branch_only_;
        stop.Counted(walk_.Time(at));
      }
      const uint8_t passed = walk_.Marks(at) >> kPassedShift;
      if (sides == passed) continue;
      walk_.Marks(at) = static_cast<uint8_t>(sides | sides << kPassedShift);
      if (auto s = walk_.Parents(at, &parents_); !s) return s.error();
      for (uint32_t p : parents_) {
        if (auto s = mark(p, sides); !s) return s.error();
      }
    }
    size_t count = 0;
    for (uint32_t n : on_branch_) count += (walk_.Marks(n) & kBoth) == kBranch;
    return count;
  }

 private:
  // Forgets the last count's branch: its marks, and whatever it had queued.
  void clearBranch() {
    constexpr uint8_t kBranchMarks = kBranch | kBranch << kPassedShift;
    for (uint32_t n : on_branch_) walk_.Marks(n) &= static_cast<uint8_t>(~kBranchMarks);
    on_branch_.clear();
    branch_only_ = 0;
  }

  // Adds `sides` to the commit, queueing it when that grows what reaches it. A commit can be
  // handed on twice (the branch, then a remote too).
  Expected<void> mark(uint32_t node, uint8_t sides) {
    if (auto loaded = walk_.Load(node); !loaded) return loaded;
    uint8_t& marks = walk_.Marks(node);
    const uint8_t had = marks & kBoth;
    const uint8_t grown = had | sides;
    if (grown == had) return {};
    if ((grown & kBranch) && !(had & kBranch)) on_branch_.push_back(node);
    marks = static_cast<uint8_t>((marks & ~kBoth) | grown);
    if (walk_.Queued(node)) {
      // Queued with no side left by a count that failed half-way, or with one side so far.
      branch_only_ += (grown == kBranch) - (had == kBranch);
    } else {
      branch_only_ += grown == kBranch;
      walk_.Push(node);
    }
    return {};
  }

  const CommitSource& source_;
  bool graph_;
  CommitWalk walk_;
  std::vector<uint32_t> parents_;
  std::vector<uint32_t> on_branch_;  // the commits the current count's branch reached
  size_t branch_only_ = 0;           // queued commits that only the branch reaches
};

UnpushedCounter::UnpushedCounter(CommitSource& source) : source_(source) {}

UnpushedCounter::~UnpushedCounter() = default;

Expected<void> UnpushedCounter::readRemoteTips() {
  if (tips_read_) return tips_result_;
  tips_read_ = true;
  auto names = listReferenceNames(source_.repo(), "refs/remotes/");
  if (!names) return tips_result_ = names.error().Wrap("list remote-tracking references");
  for (const std::string& name : *names) {
    // A symbolic reference (origin/HEAD) names another remote-tracking reference, or nothing.
    git_oid id;
    if (gitOk(git_reference_name_to_id(&id, source_.repo(), name.c_str()))) {
      remote_tips_.push_back(id);
    }
  }
  return tips_result_;
}

Expected<void> UnpushedCounter::startWalk() {
  walk_ = std::make_unique<UnpushedWalk>(source_);
  auto seeded = walk_->Seed(remote_tips_);
  if (!seeded) walk_.reset();
  return seeded;
}

Expected<size_t> UnpushedCounter::Count(const git_oid& tip) {
  if (auto opened = source_.Open(); !opened) return opened.error();
  if (auto read = readRemoteTips(); !read) return read.error();
  if (!walk_) {
    if (auto started = startWalk(); !started) return started.error();
  }
  auto count = walk_->Count(tip);
  if (count || !walk_->GraphFailed()) return count;
  // A graph that points outside itself is left aside for the rest of the inspection, and the
  // walk starts again from the objects.
  source_.DropGraph();
  if (auto started = startWalk(); !started) return started.error();
  return walk_->Count(tip);
}

Expected<size_t> countUnpushed(git_repository* repo, const git_oid& tip) {
  CommitSource source(repo);
  return UnpushedCounter(source).Count(tip);
}

}  // namespace korvane::gitmonitor
