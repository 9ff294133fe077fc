#include "gitmonitor/status/untracked.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/status/ignorerules.h"
#include "gitmonitor/status/patternfiles.h"
#include "util/fsys.h"
#include "util/osfile.h"
#include "util/slottable.h"
#include "util/sysname.h"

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

// Whether `id`, as git's untracked cache records a pattern file, names `file` as it is now. git
// hashes the file's bytes with a line break added, or takes the index's id of a tracked file
// (the bytes alone); the patterns are the same either way. A file that is not there has none.
bool sameIgnoreFile(const git_oid* id, const PatternFile& file) {
  if (!file.present || id == nullptr) return !file.present && id == nullptr;
  git_oid now;
  if (gitOk(git_odb_hash(&now, file.text.data(), file.text.size(), GIT_OBJECT_BLOB)) &&
      git_oid_equal(&now, id)) {
    return true;
  }
  const std::string with_break = file.text + "\n";
  return gitOk(git_odb_hash(&now, with_break.data(), with_break.size(), GIT_OBJECT_BLOB)) &&
         git_oid_equal(&now, id);
}

const git_oid* idOrNull(const git_oid& id) { return git_oid_is_zero(&id) ? nullptr : &id; }

// Nanoseconds count only where they were recorded: a file system without them, and git on
// systems that have none, store zero.
bool sameTime(uint32_t seconds, uint32_t nanos, const util::FileTime& now, bool with_nanos) {
  return seconds == static_cast<uint32_t>(now.seconds) &&
         (!with_nanos || nanos == 0 || nanos == now.nanos);
}

// Whether a directory is as the cache saw it, by the stat data git compares under
// core.trustCtime and core.checkStat. Its modification time must be older than the index: a
// directory changed in the second the index was written may have changed after git looked.
bool sameDirectory(const CachedStat& cached, const util::FileStat& st, const StatusConfig& s,
                   const IndexTime& index_mtime) {
  if (!st.isDir()) return false;
  if (index_mtime.seconds == 0 || cached.mtime_seconds >= index_mtime.seconds) return false;
  if (!sameTime(cached.mtime_seconds, cached.mtime_nanos, st.mtime, s.check_stat_all)) {
    return false;
  }
  if (s.trust_ctime && s.check_stat_all &&
      !sameTime(cached.ctime_seconds, cached.ctime_nanos, st.ctime, true)) {
    return false;
  }
  if (s.check_stat_all && (cached.ino != static_cast<uint32_t>(st.ino) || cached.uid != st.uid ||
                           cached.gid != st.gid)) {
    return false;
  }
  return cached.size == static_cast<uint32_t>(st.size);
}

// A name the cache gives for a directory entry: one path component, never "." or ".." or .git,
// so that what the cache says can only name something inside the directory. An untracked
// repository of its own ends in '/'.
bool plainName(std::string_view name, bool may_end_in_slash) {
  if (may_end_in_slash && name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  return !name.empty() && name != "." && name != ".." && name != ".git" &&
         name.find('/') == std::string_view::npos;
}

// The untracked cache of `index` when it can answer for directories of this search: made by a
// search that listed every untracked file (status.showUntrackedFiles=all), in this working tree
// on this system, with .gitignore files, and with info/exclude and the user's excludes file as
// they are now. core.untrackedCache=false makes git drop the cache, and korvane leave it.
const UntrackedCache* usableCache(const IndexFile& index, const ConfigTable* config,
                                  const std::string& workdir, const PatternFile& info_exclude,
                                  const PatternFile& excludes_file) {
  if (!index.untracked) return nullptr;
  const UntrackedCache& cache = *index.untracked;
  if (config != nullptr && !config->Bool("core.untrackedcache", true)) return nullptr;
  if (cache.dirFlags() != 0 || cache.excludePerDir() != ".gitignore" || cache.root() == nullptr) {
    return nullptr;
  }
  std::string top = workdir;
  if (top.size() > 1 && top.back() == '/') top.pop_back();
  if (cache.ident() != "Location " + top + ", system " + util::SystemName()) return nullptr;
  if (!sameIgnoreFile(idOrNull(cache.infoExcludeId()), info_exclude) ||
      !sameIgnoreFile(idOrNull(cache.excludesFileId()), excludes_file)) {
    return nullptr;
  }
  return &cache;
}

class Walker {
 public:
  Walker(IgnoreRules rules, const util::BaseDir& top, const IndexFile& index,
         const StatusConfig& settings, const UntrackedCache* cache, UntrackedStats& stats)
      : rules_(std::move(rules)),
        top_(top),
        workdir_(top.path()),
        index_(index),
        settings_(settings),
        fold_case_(settings.ignore_case),
        cache_(cache),
        stats_(stats) {}

  // The index entries below a directory: a run of the sorted entries.
  struct Range {
    size_t lo = 0;
    size_t hi = 0;
  };

  Range all() const { return Range{0, index_.entries.size()}; }

  // Walks the directory `rel` ("" or ending in '/'), whose index entries are `range`.
  // `cached` is its directory in git's untracked cache, when the cache still vouches for
  // everything above it.
  Expected<void> walk(const std::string& rel, const UntrackedDir* cached, Range range) {
    // The directory's own rules hold for everything below it and are dropped on the way up,
    // so a question never looks at the parents' files again. They are read on the first
    // question asked in the directory or below it: like git, a directory that holds only
    // tracked files never has its .gitignore opened.
    Level level;
    level.rel = rel;
    level.range = range;
    if (cached != nullptr && cached->valid && !cached->check_only && validNames(*cached)) {
      const std::string dir = rel.empty() ? rel : rel.substr(0, rel.size() - 1);
      auto st = top_.LinkStat(dir);
      if (st && sameDirectory(cached->stat, *st, settings_, index_.mtime)) {
        // A .gitignore that had no id was not there: creating one changes the directory.
        level.known = true;
        if (cached->has_exclude_id) level.file = loadPatternFile(ignoreFileOf(rel), false);
        if (sameIgnoreFile(cached->has_exclude_id ? &cached->exclude_id : nullptr, level.file)) {
          return replay(std::move(level), *cached);
        }
        // Its .gitignore changed: nothing the cache says below it holds any more.
        cached = nullptr;
      }
    }
    return list(std::move(level), cached);
  }

  std::vector<std::string> take() { return std::move(out_); }

 private:
  // A directory being walked, with its .gitignore as far as it is known.
  struct Level {
    std::string rel;
    bool known = false;  // `file` holds its .gitignore (or that there is none)
    PatternFile file;
    bool pushed = false;  // its rules are on top of `rules_`
    Range range;          // the index entries below it
  };

  std::string ignoreFileOf(const std::string& rel) const { return workdir_ + rel + ".gitignore"; }

  bool validNames(const UntrackedDir& dir) const {
    for (std::string_view name : cache_->files(dir)) {
      if (!plainName(name, true)) return false;
    }
    for (uint32_t child : cache_->children(dir)) {
      if (!plainName(cache_->at(child).name, false)) return false;
    }
    return true;
  }

  // The cache's answer for a directory it vouches for: its untracked names, then the
  // subdirectories git walked into, each checked in turn.
  Expected<void> replay(Level level, const UntrackedDir& cached) {
    ++stats_.cached;
    walkedInto(level.rel);
    for (std::string_view name : cache_->files(cached))
      out_.push_back(level.rel + std::string(name));
    levels_.push_back(std::move(level));
    Expected<void> result;
    for (uint32_t child : cache_->children(cached)) {
      const UntrackedDir& sub = cache_->at(child);
      const std::string rel = levels_.back().rel + std::string(sub.name) + "/";
      result = walk(rel, &sub, below(rel, levels_.back().range));
      if (!result) break;
    }
    leave();
    return result;
  }

  // Reads the directory from the disk. Its subdirectories may still be answered by the cache.
  Expected<void> list(Level level, const UntrackedDir* cached) {
    // What is left to visit once the listing is read: the subdirectories and the files the
    // index does not track. A tracked file, most of a listing, is passed over as it is listed.
    std::vector<std::pair<std::string, util::FileType>> entries;
    bool has_ignore_file = false;
    {
      // Closed before descending, so that a deep tree holds one descriptor at a time.
      util::DirStream d(top_, level.rel);
      // Like git, a directory that cannot be read contributes nothing.
      if (!d.valid()) return {};
      ++stats_.listed;
      walkedInto(level.rel);
      std::string path;
      while (const util::DirEntry* e = d.Next()) {
        if (e->name == "." || e->name == ".." || e->name == ".git") continue;
        has_ignore_file = has_ignore_file || samePath(e->name, ".gitignore", fold_case_);
        // A type the listing does not tell is asked of the file itself.
        const util::FileType type = e->type_known ? e->type : typeOf(level.rel + e->name);
        if (type != util::FileType::kDirectory) {
          // Neither a file nor a link (a named pipe, a socket): nothing git lists.
          if (type != util::FileType::kRegular && type != util::FileType::kSymlink) continue;
          path.assign(level.rel).append(e->name);
          if (trackedMode(path, level.range) != nullptr) continue;
        }
        entries.emplace_back(e->name, type);
      }
    }
    // The listing tells whether there is a .gitignore to read at all.
    if (!level.known && !has_ignore_file) level.known = true;
    if (cached != nullptr) {
      // git checks the directory's .gitignore against the cache whether or not the directory
      // itself changed: a changed one leaves nothing below it to trust.
      if (!level.known) {
        level.file = loadPatternFile(ignoreFileOf(level.rel), false);
        level.known = true;
      }
      if (!sameIgnoreFile(cached->has_exclude_id ? &cached->exclude_id : nullptr, level.file)) {
        cached = nullptr;
      }
    }
    levels_.push_back(std::move(level));
    Expected<void> result;
    // One buffer for the paths of the directory's entries: most are tracked files, looked up
    // and dropped, and a string apiece was most of the walk's allocations.
    std::string path;
    path.reserve(levels_.back().rel.size() + 64);
    for (auto& [name, type] : entries) {
      path.assign(levels_.back().rel).append(name);
      const UntrackedDir* sub = nullptr;
      if (cached != nullptr && type == util::FileType::kDirectory)
        sub = cache_->child(*cached, name);
      result = visit(path, type, sub, levels_.back().range);
      if (!result) break;
    }
    leave();
    return result;
  }

  void walkedInto(const std::string& rel) {
    stats_.dirs.push_back(rel.empty() ? rel : rel.substr(0, rel.size() - 1));
  }

  void leave() {
    if (levels_.back().pushed) rules_.pop();
    levels_.pop_back();
    levels_read_ = std::min(levels_read_, levels_.size());
  }

  // Whether `path` is ignored, after reading the .gitignore files of the directories walked
  // into that were not read yet, outermost first. Like git, a .gitignore that is a link is not
  // followed.
  bool ignored(const std::string& path, bool is_dir) {
    for (; levels_read_ < levels_.size(); ++levels_read_) {
      Level& level = levels_[levels_read_];
      if (!level.known) {
        level.file = loadPatternFile(ignoreFileOf(level.rel), false);
        level.known = true;
      }
      level.pushed = !level.file.text.empty() && rules_.push(level.rel, level.file.text);
    }
    return rules_.ignored(path, is_dir);
  }

  // Under core.ignoreCase, the index's paths, and its directories, in tables of folded paths,
  // made once a directory is listed: a search the cache answers whole never needs them.
  const TrackedFiles& tracked() {
    if (!files_) files_.emplace(index_, fold_case_);
    return *files_;
  }

  bool trackedDirFolded(const std::string& path) {
    if (!dirs_built_) buildDirs();
    return folded_dirs_.count(lowerCase(path)) != 0;
  }

  void buildDirs() {
    dirs_built_ = true;
    std::unordered_set<std::string_view> dirs;
    std::string_view last_dir;
    for (const IndexEntry& e : index_.entries) {
      std::string_view path = e.path;
      // Every leading directory of a tracked path is a tracked directory. The index is sorted,
      // so neighbours mostly share their directory and it is known already.
      const size_t last_slash = path.rfind('/');
      if (last_slash == std::string_view::npos || path.substr(0, last_slash) == last_dir) continue;
      last_dir = path.substr(0, last_slash);
      for (size_t slash = last_slash; slash != std::string_view::npos;
           slash = path.rfind('/', slash - 1)) {
        if (!dirs.insert(path.substr(0, slash)).second || slash == 0) break;
      }
    }
    for (std::string_view dir : dirs) folded_dirs_.insert(lowerCase(dir));
  }

  util::FileType typeOf(const std::string& rel) const {
    auto st = top_.LinkStat(rel);
    return st ? st->type : util::FileType::kOther;
  }

  // The mode of the tracked path `path`, which lies below a directory whose entries are
  // `range`; null when it is not tracked. The index is sorted by path, so the path is searched
  // in the directory's run of entries, close together in memory; under core.ignoreCase, where
  // that order does not hold for the folded paths, in the table of every path.
  const uint32_t* trackedMode(std::string_view path, Range range) {
    if (fold_case_) return tracked().Mode(path);
    const auto first = index_.entries.begin() + static_cast<std::ptrdiff_t>(range.lo);
    const auto last = index_.entries.begin() + static_cast<std::ptrdiff_t>(range.hi);
    const auto at = std::lower_bound(
        first, last, path, [](const IndexEntry& e, std::string_view p) { return e.path < p; });
    return at != last && at->path == path ? &at->mode : nullptr;
  }

  // The entries below the directory `rel` (ending in '/'), among `parent`.
  Range below(const std::string& rel, Range parent) const {
    const auto first = index_.entries.begin() + static_cast<std::ptrdiff_t>(parent.lo);
    const auto last = index_.entries.begin() + static_cast<std::ptrdiff_t>(parent.hi);
    const auto before = [](const IndexEntry& e, std::string_view p) { return e.path < p; };
    const std::string_view prefix = rel;
    const auto lo = std::lower_bound(first, last, prefix, before);
    // Every path below `rel` sorts before `rel` with its '/' raised to the next byte, '0'.
    std::string end = rel;
    end.back() = static_cast<char>('/' + 1);
    const auto hi = std::lower_bound(lo, last, std::string_view(end), before);
    return Range{static_cast<size_t>(lo - index_.entries.begin()),
                 static_cast<size_t>(hi - index_.entries.begin())};
  }

  Expected<void> visit(const std::string& path, util::FileType type, const UntrackedDir* cached,
                       Range range) {
    const uint32_t* tracked_mode = trackedMode(path, range);
    if (type == util::FileType::kDirectory) {
      if (tracked_mode && *tracked_mode == kGitlink) return {};
      // An ignored directory is not entered, even when it holds tracked files: git lists
      // nothing below it.
      if (ignored(path, true)) return {};
      const std::string rel = path + "/";
      const Range inside = below(rel, range);
      const bool holds_tracked = fold_case_ ? trackedDirFolded(path) : inside.lo < inside.hi;
      if (!tracked_mode && holds_tracked) return walk(rel, cached, inside);
      if (holdsRepository(workdir_ + path)) {
        out_.push_back(rel);
        return {};
      }
      return walk(rel, cached, inside);
    }
    if (type != util::FileType::kRegular && type != util::FileType::kSymlink) return {};
    if (tracked_mode) return {};
    if (!ignored(path, false)) out_.push_back(path);
    return {};
  }

  IgnoreRules rules_;
  std::vector<Level> levels_;
  size_t levels_read_ = 0;  // levels_[0, levels_read_) have been read
  const util::BaseDir& top_;
  const std::string& workdir_;
  const IndexFile& index_;
  const StatusConfig& settings_;
  bool fold_case_;
  const UntrackedCache* cache_;
  UntrackedStats& stats_;
  std::optional<TrackedFiles> files_;
  bool dirs_built_ = false;
  std::unordered_set<std::string> folded_dirs_;
  std::vector<std::string> out_;
};

}  // namespace

Expected<std::vector<std::string>> findUntracked(const std::string& common_dir,
                                                 const ConfigTable* config,
                                                 const util::BaseDir& top, const IndexFile& index,
                                                 const StatusConfig& settings,
                                                 UntrackedStats* stats, uint64_t run,
                                                 const PatternFile* given_exclude) {
  // The rules below every directory: info/exclude, then the user's excludes file
  // (core.excludesFile, else git/ignore in the configuration directory).
  PatternFile loaded;
  if (given_exclude == nullptr) loaded = loadPatternFile(common_dir + "info/exclude");
  const PatternFile& info_exclude = given_exclude != nullptr ? *given_exclude : loaded;
  const PatternFile excludes_file =
      loadUserPatternFile(config, "core.excludesfile", GIT_CONFIG_LEVEL_XDG, "ignore", run);
  UntrackedStats own;
  UntrackedStats& counts = stats != nullptr ? *stats : own;
  const UntrackedCache* cache = usableCache(index, config, top.path(), info_exclude, excludes_file);
  counts.cache_usable = cache != nullptr;
  Walker walker(IgnoreRules(info_exclude.text, excludes_file.text, settings.ignore_case), top,
                index, settings, cache, counts);
  if (auto s = walker.walk("", cache != nullptr ? cache->root() : nullptr, walker.all()); !s) {
    return s.error();
  }
  return walker.take();
}

}  // namespace korvane::gitmonitor
