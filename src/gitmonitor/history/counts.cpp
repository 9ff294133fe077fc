#include "gitmonitor/history/counts.h"

#include <algorithm>
#include <unordered_map>

namespace korvane::gitmonitor {
namespace {

using ObjectPtr = GitPtr<git_object, git_object_free>;

// The most bits one walk gives each commit: more questions take more walks, so that a commit
// never holds more than 64 bytes of them.
constexpr size_t kMaxBits = 512;
constexpr size_t kBitsPerWord = 64;
// The bit of every remote-tracking reference together.
constexpr uint32_t kRemoteBit = 0;

// The commit an object id names: itself, or what an annotated tag points at in the end. False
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

// One walk for a batch of questions, each of them about one or two bits.
class CommitCounter::Walk {
 public:
  Walk(const CommitSource& source, size_t bits)
      : source_(source),
        walk_(source, CommitWalk::Order::kGeneration),
        words_((bits + kBitsPerWord - 1) / kBitsPerWord) {}

  bool GraphFailed() const { return walk_.GraphFailed(); }

  // The commits the bit `left` reaches and `right` does not go to `answer`'s ahead, and the
  // reverse to its behind.
  void AskPair(uint32_t left, uint32_t right, PairCount* answer) {
    pairs_.push_back({left, right, answer});
  }
  // The commits the bit `tip` reaches and the remote bit does not go to `answer`.
  void AskUnpushed(uint32_t tip, UnpushedCount* answer) { unpushed_.push_back({tip, answer}); }

  // Gives the commit `id` the bit `bit`. A tip that is no readable commit is an error.
  Expected<void> SeedTip(const git_oid& id, uint32_t bit) {
    const uint32_t node = walk_.Node(id);
    if (auto loaded = walk_.Load(node); !loaded) return loaded;
    seed(node, bit);
    return {};
  }

  // Gives the commit a remote-tracking reference names the remote bit; one that names no
  // readable commit (rarely a tag, or nothing that can be read) excludes nothing.
  void SeedRemote(const git_oid& id) {
    uint32_t node = walk_.Node(id);
    if (!walk_.Load(node)) {
      git_oid commit;
      if (!peelToCommit(source_.repo(), id, &commit)) return;
      node = walk_.Node(commit);
      if (!walk_.Load(node)) return;
    }
    seed(node, kRemoteBit);
  }

  Expected<void> Run() {
    size_t counting = 0;
    for (uint32_t node : seeds_) counting += counts(node);
    // Nothing counts yet: every commit reached so far is reached from both sides of every
    // question, and so is each of their ancestors. Nothing below the tips is read, as git reads
    // nothing below a branch that stands where a remote-tracking branch does.
    if (counting == 0) return {};
    for (uint32_t node : seeds_) {
      if (auto pushed = walk_.Push(node); !pushed) return pushed;
    }
    std::vector<uint64_t> grown(words_);
    while (counting > 0 && !walk_.Empty()) {
      // By generation, a commit leaves after every descendant the walk reaches: its bits are
      // complete, and no queued commit can reach one that has left.
      const uint32_t at = walk_.Pop();
      if (counts(at)) {
        --counting;
        tally(at);
      }
      if (auto s = walk_.Parents(at, &parents_); !s) return s;
      for (uint32_t p : parents_) {
        if (auto loaded = walk_.Load(p); !loaded) return loaded;
        ensureBits(p);
        const uint64_t* from = bitsOf(at);
        uint64_t* to = bitsOf(p);
        bool changed = false;
        for (size_t w = 0; w < words_; ++w) {
          grown[w] = to[w] | from[w];
          changed = changed || grown[w] != to[w];
        }
        if (!changed) continue;
        const bool queued = walk_.Queued(p);
        const bool counted_before = queued && counts(p);
        std::copy(grown.begin(), grown.end(), to);
        if (!queued) {
          if (auto pushed = walk_.Push(p); !pushed) return pushed;
        }
        counting += counts(p);
        counting -= counted_before;
      }
    }
    return {};
  }

 private:
  struct PairQuestion {
    uint32_t left, right;  // bits
    PairCount* answer;
  };
  struct UnpushedQuestion {
    uint32_t tip;  // bit
    UnpushedCount* answer;
  };

  void ensureBits(uint32_t node) {
    if (bits_.size() < (static_cast<size_t>(node) + 1) * words_) {
      bits_.resize((static_cast<size_t>(walk_.Size())) * words_, 0);
    }
  }
  uint64_t* bitsOf(uint32_t node) { return bits_.data() + static_cast<size_t>(node) * words_; }
  bool has(const uint64_t* bits, uint32_t bit) const {
    return (bits[bit / kBitsPerWord] >> (bit % kBitsPerWord)) & 1;
  }

  void seed(uint32_t node, uint32_t bit) {
    ensureBits(node);
    uint64_t* bits = bitsOf(node);
    bool fresh = true;
    for (size_t w = 0; w < words_; ++w) fresh = fresh && bits[w] == 0;
    bits[bit / kBitsPerWord] |= uint64_t{1} << (bit % kBitsPerWord);
    if (fresh) seeds_.push_back(node);
  }

  // Whether the commit counts for any question: reached from one side of a pair and not the
  // other, or from a branch asked about and no remote.
  bool counts(uint32_t node) {
    const uint64_t* bits = bitsOf(node);
    if (!has(bits, kRemoteBit)) {
      for (const UnpushedQuestion& q : unpushed_) {
        if (has(bits, q.tip)) return true;
      }
    }
    for (const PairQuestion& q : pairs_) {
      if (has(bits, q.left) != has(bits, q.right)) return true;
    }
    return false;
  }

  void tally(uint32_t node) {
    const uint64_t* bits = bitsOf(node);
    if (!has(bits, kRemoteBit)) {
      for (const UnpushedQuestion& q : unpushed_) q.answer->count += has(bits, q.tip);
    }
    for (const PairQuestion& q : pairs_) {
      const bool left = has(bits, q.left);
      const bool right = has(bits, q.right);
      q.answer->ahead += left && !right;
      q.answer->behind += right && !left;
    }
  }

  const CommitSource& source_;
  CommitWalk walk_;
  size_t words_;
  std::vector<uint64_t> bits_;  // words_ per node
  std::vector<PairQuestion> pairs_;
  std::vector<UnpushedQuestion> unpushed_;
  std::vector<uint32_t> seeds_;
  std::vector<uint32_t> parents_;
};

size_t CommitCounter::AddPair(const git_oid& left, const git_oid& right) {
  pairs_.push_back({left, right});
  return pairs_.size() - 1;
}

size_t CommitCounter::AddUnpushed(const git_oid& tip) {
  unpushed_.push_back({tip});
  return unpushed_.size() - 1;
}

Expected<void> CommitCounter::Run() {
  for (PairCount& p : pairs_) p.ahead = p.behind = 0;
  for (UnpushedCount& u : unpushed_) u.count = 0;
  if (pairs_.empty() && unpushed_.empty()) return {};
  if (auto opened = source_.Open(); !opened) return opened;

  // The questions in batches of at most kMaxBits bits, each tip one bit (the remote bit first).
  struct Batch {
    std::vector<git_oid> tips;                       // bit i + 1
    std::vector<std::pair<size_t, bool>> questions;  // index, whether a pair
  };
  std::vector<Batch> batches(1);
  std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> bit_of;
  auto bitFor = [&](const git_oid& id) {
    auto [it, fresh] = bit_of.emplace(id, 0);
    if (fresh) {
      batches.back().tips.push_back(id);
      it->second = static_cast<uint32_t>(batches.back().tips.size());
    }
    return it->second;
  };
  auto room = [&](size_t needed) {
    if (batches.back().tips.size() + 1 + needed <= kMaxBits) return;
    batches.emplace_back();
    bit_of.clear();
  };
  for (size_t i = 0; i < pairs_.size(); ++i) {
    room(2);
    bitFor(pairs_[i].left);
    bitFor(pairs_[i].right);
    batches.back().questions.push_back({i, true});
  }
  for (size_t i = 0; i < unpushed_.size(); ++i) {
    room(1);
    bitFor(unpushed_[i].tip);
    batches.back().questions.push_back({i, false});
  }

  for (const Batch& batch : batches) {
    if (batch.questions.empty()) continue;
    Expected<void> done;
    for (int attempt = 0; attempt < 2; ++attempt) {
      Walk walk(source_, batch.tips.size() + 1);
      std::unordered_map<git_oid, uint32_t, OidHash, OidEqual> bits;
      for (size_t i = 0; i < batch.tips.size(); ++i) bits.emplace(batch.tips[i], i + 1);
      bool any_unpushed = false;
      for (const auto& [index, is_pair] : batch.questions) {
        if (is_pair) {
          PairCount& p = pairs_[index];
          p.ahead = p.behind = 0;
          walk.AskPair(bits[p.left], bits[p.right], &p);
        } else {
          UnpushedCount& u = unpushed_[index];
          u.count = 0;
          walk.AskUnpushed(bits[u.tip], &u);
          any_unpushed = true;
        }
      }
      done = {};
      for (size_t i = 0; i < batch.tips.size() && done; ++i) {
        done = walk.SeedTip(batch.tips[i], static_cast<uint32_t>(i + 1));
      }
      if (done && any_unpushed) {
        for (const git_oid& id : remote_tips_) walk.SeedRemote(id);
      }
      if (done) done = walk.Run();
      // A graph that points outside itself is left aside for the rest of the inspection, and
      // the walk starts again from the objects.
      if (done || !walk.GraphFailed()) break;
      source_.DropGraph();
    }
    if (!done) return done;
  }
  return {};
}

}  // namespace korvane::gitmonitor
