#include "gitmonitor/history/incoming.h"

#include <limits>

#include "gitmonitor/history/commit.h"

namespace korvane::gitmonitor {
namespace {

using OdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;

constexpr uint8_t kSeen = 1;      // queued once; never again
constexpr uint8_t kExcluded = 2;  // reachable from HEAD
constexpr uint8_t kParsed = 4;    // its parents are known to the exclusion

// The listing walk of `git log HEAD..UPSTREAM`: commits leave a queue ordered by commit date
// (the earlier queued first among equal dates); those reached from HEAD are excluded, and the
// exclusion spreads to every ancestor already parsed.
class IncomingWalk {
 public:
  explicit IncomingWalk(const CommitSource& source)
      : source_(source), walk_(source, CommitWalk::Order::kDate) {}

  bool GraphFailed() const { return walk_.GraphFailed(); }

  Expected<std::vector<std::string>> Run(const git_oid& head, const git_oid& upstream,
                                         size_t limit) {
    const uint32_t h = walk_.Node(head);
    const uint32_t u = walk_.Node(upstream);
    if (auto s = parse(h); !s) return s.error();
    if (auto s = parse(u); !s) return s.error();
    excludeOne(h);
    // The starting points enter in date order, HEAD first among equal dates.
    if (walk_.Time(u) > walk_.Time(h)) {
      see(u);
      see(h);
    } else {
      see(h);
      see(u);
    }

    std::vector<uint32_t> listed;
    int64_t date = std::numeric_limits<int64_t>::max();
    int slop = kWalkSlop;
    while (!walk_.Empty()) {
      const uint32_t at = walk_.Pop();
      if (!excluded(at)) --interesting_;
      if (auto s = processParents(at); !s) return s.error();
      if (excluded(at)) {
        if (auto s = excludeParents(at); !s) return s.error();
        slop = stillInteresting(date, slop);
        if (slop > 0) continue;
        break;
      }
      date = walk_.Time(at);
      listed.push_back(at);
    }

    std::vector<std::string> lines;
    for (uint32_t at : listed) {
      if (excluded(at)) continue;
      if (lines.size() == limit) break;
      const git_oid id = walk_.Id(at);
      auto subject = readSubject(id);
      if (!subject) return subject.error();
      lines.push_back(oidHex(id).substr(0, 7) + " " + *subject);
    }
    return lines;
  }

 private:
  bool excluded(uint32_t node) { return walk_.Marks(node) & kExcluded; }

  // The subject of the commit `id` in UTF-8, as `git log --format=%s` shows it: from its
  // replacement, if it has one.
  Expected<std::string> readSubject(const git_oid& id) {
    auto target = source_.ObjectToRead(id);
    if (!target) return target.error();
    git_odb_object* raw = nullptr;
    if (auto read = gitCall(git_odb_read(&raw, source_.odb(), &*target)); !read) {
      return read.error();
    }
    OdbObjectPtr object(raw);
    if (git_odb_object_type(raw) != GIT_OBJECT_COMMIT) return Error("not a commit: " + oidHex(id));
    auto commit = parseCommitHeader(std::string_view(
        static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw)));
    if (!commit) return commit.error().Wrap("commit " + oidHex(id));
    return messageAsUtf8(commit->header, commit->message, MessagePart::kSubject);
  }

  // Reads the commit's date and parents on first need.
  Expected<void> parse(uint32_t node) {
    if (auto s = walk_.Load(node); !s) return s;
    walk_.Marks(node) |= kParsed;
    return {};
  }

  void see(uint32_t node) {
    walk_.Marks(node) |= kSeen;
    if (!excluded(node)) ++interesting_;
    walk_.Push(node);
  }

  Expected<void> processParents(uint32_t node) {
    if (auto s = walk_.Parents(node, &parents_); !s) return s;
    const std::vector<uint32_t> parents = parents_;
    if (excluded(node)) {
      for (uint32_t p : parents) {
        excludeOne(p);
        // A parent that cannot be read ends the excluded side there, as it would for git.
        if (!parse(p)) continue;
        if (auto s = excludeParents(p); !s) return s;
        if (!(walk_.Marks(p) & kSeen)) see(p);
      }
      return {};
    }
    for (uint32_t p : parents) {
      if (auto s = parse(p); !s) return s;
      if (!(walk_.Marks(p) & kSeen)) see(p);
    }
    return {};
  }

  void excludeOne(uint32_t node) {
    if (excluded(node)) return;
    walk_.Marks(node) |= kExcluded;
    if (walk_.Queued(node)) --interesting_;
  }

  // Excludes every parsed ancestor of `node`.
  Expected<void> excludeParents(uint32_t node) {
    std::vector<uint32_t> pending;
    if (auto s = walk_.Parents(node, &pending); !s) return s;
    std::vector<uint32_t> more;
    while (!pending.empty()) {
      const uint32_t p = pending.back();
      pending.pop_back();
      if (excluded(p)) continue;
      excludeOne(p);
      if (!(walk_.Marks(p) & kParsed)) continue;
      if (auto s = walk_.Parents(p, &more); !s) return s;
      pending.insert(pending.end(), more.begin(), more.end());
    }
    return {};
  }

  int stillInteresting(int64_t date, int slop) {
    if (walk_.Empty()) return 0;
    if (date <= walk_.Time(walk_.Top())) return kWalkSlop;
    if (interesting_ > 0) return kWalkSlop;
    return slop - 1;
  }

  const CommitSource& source_;
  CommitWalk walk_;
  std::vector<uint32_t> parents_;
  size_t interesting_ = 0;  // queued commits not excluded
};

}  // namespace

Expected<std::vector<std::string>> incomingCommits(CommitSource& source, const git_oid& head,
                                                   const git_oid& upstream, size_t limit) {
  if (auto opened = source.Open(); !opened) return opened.error();
  if (source.graph() != nullptr) {
    IncomingWalk walk(source);
    auto lines = walk.Run(head, upstream, limit);
    if (lines || !walk.GraphFailed()) return lines;
    source.DropGraph();
  }
  IncomingWalk walk(source);
  return walk.Run(head, upstream, limit);
}

}  // namespace korvane::gitmonitor
