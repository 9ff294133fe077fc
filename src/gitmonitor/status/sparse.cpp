#include "gitmonitor/status/sparse.h"

#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {
namespace {

// Deeper trees than this are damage, not a directory layout.
constexpr size_t kMaxTreeDepth = 4096;

}  // namespace

bool sparseDirectoryPresent(const std::string& workdir, const IndexFile& index) {
  for (const IndexEntry& e : index.entries) {
    if (!e.sparseDir()) continue;
    // The path ends in '/', so only a directory (or a link to one) answers.
    if (auto st = util::Stat(workdir + std::string(e.path)); st && st->isDir()) return true;
  }
  return false;
}

Expected<void> forEachFileInTree(
    git_repository* repo, const git_oid& id, const std::string& prefix,
    const std::function<void(std::string_view path, uint32_t mode, const git_oid& id)>& visit) {
  // Each level keeps its tree and the next entry to take, so the walk is in tree order, which
  // for the paths of one directory is index order.
  struct Level {
    TreePtr tree;
    size_t next = 0;
    std::string prefix;
  };
  std::vector<Level> stack;
  auto push = [&](const git_oid& tree_id, std::string dir) -> Expected<void> {
    if (stack.size() >= kMaxTreeDepth) return Error("trees nested too deep below " + prefix);
    git_tree* tree = nullptr;
    int rc = git_tree_lookup(&tree, repo, &tree_id);
    if (rc < 0) return gitError(rc);
    stack.push_back(Level{TreePtr(tree), 0, std::move(dir)});
    return {};
  };
  if (auto s = push(id, prefix); !s) return s;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == git_tree_entrycount(level.tree.get())) {
      stack.pop_back();
      continue;
    }
    const git_tree_entry* te = git_tree_entry_byindex(level.tree.get(), level.next++);
    std::string path = level.prefix + git_tree_entry_name(te);
    if (git_tree_entry_type(te) == GIT_OBJECT_TREE) {
      if (auto s = push(*git_tree_entry_id(te), path + "/"); !s) return s;
      continue;
    }
    visit(path, static_cast<uint32_t>(git_tree_entry_filemode(te)), *git_tree_entry_id(te));
  }
  return {};
}

Expected<void> expandSparseDirectories(git_repository* repo, IndexFile& index) {
  std::vector<IndexEntry> expanded;
  expanded.reserve(index.entries.size());
  for (IndexEntry& e : index.entries) {
    if (!e.sparseDir()) {
      expanded.push_back(std::move(e));
      continue;
    }
    Expected<void> s =
        forEachFileInTree(repo, e.id, std::string(e.path),
                          [&](std::string_view path, uint32_t mode, const git_oid& id) {
                            IndexEntry file;
                            file.mode = mode;
                            file.id = id;
                            file.flags = GIT_INDEX_ENTRY_EXTENDED;
                            file.flags_extended = GIT_INDEX_ENTRY_SKIP_WORKTREE;
                            file.path = index.paths.Add(path);
                            expanded.push_back(file);
                          });
    if (!s) return s;
  }
  index.entries = std::move(expanded);
  index.sparse = false;
  // The cache-tree counted the sparse directories as one entry each.
  index.tree.reset();
  return {};
}

}  // namespace korvane::gitmonitor
