#include "gitmonitor/aheadbehind.h"

#include <cstring>
#include <limits>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gitmonitor/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

using OdbPtr = GitPtr<git_odb, git_odb_free>;
using OdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;

constexpr uint8_t kLeft = 1;
constexpr uint8_t kRight = 2;
constexpr uint8_t kBoth = kLeft | kRight;
// Steps taken past the point where every queued commit is shared and older than every counted
// one: commit dates that go backwards can still lead back to a counted commit.
constexpr int kSlop = 5;

struct OidHash {
  size_t operator()(const git_oid& id) const {
    size_t h;
    std::memcpy(&h, id.id, sizeof(h));
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b); }
};

struct Commit {
  int64_t time = 0;
  std::vector<uint32_t> parents;
  uint8_t flags = 0;   // the sides that reach this commit
  uint8_t passed = 0;  // the sides already handed to the parents
  bool queued = false;
};

// The commits listed in the shallow file of the common git directory.
Expected<std::unordered_set<git_oid, OidHash, OidEqual>> readShallow(git_repository* repo) {
  std::unordered_set<git_oid, OidHash, OidEqual> ids;
  auto text = util::ReadWholeFile(std::string(git_repository_commondir(repo)) + "shallow");
  if (!text) {
    if (text.error().not_found) return ids;
    return text.error();
  }
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    git_oid id;
    if (end - pos >= GIT_OID_HEXSZ &&
        git_oid_fromstrn(&id, text->data() + pos, GIT_OID_HEXSZ) == 0) {
      ids.insert(id);
    }
    pos = end + 1;
  }
  return ids;
}

class Walk {
 public:
  Walk(git_odb* odb, std::unordered_set<git_oid, OidHash, OidEqual> shallow)
      : odb_(odb), shallow_(std::move(shallow)) {}

  Status Run(const git_oid& left, const git_oid& right, size_t* ahead, size_t* behind) {
    *ahead = *behind = 0;
    if (git_oid_equal(&left, &right)) return std::nullopt;
    auto l = node(left);
    if (!l) return l.error();
    auto r = node(right);
    if (!r) return r.error();
    mark(*l, kLeft);
    mark(*r, kRight);

    int slop = kSlop;
    int64_t oldest_counted = std::numeric_limits<int64_t>::max();
    while (!queue_.empty()) {
      if (unshared_ == 0) {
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
      if (Status s = parents(at)) return s;
      for (uint32_t p : commits_[at].parents) mark(p, flags);
    }
    for (const Commit& c : commits_) {
      *ahead += c.flags == kLeft;
      *behind += c.flags == kRight;
    }
    return std::nullopt;
  }

 private:
  struct Queued {
    int64_t time;
    uint64_t order;
    uint32_t index;
    // Latest commit first; among equal dates, the one queued first.
    bool operator<(const Queued& o) const {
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
      queue_.push({c.time, order_++, at});
    }
  }

  // The commit's index, reading its date (and remembering its parents' ids) on first sight.
  Expected<uint32_t> node(const git_oid& id) {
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
    std::vector<git_oid> parent_ids;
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
        if (!cut) parent_ids.push_back(parent);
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
    commits_.push_back(std::move(c));
    pending_.push_back(std::move(parent_ids));
    index_.emplace(id, at);
    return at;
  }

  Status parents(uint32_t at) {
    if (pending_[at].empty()) return std::nullopt;
    std::vector<git_oid> ids = std::move(pending_[at]);
    pending_[at].clear();
    std::vector<uint32_t> list;
    list.reserve(ids.size());
    for (const git_oid& id : ids) {
      auto p = node(id);
      if (!p) return p.error();
      list.push_back(*p);
    }
    commits_[at].parents = std::move(list);
    return std::nullopt;
  }

  git_odb* odb_;
  std::unordered_set<git_oid, OidHash, OidEqual> shallow_;
  std::vector<Commit> commits_;
  std::vector<std::vector<git_oid>> pending_;  // parent ids not yet turned into indices
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> index_;
  std::priority_queue<Queued> queue_;
  uint64_t order_ = 0;
  size_t unshared_ = 0;  // queued commits reached from one side only
};

}  // namespace

Status countAheadBehind(git_repository* repo, const git_oid& left, const git_oid& right,
                        size_t* ahead, size_t* behind) {
  auto shallow = readShallow(repo);
  if (!shallow) return shallow.error();
  git_odb* raw = nullptr;
  int rc = git_repository_odb(&raw, repo);
  if (rc < 0) return gitError(rc);
  OdbPtr odb(raw);
  Walk walk(odb.get(), std::move(*shallow));
  return walk.Run(left, right, ahead, behind);
}

}  // namespace korvane::gitmonitor
