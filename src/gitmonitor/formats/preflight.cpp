#include "gitmonitor/formats/preflight.h"

#include <vector>

#include "util/fsys.h"
#include "util/osfile.h"
#include "util/paths.h"

namespace korvane::gitmonitor {
namespace {

// How deep the reference directories may nest before the rest is left to libgit2.
constexpr int kMaxRefDepth = 64;
// A .git file holds one line naming a directory.
constexpr uint64_t kMaxPointerFileSize = 64 * 1024;

Error notRegular(const std::string& path) { return Error(path + ": not a regular file"); }

// Anything but a regular file (after following symbolic links) is refused; a missing file is
// the library's business.
Expected<void> checkFile(const std::string& path) {
  auto st = util::Stat(path);
  if (!st) return {};
  if (!st->isRegular()) return notRegular(path);
  return {};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// `target` as written in a pointer file of `base` (ending in '/'), made absolute and ending in
// '/'.
std::string resolveDir(const std::string& base, std::string target) {
  if (target.empty() || !util::IsAbsPath(target)) target = base + target;
  if (target.back() != '/') target += '/';
  return target;
}

// Every entry below `dir` that is not a directory must be a regular file.
Expected<void> checkRefTree(const std::string& dir, int depth) {
  if (depth > kMaxRefDepth) return {};
  std::vector<util::DirEntry> entries;
  {
    util::DirStream d(dir);
    if (!d.valid()) return {};
    while (const util::DirEntry* e = d.Next()) {
      if (e->name != "." && e->name != "..") entries.push_back(*e);
    }
  }
  for (const util::DirEntry& e : entries) {
    const std::string path = dir + "/" + e.name;
    util::FileType type = e.type;
    if (!e.type_known || type == util::FileType::kSymlink) {
      auto st = util::Stat(path);
      if (!st) continue;
      type = st->type;
    }
    if (type == util::FileType::kRegular) continue;
    if (type != util::FileType::kDirectory) return notRegular(path);
    if (auto s = checkRefTree(path, depth + 1); !s) return s;
  }
  return {};
}

}  // namespace

std::string gitDirectoryOf(const std::string& path) {
  std::string root = path;
  if (root.empty() || root.back() != '/') root += '/';
  const std::string dot_git = root + ".git";
  auto st = util::Stat(dot_git);
  if (!st) return root;
  if (st->isDir()) return dot_git + "/";
  if (!st->isRegular()) return root;
  auto text = util::ReadWholeFile(dot_git, nullptr, kMaxPointerFileSize);
  if (!text) return root;
  const std::string line = trimmed(*text);
  if (line.rfind("gitdir: ", 0) != 0) return root;
  return resolveDir(root, line.substr(8));
}

Expected<void> checkRepositoryFiles(const std::string& path) {
  std::string root = path;
  if (root.empty() || root.back() != '/') root += '/';
  // The git directory: .git itself, the directory a .git file names, or the path of a bare
  // repository. A .git that is neither a directory nor a file is refused here.
  const std::string dot_git = root + ".git";
  if (auto st = util::Stat(dot_git); st && !st->isDir() && !st->isRegular()) {
    return notRegular(dot_git);
  }
  const std::string git_dir = gitDirectoryOf(path);

  std::string common_dir = git_dir;
  const std::string commondir_file = git_dir + "commondir";
  if (auto s = checkFile(commondir_file); !s) return s;
  if (auto text = util::ReadWholeFile(commondir_file)) {
    const std::string line = trimmed(*text);
    if (!line.empty()) common_dir = resolveDir(git_dir, line);
  }

  const std::string files[] = {
      git_dir + "HEAD",
      common_dir + "config",
      git_dir + "config.worktree",
      common_dir + "packed-refs",
      git_dir + "index",
      common_dir + "info/exclude",
      common_dir + "info/attributes",
      root + ".gitattributes",
      common_dir + "objects/info/alternates",
      common_dir + "logs/refs/stash",
  };
  for (const std::string& file : files) {
    if (auto s = checkFile(file); !s) return s;
  }
  // The branch HEAD names, and every loose reference, are read by the library.
  if (auto head = util::ReadWholeFile(git_dir + "HEAD")) {
    const std::string line = trimmed(*head);
    if (line.rfind("ref: ", 0) == 0) {
      const std::string name = line.substr(5);
      if (auto s = checkFile(git_dir + name); !s) return s;
      if (auto s = checkFile(common_dir + name); !s) return s;
    }
  }
  if (auto s = checkRefTree(common_dir + "refs", 0); !s) return s;
  if (git_dir != common_dir) return checkRefTree(git_dir + "refs", 0);
  return {};
}

}  // namespace korvane::gitmonitor
