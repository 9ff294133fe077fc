#include "gitmonitor/status/headdiff.h"

#include <cstring>
#include <string_view>

#include "gitmonitor/git/gitutil.h"

namespace korvane::gitmonitor {
namespace {

// Deeper trees than this are damage (git's own limit on path depth is far lower in practice).
constexpr int kMaxTreeDepth = 4096;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Tree entries sort as if a directory's name ended in '/', the same order as index paths.
// Names never contain '/', so after the common length only the terminators can still differ.
int compareKeys(std::string_view a, bool a_dir, std::string_view b, bool b_dir) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  auto next = [n](std::string_view s, bool dir) -> int {
    if (n < s.size()) return static_cast<unsigned char>(s[n]);
    return dir ? '/' : -1;
  };
  const int ca = next(a, a_dir);
  const int cb = next(b, b_dir);
  if (ca == cb) return 0;
  return ca < cb ? -1 : 1;
}

class HeadDiff {
 public:
  HeadDiff(git_repository* repo, const IndexFile& index) : repo_(repo), index_(index) {}

  Expected<void> walk(const git_tree* tree, const std::string& prefix, const CacheTree* cache) {
    if (cache && tree && cache->entry_count >= 0 && git_oid_equal(&cache->id, git_tree_id(tree)) &&
        skipRange(prefix, static_cast<size_t>(cache->entry_count))) {
      return {};
    }
    const size_t count = tree ? git_tree_entrycount(tree) : 0;
    size_t t = 0;
    size_t child_hint = 0;
    for (;;) {
      // A path added with --intent-to-add is not staged yet: the comparison passes it by.
      while (next_ < index_.entries.size() &&
             (index_.entries[next_].flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD)) {
        ++next_;
      }
      Step step;
      step.has_index =
          next_ < index_.entries.size() && startsWith(index_.entries[next_].path, prefix);
      if (!step.has_index && t >= count) return {};
      if (t < count) {
        step.te = git_tree_entry_byindex(tree, t);
        step.tname = git_tree_entry_name(step.te);
        step.tdir = git_tree_entry_type(step.te) == GIT_OBJECT_TREE;
      }
      if (step.has_index) {
        step.irel = std::string_view(index_.entries[next_].path).substr(prefix.size());
        const size_t slash = step.irel.find('/');
        step.idir = slash != std::string_view::npos;
        step.icomp = step.idir ? step.irel.substr(0, slash) : step.irel;
      }
      step.cmp = !step.has_index ? -1
                 : !step.te      ? 1
                                 : compareKeys(step.tname, step.tdir, step.icomp, step.idir);
      auto taken = takeConflictOrSparse(step, prefix, t);
      if (!taken) return taken.error();
      if (*taken) continue;
      if (auto s = takePair(step, prefix, cache, child_hint, t); !s) return s;
    }
  }

  std::vector<PathStatus> take() { return std::move(out_); }

 private:
  // Where the walk stands: the tree entry and the index entry it compares, in their order.
  struct Step {
    const git_tree_entry* te = nullptr;  // null past the tree's last entry
    std::string_view tname;
    bool tdir = false;
    bool has_index = false;
    std::string_view irel;   // the index path below the prefix
    std::string_view icomp;  // its first element
    bool idir = false;       // the index path goes on below icomp
    int cmp = 0;             // the tree entry before (<0), with (0) or after (>0) the index one
  };

  // A conflicted path (its HEAD version, if any, goes with it) and a sparse directory (compared
  // tree to tree) are taken whole; true when the step was one of them.
  Expected<bool> takeConflictOrSparse(const Step& s, const std::string& prefix, size_t& t) {
    if (!s.has_index || s.cmp < 0) return false;
    const IndexEntry& e = index_.entries[next_];
    if (e.stage() != 0 && !s.idir) {
      if (s.cmp == 0 && !s.tdir) ++t;
      skipPath();
      return true;
    }
    if (!s.idir || !e.sparseDir() || s.irel.size() != s.icomp.size() + 1) return false;
    const std::string dir = prefix + std::string(s.icomp) + "/";
    if (s.cmp == 0 && s.tdir) {
      if (!git_oid_equal(&e.id, git_tree_entry_id(s.te))) {
        if (auto diffed = diffTrees(git_tree_entry_id(s.te), &e.id, dir); !diffed) {
          return diffed.error();
        }
      }
      ++t;
    } else if (auto diffed = diffTrees(nullptr, &e.id, dir); !diffed) {
      return diffed.error();
    }
    ++next_;
    return true;
  }

  // An entry only in HEAD, only in the index, or in both.
  Expected<void> takePair(const Step& s, const std::string& prefix, const CacheTree* cache,
                          size_t& child_hint, size_t& t) {
    if (s.cmp < 0) {  // only in HEAD
      if (s.tdir) {
        auto sub = lookupTree(s.te);
        if (!sub) return sub.error();
        if (auto w = walk(sub->get(), prefix + std::string(s.tname) + "/", nullptr); !w) return w;
      } else {
        out_.push_back({prefix + std::string(s.tname), Code::kDeleted, Code::kUnchanged});
      }
      ++t;
    } else if (s.cmp > 0) {  // only in the index
      if (s.idir) {
        const CacheTree* child = findChild(cache, s.icomp, child_hint);
        if (auto w = walk(nullptr, prefix + std::string(s.icomp) + "/", child); !w) return w;
      } else {
        out_.push_back({std::string(index_.entries[next_].path), Code::kAdded, Code::kUnchanged});
        ++next_;
      }
    } else if (s.tdir) {
      auto sub = lookupTree(s.te);
      if (!sub) return sub.error();
      const CacheTree* child = findChild(cache, s.tname, child_hint);
      if (auto w = walk(sub->get(), prefix + std::string(s.tname) + "/", child); !w) return w;
      ++t;
    } else {
      const IndexEntry& e = index_.entries[next_];
      if (!git_oid_equal(&e.id, git_tree_entry_id(s.te)) ||
          e.mode != static_cast<uint32_t>(git_tree_entry_filemode(s.te))) {
        out_.push_back({std::string(e.path), Code::kModified, Code::kUnchanged});
      }
      ++t;
      ++next_;
    }
    return {};
  }

  // Passes every entry of the path at next_ (the stages of a conflict).
  void skipPath() {
    const std::string_view path = index_.entries[next_].path;
    while (next_ < index_.entries.size() && index_.entries[next_].path == path) ++next_;
  }

  // The changes between two trees (either may be missing) below `prefix`, as staged changes.
  Expected<void> diffTrees(const git_oid* head_id, const git_oid* index_id,
                           const std::string& prefix, int depth = 0) {
    if (depth > kMaxTreeDepth) return Error("trees nested too deep below " + prefix);
    TreePtr head, index;
    if (head_id != nullptr) {
      auto tree = lookupTree(head_id);
      if (!tree) return tree.error();
      head = std::move(*tree);
    }
    if (index_id != nullptr) {
      auto tree = lookupTree(index_id);
      if (!tree) return tree.error();
      index = std::move(*tree);
    }
    const size_t hn = head ? git_tree_entrycount(head.get()) : 0;
    const size_t in = index ? git_tree_entrycount(index.get()) : 0;
    size_t h = 0, i = 0;
    while (h < hn || i < in) {
      const git_tree_entry* he = h < hn ? git_tree_entry_byindex(head.get(), h) : nullptr;
      const git_tree_entry* ie = i < in ? git_tree_entry_byindex(index.get(), i) : nullptr;
      const bool hdir = he && git_tree_entry_type(he) == GIT_OBJECT_TREE;
      const bool idir = ie && git_tree_entry_type(ie) == GIT_OBJECT_TREE;
      const int cmp =
          !ie   ? -1
          : !he ? 1
                : compareKeys(git_tree_entry_name(he), hdir, git_tree_entry_name(ie), idir);
      if (cmp < 0) {
        const std::string path = prefix + git_tree_entry_name(he);
        if (hdir) {
          if (auto s = diffTrees(git_tree_entry_id(he), nullptr, path + "/", depth + 1); !s)
            return s;
        } else {
          out_.push_back({path, Code::kDeleted, Code::kUnchanged});
        }
        ++h;
      } else if (cmp > 0) {
        const std::string path = prefix + git_tree_entry_name(ie);
        if (idir) {
          if (auto s = diffTrees(nullptr, git_tree_entry_id(ie), path + "/", depth + 1); !s)
            return s;
        } else {
          out_.push_back({path, Code::kAdded, Code::kUnchanged});
        }
        ++i;
      } else {
        const std::string path = prefix + git_tree_entry_name(he);
        if (hdir) {
          if (!git_oid_equal(git_tree_entry_id(he), git_tree_entry_id(ie))) {
            if (auto s =
                    diffTrees(git_tree_entry_id(he), git_tree_entry_id(ie), path + "/", depth + 1);
                !s) {
              return s;
            }
          }
        } else if (!git_oid_equal(git_tree_entry_id(he), git_tree_entry_id(ie)) ||
                   git_tree_entry_filemode(he) != git_tree_entry_filemode(ie)) {
          out_.push_back({path, Code::kModified, Code::kUnchanged});
        }
        ++h;
        ++i;
      }
    }
    return {};
  }

  Expected<TreePtr> lookupTree(const git_oid* id) {
    git_tree* tree = nullptr;
    int rc = git_tree_lookup(&tree, repo_, id);
    if (rc < 0) return gitError(rc);
    return TreePtr(tree);
  }

  Expected<TreePtr> lookupTree(const git_tree_entry* te) {
    return lookupTree(git_tree_entry_id(te));
  }

  // Skips the `count` entries below `prefix` that a valid cache-tree entry vouches for, after
  // checking that they are exactly the entries there.
  bool skipRange(const std::string& prefix, size_t count) {
    const auto& entries = index_.entries;
    const size_t end = next_ + count;
    if (end > entries.size()) return false;
    if (count > 0 && !startsWith(entries[end - 1].path, prefix)) return false;
    if (end < entries.size() && startsWith(entries[end].path, prefix)) return false;
    next_ = end;
    return true;
  }

  // Cache-tree children are in the same order as the walk, so the search starts at the last hit.
  static const CacheTree* findChild(const CacheTree* cache, std::string_view name, size_t& hint) {
    if (cache == nullptr) return nullptr;
    const size_t n = cache->children.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t at = (hint + k) % n;
      if (cache->children[at].name == name) {
        hint = at + 1;
        return &cache->children[at];
      }
    }
    return nullptr;
  }

  git_repository* repo_;
  const IndexFile& index_;
  size_t next_ = 0;
  std::vector<PathStatus> out_;
};

}  // namespace

Expected<std::vector<PathStatus>> diffHeadToIndex(git_repository* repo, const git_tree* head,
                                                  const IndexFile& index) {
  HeadDiff diff(repo, index);
  const CacheTree* root = index.tree ? &*index.tree : nullptr;
  if (auto s = diff.walk(head, "", root); !s) return s.error();
  return diff.take();
}

}  // namespace korvane::gitmonitor
