#include "gitmonitor/status/untracked.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/status/ignorerules.h"
#include "gitmonitor/status/patternfiles.h"
#include "util/fsys.h"
#include "util/osfile.h"
#include "util/slottable.h"

namespace korvane::gitmonitor {
namespace {

bool isFile(const std::string& path) {
  auto st = util::Stat(path);
  return st && st->isRegular();
}

bool isDir(const std::string& path) {
  auto st = util::Stat(path);
  return st && st->isDir();
}

// A .git file holds one line naming a git directory.
constexpr uint64_t kMaxGitFileSize = 64 * 1024;

// A directory that git would leave alone as another repository: its .git is a file naming a
// git directory, or a directory with HEAD, objects and refs.
bool holdsRepository(const std::string& dir) {
  const std::string dot_git = dir + "/.git";
  auto st = util::LinkStat(dot_git);
  if (!st) return false;
  if (st->isRegular()) {
    auto text = util::ReadWholeFile(dot_git, nullptr, kMaxGitFileSize);
    return text && text->rfind("gitdir: ", 0) == 0;
  }
  return st->isDir() && isFile(dot_git + "/HEAD") && isDir(dot_git + "/objects") &&
         isDir(dot_git + "/refs");
}

// A hash of a path taken eight bytes at a time: every tracked path is hashed once to build the
// table below and every file the walk meets once to look it up, and std::hash, a byte at a
// time, was a tenth of the work of a large clean tree.
// With `fold_case`, the bits that tell ASCII upper from lower case are cleared first, so paths
// that differ only in case hash alike (other bytes that lose the bit only share a bucket).
uint64_t pathHash(std::string_view path, bool fold_case) {
  constexpr uint64_t kMul = util::kGoldenRatio64;
  const uint64_t mask = fold_case ? ~0x2020202020202020ULL : ~uint64_t{0};
  uint64_t h = path.size() * kMul;
  const char* p = path.data();
  size_t n = path.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ (word & mask)) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  for (size_t i = 0; i < n; ++i) tail |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  h = (h ^ (tail & mask)) * kMul;
  return h ^ (h >> 32);
}

// The lower-case form of a path, for the set of tracked directories under core.ignoreCase.
std::string lowerCase(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The index's paths and modes by path, in one array of slots rather than a node per entry:
// built once per inspection over tens of thousands of entries.
class TrackedFiles {
 public:
  TrackedFiles(const IndexFile& index, bool fold_case)
      : entries_(index.entries), table_(Traits{&index.entries, fold_case}, index.entries.size()) {
    // The first stage of a conflicted path stands for it.
    for (size_t i = 0; i < entries_.size(); ++i) table_.Insert(static_cast<uint32_t>(i + 1));
  }
  /// The mode of the tracked path, or nullptr.
  const uint32_t* Mode(std::string_view path) const {
    const uint32_t found = table_.Find(path);
    return found == 0 ? nullptr : &entries_[found - 1].mode;
  }

 private:
  struct Traits {
    const std::vector<IndexEntry>* entries;
    bool fold_case;
    uint64_t Hash(std::string_view path) const { return pathHash(path, fold_case); }
    bool Equal(std::string_view a, std::string_view b) const { return samePath(a, b, fold_case); }
    std::string_view KeyOf(uint32_t value) const { return (*entries)[value - 1].path; }
  };
  const std::vector<IndexEntry>& entries_;
  util::SlotTable<std::string_view, Traits> table_;  // entry index + 1
};

class Walker {
 public:
  Walker(IgnoreRules rules, const std::string& workdir, const IndexFile& index, bool fold_case)
      : rules_(std::move(rules)),
        workdir_(workdir),
        files_(index, fold_case),
        fold_case_(fold_case) {
    std::string_view last_dir;
    for (const IndexEntry& e : index.entries) {
      std::string_view path = e.path;
      // Every leading directory of a tracked path is a tracked directory. The index is sorted,
      // so neighbours mostly share their directory and it is known already.
      const size_t last_slash = path.rfind('/');
      if (last_slash == std::string_view::npos || path.substr(0, last_slash) == last_dir) continue;
      last_dir = path.substr(0, last_slash);
      for (size_t slash = last_slash; slash != std::string_view::npos;
           slash = path.rfind('/', slash - 1)) {
        if (!dirs_.insert(path.substr(0, slash)).second || slash == 0) break;
      }
    }
    if (fold_case_) {
      for (std::string_view dir : dirs_) folded_dirs_.insert(lowerCase(dir));
    }
  }

  // Walks the directory `rel` ("" or ending in '/'); inside an ignored directory that is
  // entered because it holds tracked files, every untracked path is ignored too.
  Expected<void> walk(const std::string& rel, bool inside_ignored = false) {
    const std::string dir = workdir_ + rel;
    util::DirStream d(dir);
    if (!d.valid()) {
      // Like git, a directory that cannot be read contributes nothing.
      return {};
    }
    // The directory's own rules hold for everything below it and are dropped on the way up,
    // so a question never looks at the parents' files again. They are read on the first
    // question asked in the directory or below it: like git, a directory that holds only
    // tracked files never has its .gitignore opened.
    if (!inside_ignored) levels_.push_back({rel});
    Expected<void> result = walkEntries(std::move(d), rel, inside_ignored);
    if (!inside_ignored) {
      if (levels_.back().pushed) rules_.pop();
      levels_.pop_back();
      levels_read_ = std::min(levels_read_, levels_.size());
    }
    return result;
  }

  std::vector<std::string> take() { return std::move(out_); }

 private:
  // Whether `path` is ignored, after reading the .gitignore files of the directories walked
  // into that were not read yet, outermost first. Like git, a .gitignore that is a link is not
  // followed.
  bool ignored(const std::string& path, bool is_dir) {
    for (; levels_read_ < levels_.size(); ++levels_read_) {
      Level& level = levels_[levels_read_];
      level.pushed =
          rules_.push(level.rel, readPatternFile(workdir_ + level.rel + ".gitignore", false));
    }
    return rules_.ignored(path, is_dir);
  }

  bool trackedDir(const std::string& path) const {
    return fold_case_ ? folded_dirs_.count(lowerCase(path)) != 0 : dirs_.count(path) != 0;
  }

  // Takes the directory stream and closes it before descending, so a deep tree holds one
  // descriptor at a time.
  Expected<void> walkEntries(util::DirStream d, const std::string& rel, bool inside_ignored) {
    std::vector<std::pair<std::string, util::FileType>> entries;
    while (const util::DirEntry* e = d.Next()) {
      if (e->name == "." || e->name == ".." || e->name == ".git") continue;
      // A type the listing does not tell is asked of the file itself.
      entries.emplace_back(e->name, e->type_known ? e->type : typeOf(workdir_ + rel + e->name));
    }
    d = util::DirStream();
    // One buffer for the paths of the directory's entries: most are tracked files, looked up
    // and dropped, and a string apiece was most of the walk's allocations.
    std::string path;
    path.reserve(rel.size() + 64);
    for (auto& [name, type] : entries) {
      path.assign(rel).append(name);
      if (auto s = visit(path, type, inside_ignored); !s) return s;
    }
    return {};
  }

  static util::FileType typeOf(const std::string& full) {
    auto st = util::LinkStat(full);
    return st ? st->type : util::FileType::kOther;
  }

  Expected<void> visit(const std::string& path, util::FileType type, bool inside_ignored) {
    const uint32_t* tracked = files_.Mode(path);
    if (type == util::FileType::kDirectory) {
      if (tracked && *tracked == kGitlink) return {};
      if (!tracked && trackedDir(path)) {
        return walk(path + "/", inside_ignored || ignored(path, true));
      }
      if (inside_ignored || ignored(path, true)) return {};
      if (holdsRepository(workdir_ + path)) {
        out_.push_back(path + "/");
        return {};
      }
      return walk(path + "/");
    }
    if (type != util::FileType::kRegular && type != util::FileType::kSymlink) return {};
    if (tracked) return {};
    if (!inside_ignored && !ignored(path, false)) out_.push_back(path);
    return {};
  }

  // A directory being walked outside any ignored one.
  struct Level {
    std::string rel;
    bool pushed = false;  // its .gitignore held rules, now on top of `rules_`
  };

  IgnoreRules rules_;
  std::vector<Level> levels_;
  size_t levels_read_ = 0;  // levels_[0, levels_read_) have been read
  const std::string& workdir_;
  TrackedFiles files_;
  bool fold_case_;
  std::unordered_set<std::string_view> dirs_;
  std::unordered_set<std::string> folded_dirs_;
  std::vector<std::string> out_;
};

}  // namespace

Expected<std::vector<std::string>> findUntracked(git_repository* repo, const ConfigTable* config,
                                                 const std::string& workdir, const IndexFile& index,
                                                 bool fold_case) {
  auto rules = IgnoreRules::ForRepository(repo, config, fold_case);
  if (!rules) return rules.error();
  Walker walker(std::move(*rules), workdir, index, fold_case);
  if (auto s = walker.walk(""); !s) return s.error();
  return walker.take();
}

}  // namespace korvane::gitmonitor
