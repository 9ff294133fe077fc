#include "gitmonitor/formats/preflight.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

#include "gitmonitor/formats/configincludes.h"
#include "gitmonitor/formats/reflog.h"
#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"
#include "util/osfile.h"
#include "util/paths.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {
namespace {

// How deep the reference directories may nest before the rest is left to libgit2.
constexpr int kMaxRefDepth = 64;
// A .git file, and the commondir file of a linked working tree, hold one line naming a
// directory.
constexpr uint64_t kMaxPointerFileSize = 64 * 1024;
// The library reads each of these files whole; a larger one is damage, not a reason to read
// gigabytes. The repository's configuration files, as korvane's own.
constexpr uint64_t kMaxConfigSize = uint64_t{16} << 20;
// One directory a line.
constexpr uint64_t kMaxAlternatesSize = uint64_t{1} << 20;
// No size check: files korvane reads itself, with caps of their own (the index is checked
// against its entry count, pattern files are git's 100 MiB at most).
constexpr uint64_t kAnySize = UINT64_MAX;
// How deep configuration files may include one another, and alternates name further
// alternates, before the library stops: their limits.
constexpr int kMaxIncludeDepth = 10;
constexpr int kMaxAlternatesDepth = 5;

Error notRegular(const std::string& path) {
  return Error(util::Clip(path) + ": not a regular file");
}

// Anything but a regular file (after following symbolic links) is refused, and so is a file
// larger than `max_bytes`; a missing file is the library's business.
Expected<void> checkStat(const std::string& path, const util::FileStat& st, uint64_t max_bytes) {
  if (!st.isRegular()) return notRegular(path);
  if (st.size > 0 && static_cast<uint64_t>(st.size) > max_bytes) {
    return util::FileTooLarge(util::Clip(path), max_bytes);
  }
  return {};
}

Expected<void> checkFile(const std::string& path, uint64_t max_bytes) {
  auto st = util::Stat(path);
  if (!st) return {};
  return checkStat(path, *st, max_bytes);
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

// Every entry below `dir` that is not a directory must be a regular file no larger than a
// reference file can be. The files' names, `prefix` before each, and sizes join the loose
// references of `names` when given; it is set to null when a directory could not be listed to
// its end, or nests too deep. Unless
// `all`, only the trees of kListedRefTrees are walked below the top: the others (tags, notes,
// ...) nothing reads whole, and a name asked below them is looked at on its own (RefSnapshot).
Expected<void> checkRefTree(const std::string& dir, const std::string& prefix, int depth, bool all,
                            RepositoryFiles*& names, DirListing* top = nullptr) {
  if (depth > kMaxRefDepth) {
    names = nullptr;
    return {};
  }
  std::vector<std::string> subdirs;
  {
    util::DirStream d(dir);
    if (!d.valid()) {
      names = nullptr;
      return {};
    }
    while (const util::DirEntry* e = d.Next()) {
      if (e->name == "." || e->name == "..") continue;
      if (top != nullptr) top->entries.push_back(*e);
      if (e->type_known && e->type == util::FileType::kDirectory) {
        subdirs.push_back(e->name);
        continue;
      }
      auto st = d.StatAt(e->name, true);
      if (!st) {
        names = nullptr;
        continue;
      }
      if (st->isDir()) {
        subdirs.push_back(e->name);
        continue;
      }
      if (auto s = checkStat(dir + "/" + e->name, *st, kMaxReferenceFileSize); !s) return s;
      if (names != nullptr) names->loose_refs.push_back({prefix + e->name, st->size});
    }
    if (d.error().code != 0) {
      names = nullptr;
    } else if (top != nullptr) {
      top->listed = true;
    }
  }
  for (const std::string& name : subdirs) {
    const std::string tree = prefix + name + "/";
    if (!all && std::find(std::begin(kListedRefTrees), std::end(kListedRefTrees), tree) ==
                    std::end(kListedRefTrees)) {
      continue;
    }
    if (auto s = checkRefTree(dir + "/" + name, tree, depth + 1, true, names); !s) return s;
  }
  return {};
}

// The text of a file the library reads whole, opened once: refused as checkStat refuses it. A
// missing file reads as empty, which is what a missing one means to each caller; one that
// cannot be read gives nothing, and is the library's business then. `found`, when given, tells
// whether the file is there (read or not).
Expected<std::optional<std::string>> readChecked(const std::string& path, uint64_t max_bytes,
                                                 bool* found = nullptr) {
  auto fd = util::OpenForReading(path);
  if (found != nullptr) *found = fd || !fd.error().notFound();
  if (!fd) {
    if (fd.error().notFound()) return std::optional<std::string>(std::string());
    return std::optional<std::string>();
  }
  auto st = util::StatOf(*fd);
  if (!st) return std::optional<std::string>();
  if (auto s = checkStat(path, *st, max_bytes); !s) return s.error();
  auto text = util::ReadOpenFile(*fd, path, nullptr, max_bytes, &*st);
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text));
}

// The file an include of a configuration file in `dir` names: from the home directory (the
// library's global search path) for "~/", as it is when absolute, else below `dir`. Empty when
// there is no home to start from.
std::string includedPath(const std::string& dir, const std::string& named) {
  if (named.starts_with("~/")) {
    const std::vector<std::string> home = searchPath(GIT_CONFIG_LEVEL_GLOBAL);
    return home.empty() ? "" : home.front() + named.substr(1);
  }
  if (util::IsAbsPath(named)) return named;
  return dir + "/" + named;
}

// The files the configuration file `config` (of text `text`) includes, and those they include
// in turn, are checked as configuration files: the library opens each without looking first.
// `seen` keeps a file that many others include from being read many times.
Expected<void> checkIncludesOf(const std::string& config, const std::string& text, int depth,
                               std::set<std::string>& seen);

Expected<void> checkIncludes(const std::string& config, int depth, std::set<std::string>& seen) {
  if (depth >= kMaxIncludeDepth || seen.count(config) != 0) return {};
  // Missing or refused already: the caller checked the file itself.
  auto text = util::ReadWholeFile(config, nullptr, kMaxConfigSize);
  if (!text) return {};
  return checkIncludesOf(config, *text, depth, seen);
}

Expected<void> checkIncludesOf(const std::string& config, const std::string& text, int depth,
                               std::set<std::string>& seen) {
  if (depth >= kMaxIncludeDepth || !seen.insert(config).second) return {};
  const std::string dir = util::DirPath(config);
  for (const std::string& named : configIncludes(text)) {
    const std::string path = includedPath(dir, named);
    if (path.empty()) continue;
    if (auto s = checkFile(path, kMaxConfigSize); !s) return s;
    if (auto s = checkIncludes(path, depth + 1, seen); !s) return s;
  }
  return {};
}

// The pack indexes, packs and the multi-pack index in the objects directory `objects` (ending
// in '/') are opened by the library without looking first: each must be a regular file.
// `listed`, when given, tells whether the pack directory could be listed.
Expected<void> checkPacks(const std::string& objects, bool* listed) {
  const std::string dir = objects + "pack";
  util::DirStream d(dir);
  if (!d.valid()) return {};
  if (listed != nullptr) *listed = true;
  while (const util::DirEntry* e = d.Next()) {
    const std::string& name = e->name;
    if (!name.ends_with(".idx") && !name.ends_with(".pack") && name != "multi-pack-index") {
      continue;
    }
    if (e->type_known && e->type == util::FileType::kRegular) continue;
    // A link is followed, as the library follows it; one that leads nowhere is no pack.
    auto st = d.StatAt(name, true);
    if (st && !st->isRegular()) return notRegular(dir + "/" + name);
  }
  return {};
}

// The pattern file at `path` as the untracked search reads it (a file past kMaxPatternFileSize
// holds no patterns), refused as checkStat refuses what is no regular file; nothing when it
// could not be looked at, which leaves it to its reader.
Expected<std::optional<PatternFile>> readPatternFileChecked(const std::string& path) {
  const std::optional<PatternFile> unread;
  auto fd = util::OpenForReading(path);
  if (!fd) return fd.error().notFound() ? std::optional<PatternFile>(PatternFile()) : unread;
  auto st = util::StatOf(*fd);
  if (!st) return unread;
  if (!st->isRegular()) return notRegular(path);
  PatternFile file;
  if (static_cast<uint64_t>(st->size) <= kMaxPatternFileSize) {
    auto text = util::ReadOpenFile(*fd, path, nullptr, kMaxPatternFileSize, &*st);
    if (!text) return unread;
    file.present = true;
    file.text = std::move(*text);
  }
  return std::optional<PatternFile>(std::move(file));
}

// The packs of the objects directory `objects` (ending in '/') and of the alternate object
// directories its info/alternates names, as deep as the library follows them.
Expected<void> checkObjectDirectory(const std::string& objects, int depth, bool* listed = nullptr,
                                    bool* alternates = nullptr) {
  if (auto s = checkPacks(objects, listed); !s) return s;
  if (depth >= kMaxAlternatesDepth) return {};
  auto text = readChecked(objects + "info/alternates", kMaxAlternatesSize, alternates);
  if (!text) return text.error();
  if (!*text) return {};
  size_t start = 0;
  const std::string& list = **text;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string line = trimmed(list.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (auto s = checkObjectDirectory(resolveDir(objects, line), depth + 1); !s) return s;
  }
  return {};
}

}  // namespace

namespace {

// The listing of `dir`; `error` tells why it could not be made.
DirListing listDirectory(const std::string& dir, util::SysError* error) {
  DirListing listing;
  util::DirStream d(dir);
  *error = d.error();
  if (!d.valid()) return listing;
  while (const util::DirEntry* e = d.Next()) {
    if (e->name != "." && e->name != "..") listing.entries.push_back(*e);
  }
  *error = d.error();
  listing.listed = error->code == 0;
  if (!listing.listed) listing.entries.clear();
  return listing;
}

// The git directory of the working tree `root` (ending in '/') whose .git has the status `st`.
std::string gitDirectoryAt(const std::string& root, const util::SysResult<util::FileStat>& st) {
  const std::string dot_git = root + ".git";
  if (!st) return root;
  if (st->isDir()) return dot_git + "/";
  if (!st->isRegular()) return root;
  auto text = util::ReadWholeFile(dot_git, nullptr, kMaxPointerFileSize);
  if (!text) return root;
  const std::string line = trimmed(*text);
  if (line.rfind("gitdir: ", 0) != 0) return root;
  return resolveDir(root, line.substr(8));
}

std::string commonDirectoryFrom(const std::string& git_dir, const std::string& text) {
  const std::string line = trimmed(text);
  return line.empty() ? git_dir : resolveDir(git_dir, line);
}

}  // namespace

bool RepositoryFiles::HasLooseRef(std::string_view name) const {
  return std::any_of(loose_refs.begin(), loose_refs.end(),
                     [&](const LooseRef& ref) { return ref.name == name; });
}

const util::DirEntry* DirListing::Find(std::string_view name) const {
  if (!listed) return nullptr;
  for (const util::DirEntry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string gitDirectoryOf(const std::string& path) {
  std::string root = path;
  if (root.empty() || root.back() != '/') root += '/';
  return gitDirectoryAt(root, util::Stat(root + ".git"));
}

std::string commonDirectoryOf(const std::string& git_dir) {
  if (auto text = util::ReadWholeFile(git_dir + "commondir", nullptr, kMaxPointerFileSize)) {
    return commonDirectoryFrom(git_dir, *text);
  }
  return git_dir;
}

Expected<RepositoryFiles> checkRepositoryFiles(const std::string& path, bool all_refs) {
  std::string root = path;
  if (root.empty() || root.back() != '/') root += '/';
  // The git directory: .git itself, the directory a .git file names, or the path of a bare
  // repository. A .git that is neither a directory nor a file is refused here.
  const std::string dot_git = root + ".git";
  const auto dot_git_st = util::Stat(dot_git);
  if (dot_git_st && !dot_git_st->isDir() && !dot_git_st->isRegular()) return notRegular(dot_git);
  RepositoryFiles result;
  result.git_dir = gitDirectoryAt(root, dot_git_st);
  const std::string& git_dir = result.git_dir;
  result.dot_git_directory = dot_git_st && dot_git_st->isDir();
  if (result.dot_git_directory) result.dot_git_uid = dot_git_st->uid;
  util::SysError listing_error;
  result.git_dir_listing = listDirectory(git_dir, &listing_error);
  const DirListing& listing = result.git_dir_listing;
  // A .git the user may not read is refused as such, before the library reports it missing.
  if (dot_git_st && dot_git_st->isDir() && listing_error.denied()) {
    return Error("permission denied");
  }
  if (dot_git_st && dot_git_st->isRegular()) {
    if (auto readable = util::CheckListable(dot_git); !readable && readable.error().denied()) {
      return Error("permission denied");
    }
  }
  // What the listing shows absent is not looked for again.
  std::optional<std::string> no_file = std::string();
  auto pointer =
      listing.Absent("commondir")
          ? no_file
          : readChecked(git_dir + "commondir", kMaxPointerFileSize, &result.has_commondir);
  if (!pointer) return pointer.error();
  result.common_dir = *pointer ? commonDirectoryFrom(git_dir, **pointer) : git_dir;
  const std::string& common_dir = result.common_dir;

  // The files the library reads whole are read here once, which checks them too; the others
  // are looked at. In the order they are checked.
  auto head = readChecked(git_dir + "HEAD", kMaxReferenceFileSize, &result.head_found);
  if (!head) return head.error();
  auto config = readChecked(common_dir + "config", kMaxConfigSize, &result.config_found);
  if (!config) return config.error();
  auto worktree_config =
      listing.Absent("config.worktree")
          ? no_file
          : readChecked(git_dir + "config.worktree", kMaxConfigSize, &result.worktree_config_found);
  if (!worktree_config) return worktree_config.error();
  auto packed = readChecked(common_dir + "packed-refs", kMaxPackedRefsSize);
  if (!packed) return packed.error();
  // The index: the listing tells a regular file or none, any other type is looked at.
  if (const util::DirEntry* index = listing.Find("index");
      !listing.listed ||
      (index != nullptr && !(index->type_known && index->type == util::FileType::kRegular))) {
    if (auto s = checkFile(git_dir + "index", kAnySize); !s) return s.error();
  }
  // info/exclude is read by every inspection: read here, where it is checked.
  auto info_exclude = readPatternFileChecked(common_dir + "info/exclude");
  if (!info_exclude) return info_exclude.error();
  result.info_exclude = std::move(*info_exclude);
  for (const std::string& path : {common_dir + "info/attributes", root + ".gitattributes"}) {
    if (auto s = checkFile(path, kAnySize); !s) return s.error();
  }
  std::set<std::string> seen;
  if (*config) {
    if (auto s = checkIncludesOf(common_dir + "config", **config, 0, seen); !s) return s.error();
  }
  if (*worktree_config) {
    if (auto s = checkIncludesOf(git_dir + "config.worktree", **worktree_config, 0, seen); !s) {
      return s.error();
    }
  }
  if (auto s = checkObjectDirectory(common_dir + "objects/", 0, &result.objects_listed,
                                    &result.has_alternates);
      !s) {
    return s.error();
  }
  // A file that could not be read is not kept: it is found as not read.
  if (*head) {
    result.head = std::move(**head);
  } else {
    result.head_found = false;
  }
  if (*config) {
    result.config = std::move(**config);
  } else {
    result.config_found = false;
  }
  if (*worktree_config) {
    result.worktree_config = std::move(**worktree_config);
  } else {
    result.worktree_config_found = false;
  }
  if (*packed) {
    result.packed_refs = std::move(**packed);
    result.packed_refs_read = true;
  }
  RepositoryFiles* names = &result;
  if (auto s = checkRefTree(common_dir + "refs", "refs/", 0, all_refs, names, &result.refs_top);
      !s) {
    return s.error();
  }
  result.loose_refs_listed = names != nullptr;
  // The branch HEAD names is read whole, by the library or korvane: checked here unless the walk
  // above found it a loose reference of the right kind and size.
  if (!result.head.empty()) {
    const std::string line = trimmed(result.head);
    if (line.rfind("ref: ", 0) == 0) {
      const std::string name = line.substr(5);
      if (git_dir != common_dir || !result.HasLooseRef(name)) {
        if (auto s = checkFile(git_dir + name, kMaxReferenceFileSize); !s) return s.error();
      }
      if (common_dir != git_dir) {
        if (auto s = checkFile(common_dir + name, kMaxReferenceFileSize); !s) return s.error();
      }
    }
  }
  // The stash's log is read whole when there is a stash.
  const bool stash = !result.loose_refs_listed || result.HasLooseRef("refs/stash") ||
                     result.packed_refs.find("refs/stash") != std::string::npos;
  if (stash) {
    if (auto s = checkFile(common_dir + "logs/refs/stash", kMaxReflogFileSize); !s) {
      return s.error();
    }
  }
  if (git_dir != common_dir) {
    RepositoryFiles* none = nullptr;
    if (auto s = checkRefTree(git_dir + "refs", "refs/", 0, true, none); !s) return s.error();
  }
  return result;
}

}  // namespace korvane::gitmonitor
