/*
 * Lists what is on disk but neither in the index nor ignored. The Walker first turns the index
 * into two lookups, tracked paths with their modes and the directories leading to them. It then
 * recurses from the top of the working tree, and visit() decides for each entry whether to skip
 * it, list it or go down into it. Results gather in one list, in the order readdir gives them, and
 * are moved out after the walk. The first failed ignore lookup ends the whole search with its
 * error.
 */
#include "gitmonitor/untracked.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "gitmonitor/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that git would leave alone as another repository: its .git is a file naming a
// git directory, or a directory with HEAD, objects and refs.
bool holdsRepository(const std::string& dir) {
  const std::string dot_git = dir + "/.git";
  struct stat st;
  if (lstat(dot_git.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    auto text = util::ReadWholeFile(dot_git);
    return text && text->rfind("gitdir: ", 0) == 0;
  }
  return S_ISDIR(st.st_mode) && isFile(dot_git + "/HEAD") && isDir(dot_git + "/objects") &&
         isDir(dot_git + "/refs");
}

// The lookups hold views of the index's paths and workdir_ is a reference, so both the index and
// that string must outlive the walker.
class Walker {
 public:
  Walker(git_repository* repo, const std::string& workdir, const IndexFile& index)
      : repo_(repo), workdir_(workdir) {
    files_.reserve(index.entries.size());
    for (const IndexEntry& e : index.entries) {
      std::string_view path = e.path;
      files_.emplace(path, e.mode);
      // Every leading directory of a tracked path is a tracked directory.
      for (size_t slash = path.rfind('/'); slash != std::string_view::npos;
           slash = path.rfind('/', slash - 1)) {
        // For a/b/c.txt this adds a/b, then a. A directory already present had its parents added
        // before, so the climb can stop; at slash 0 it must, as slash - 1 would wrap round and
        // search the whole path again.
        if (!dirs_.insert(path.substr(0, slash)).second || slash == 0) break;
      }
    }
  }

  Status walk(const std::string& rel) {
    const std::string dir = workdir_ + rel;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      // Like git, a directory that cannot be read contributes nothing.
      return std::nullopt;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == ".git") continue;
      entries.emplace_back(std::string(name), e->d_type);
    }
    // Closed before any recursion, so a deep tree does not hold one open directory per level.
    closedir(d);
    for (auto& [name, type] : entries) {
      std::string path = rel + name;
      // Some file systems leave d_type unset. lstat then tells a link from a directory, so a link
      // to a directory is not followed.
      if (type == DT_UNKNOWN) type = typeOf(workdir_ + path);
      if (Status s = visit(path, type)) return s;
    }
    return std::nullopt;
  }

  std::vector<std::string> take() { return std::move(out_); }

 private:
  static unsigned char typeOf(const std::string& full) {
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
  }

  Status visit(const std::string& path, unsigned char type) {
    auto tracked = files_.find(path);
    if (type == DT_DIR) {
      if (tracked != files_.end() && tracked->second == kGitlink) return std::nullopt;
      // A directory with tracked files is entered without asking the ignore rules; the untracked
      // files in it are still tested one by one.
      if (tracked == files_.end() && dirs_.count(path)) return walk(path + "/");
      auto ignored = isIgnored(path);
      if (!ignored) return ignored.error();
      if (*ignored) return std::nullopt;
      if (holdsRepository(workdir_ + path)) {
        out_.push_back(path + "/");
        return std::nullopt;
      }
      return walk(path + "/");
    }
    // Sockets, pipes and devices are left out, as are entries whose lstat failed.
    if (type != DT_REG && type != DT_LNK) return std::nullopt;
    if (tracked != files_.end()) return std::nullopt;
    auto ignored = isIgnored(path);
    if (!ignored) return ignored.error();
    if (!*ignored) out_.push_back(path);
    return std::nullopt;
  }

  Expected<bool> isIgnored(const std::string& path) {
    int ignored = 0;
    int rc = git_ignore_path_is_ignored(&ignored, repo_, path.c_str());
    if (rc < 0) return gitError(rc);
    return ignored != 0;
  }

  git_repository* repo_;
  const std::string& workdir_;
  std::unordered_map<std::string_view, uint32_t> files_;
  std::unordered_set<std::string_view> dirs_;
  std::vector<std::string> out_;
};

}  // namespace

Expected<std::vector<std::string>> findUntracked(git_repository* repo, const std::string& workdir,
                                                 const IndexFile& index) {
  Walker walker(repo, workdir, index);
  if (Status s = walker.walk("")) return *s;
  return walker.take();
}

}  // namespace korvane::gitmonitor
