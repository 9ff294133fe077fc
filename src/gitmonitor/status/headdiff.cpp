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
      const bool has_index =
          next_ < index_.entries.size() && startsWith(index_.entries[next_].path, prefix);
      const bool has_tree = t < count;
      if (!has_index && !has_tree) return {};

      const git_tree_entry* te = has_tree ? git_tree_entry_byindex(tree, t) : nullptr;
      std::string_view tname = te ? git_tree_entry_name(te) : "";
      const bool tdir = te && git_tree_entry_type(te) == GIT_OBJECT_TREE;
      std::string_view irel, icomp;
      bool idir = false;
      if (has_index) {
        irel = std::string_view(index_.entries[next_].path).substr(prefix.size());
        size_t slash = irel.find('/');
        idir = slash != std::string_view::npos;
        icomp = idir ? irel.substr(0, slash) : irel;
      }
      const int cmp = !has_index ? -1 : !has_tree ? 1 : compareKeys(tname, tdir, icomp, idir);

      if (has_index && index_.entries[next_].stage() != 0 && !idir) {
        // A conflicted path: its HEAD version, if any, goes with it.
        if (cmp == 0 && !tdir) ++t;
        if (cmp >= 0) {
          skipPath();
          continue;
        }
      }
      const bool sparse_dir =
          has_index && idir && index_.entries[next_].sparseDir() && irel.size() == icomp.size() + 1;
      if (sparse_dir && cmp >= 0) {
        const IndexEntry& e = index_.entries[next_];
        const std::string dir = prefix + std::string(icomp) + "/";
        if (cmp == 0 && tdir) {
          if (!git_oid_equal(&e.id, git_tree_entry_id(te))) {
            if (auto s = diffTrees(git_tree_entry_id(te), &e.id, dir); !s) return s;
          }
          ++t;
        } else if (auto s = diffTrees(nullptr, &e.id, dir); !s) {
          return s;
        }
        ++next_;
        continue;
      }
      if (cmp < 0) {  // only in HEAD
        if (tdir) {
          auto sub = lookupTree(te);
          if (!sub) return sub.error();
          if (auto s = walk(sub->get(), prefix + std::string(tname) + "/", nullptr); !s) return s;
        } else {
          out_.push_back({prefix + std::string(tname), Code::kDeleted, Code::kUnchanged});
        }
        ++t;
      } else if (cmp > 0) {  // only in the index
        if (idir) {
          const CacheTree* child = findChild(cache, icomp, child_hint);
          if (auto s = walk(nullptr, prefix + std::string(icomp) + "/", child); !s) return s;
        } else {
          out_.push_back({std::string(index_.entries[next_].path), Code::kAdded, Code::kUnchanged});
          ++next_;
        }
      } else if (tdir) {
        auto sub = lookupTree(te);
        if (!sub) return sub.error();
        const CacheTree* child = findChild(cache, tname, child_hint);
        if (auto s = walk(sub->get(), prefix + std::string(tname) + "/", child); !s) return s;
        ++t;
      } else {
        const IndexEntry& e = index_.entries[next_];
        if (!git_oid_equal(&e.id, git_tree_entry_id(te)) ||
            e.mode != static_cast<uint32_t>(git_tree_entry_filemode(te))) {
          out_.push_back({std::string(e.path), Code::kModified, Code::kUnchanged});
        }
        ++t;
        ++next_;
      }
    }
  }

  std::vector<PathStatus> take() { return std::move(out_); }

 private:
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
