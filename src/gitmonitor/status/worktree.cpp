#include "gitmonitor/status/worktree.h"

#include <algorithm>
#include <unordered_map>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/formats/splitindex.h"
#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/repository/repository.h"
#include "gitmonitor/status/attributes.h"
#include "gitmonitor/status/diskdiff.h"
#include "gitmonitor/status/headdiff.h"
#include "gitmonitor/status/language.h"
#include "gitmonitor/status/sparse.h"
#include "gitmonitor/status/submodules.h"
#include "gitmonitor/status/untracked.h"

namespace korvane::gitmonitor {
namespace {

// Below this many index entries a second thread costs more than the stat calls it shares.
constexpr size_t kEntriesPerThread = 4096;
constexpr size_t kMaxThreads = 8;
// Submodules inside submodules are looked into this deep at most.
constexpr int kMaxSubmoduleDepth = 8;

// The threads the file checks use, the calling one included: within the inspection's share.
unsigned threadsFor(size_t entries, int budget) {
  const size_t wanted = entries / kEntriesPerThread;
  const size_t n =
      std::min<size_t>({wanted, static_cast<size_t>(std::max(budget, 1)), kMaxThreads});
  return static_cast<unsigned>(std::max<size_t>(n, 1));
}

void sortStatus(std::vector<PathStatus>& list) {
  std::sort(list.begin(), list.end(), [](const PathStatus& a, const PathStatus& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.staging < b.staging;
  });
  // A path deleted from the index but present on disk is one untracked path, as it would be
  // had it never been committed.
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i].path == list[i - 1].path && list[i - 1].staging == Code::kUntracked &&
        list[i].staging == Code::kDeleted) {
      list[i] = list[i - 1];
    }
  }
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Gathers the facts entry by entry, in index order. Conflicted paths have up to three entries,
// one per stage, and count once.
class FactsOfEntries {
 public:
  void Add(std::string_view path, int stage, uint32_t mode) {
    const bool repeated = !previous_.empty() && path == previous_;
    if (stage != 0) {
      facts_.conflicted = true;
      if (!repeated) ++facts_.conflicts;
    }
    // The stages of a conflicted submodule are one path too; a path counts for the languages
    // once, at its first stage that is a file.
    if (!repeated) {
      previous_ = path;
      counted_language_ = false;
    }
    if (mode == kGitlink || counted_language_) return;
    counted_language_ = true;
    languages_.Add(path);
  }
  void AddFile(std::string_view path) { languages_.Add(path); }
  IndexFacts Take() {
    facts_.main_language = languages_.Main();
    return std::move(facts_);
  }

 private:
  IndexFacts facts_;
  LanguageCount languages_;
  std::string_view previous_;
  bool counted_language_ = false;
};

// The facts of the index; the files of sparse directories count too, read from their trees.
Expected<IndexFacts> factsOf(git_repository* repo, const IndexFile& index) {
  FactsOfEntries facts;
  for (const IndexEntry& e : index.entries) {
    if (!e.sparseDir()) {
      facts.Add(e.path, e.stage(), e.mode);
      continue;
    }
    Expected<void> s = forEachFileInTree(repo, e.id, std::string(e.path),
                                         [&](std::string_view path, uint32_t mode, const git_oid&) {
                                           if (mode != kGitlink) facts.AddFile(path);
                                         });
    if (!s) return s.error();
  }
  return facts.Take();
}

// One entry per conflicted path, with git's two-letter code for the stages present: stage 1
// is the common ancestor, 2 ours, 3 theirs.
std::vector<PathStatus> conflictedPaths(const IndexFile& index) {
  // By the stages present, as a bit mask: stage 1 is bit 0.
  constexpr Code D = Code::kDeleted, A = Code::kAdded, U = Code::kUnmerged, N = Code::kUnchanged;
  static constexpr Code kCodes[8][2] = {{N, N}, {D, D}, {A, U}, {U, D},
                                        {U, A}, {D, U}, {A, A}, {U, U}};
  std::vector<PathStatus> out;
  const auto& entries = index.entries;
  for (size_t i = 0; i < entries.size();) {
    if (entries[i].stage() == 0) {
      ++i;
      continue;
    }
    unsigned mask = 0;
    size_t j = i;
    for (; j < entries.size() && entries[j].path == entries[i].path; ++j) {
      if (entries[j].stage() != 0) mask |= 1u << (entries[j].stage() - 1);
    }
    out.push_back({std::string(entries[i].path), kCodes[mask][0], kCodes[mask][1]});
    i = j;
  }
  return out;
}

struct Options {
  SubmoduleIgnore submodule_fallback = SubmoduleIgnore::kDirty;
  bool skip_untracked = false;
  int depth = 0;
  UntrackedStats* untracked_stats = nullptr;
};

// The staged paths a commit would take, as `git diff --cached` lists them: status shows a
// submodule whose configuration says ignore=all once its new commit is staged, the diff leaves it
// out (unless a file became the submodule or the submodule a file).
int64_t stagedCount(const std::vector<PathStatus>& staged, const git_tree* head,
                    const IndexFile& index, SubmoduleRules& submodules) {
  std::unordered_map<std::string_view, uint32_t> index_mode;
  int64_t count = 0;
  for (const PathStatus& s : staged) {
    if (index_mode.empty()) {
      for (const IndexEntry& e : index.entries) {
        if (e.stage() == 0) index_mode.emplace(e.path, e.mode);
      }
    }
    const auto in_index = index_mode.find(s.path);
    const bool new_link = in_index != index_mode.end() && in_index->second == GIT_FILEMODE_COMMIT;
    bool old_link = false;
    if (head != nullptr) {
      git_tree_entry* entry = nullptr;
      if (git_tree_entry_bypath(&entry, head, s.path.c_str()) == 0) {
        old_link = git_tree_entry_filemode(entry) == GIT_FILEMODE_COMMIT;
        git_tree_entry_free(entry);
      }
    }
    const bool gitlink = in_index == index_mode.end() ? old_link
                         : s.staging == Code::kAdded  ? new_link
                                                      : new_link && old_link;
    if (gitlink && submodules.ModeOf(s.path) == SubmoduleIgnore::kAll) continue;
    ++count;
  }
  return count;
}

Expected<std::vector<PathStatus>> statusOf(const ScanContext& context, IndexFacts* facts,
                                           const Options& options);

// What the working tree of the submodule at `dir` holds, as `git status` run inside it tells
// (submodules nested in it count by its own settings, git's default being "none").
SubmoduleChange submoduleContent(const std::string& dir, bool ignore_untracked, int depth) {
  if (depth >= kMaxSubmoduleDepth) return SubmoduleChange::kNone;
  auto sub = openRepository(dir);
  if (!sub) return SubmoduleChange::kNone;
  const ScanContext context = NewScanContext(sub->get(), 1);
  Options options;
  options.submodule_fallback = SubmoduleIgnore::kNone;
  options.skip_untracked = ignore_untracked;
  options.depth = depth + 1;
  auto status = statusOf(context, nullptr, options);
  if (!status) return SubmoduleChange::kNone;
  SubmoduleChange change = SubmoduleChange::kNone;
  for (const PathStatus& s : *status) {
    const bool untracked =
        (s.staging == Code::kUntracked && s.worktree == Code::kUntracked) ||
        (s.staging == Code::kUnchanged && s.worktree == Code::kUntrackedInSubmodule);
    if (!untracked) return SubmoduleChange::kModified;
    if (!ignore_untracked) change = SubmoduleChange::kUntracked;
  }
  return change;
}

Expected<std::vector<PathStatus>> statusOf(const ScanContext& context, IndexFacts* facts,
                                           const Options& options) {
  git_repository* repo = context.repo;
  if (context.workdir.empty()) return gitError(GIT_EBAREREPO);
  const std::string& workdir = context.workdir;
  // Without the configuration nothing says how to compare: core.fileMode, core.autocrlf, ...
  if (!context.has_config) return context.config_error;
  const ConfigTable* config = &context.config;
  const StatusConfig settings = ReadStatusConfig(config);

  auto index = readFullIndex(context.git_dir);
  if (!index) return index.error();
  // A directory outside the sparse checkout that is on disk all the same makes git take the
  // sparse index apart and look at the files that are there.
  if (index->sparse && !settings.expect_files_outside && sparseDirectoryPresent(workdir, *index)) {
    if (auto s = expandSparseDirectories(repo, *index); !s) return s.error();
  }
  if (facts) {
    auto found = factsOf(repo, *index);
    if (!found) return found.error();
    *facts = std::move(*found);
  }
  auto head = headTree(context);
  if (!head) return head.error();
  auto staged = diffHeadToIndex(repo, head->get(), *index);
  if (!staged) return staged.error();

  AttributeRules attributes(workdir, context.common_dir, config, settings, *index);
  SubmoduleRules submodules(workdir, config, settings, options.submodule_fallback, *index);
  // Paths below the working tree are looked up from an open descriptor of it, which spares the
  // kernel the walk down to it on every call. Without one (a working tree that cannot be opened),
  // the files are looked up by their whole paths and nothing is found untracked.
  const auto top = util::BaseDir::Open(workdir);
  // Counted before the disk's view is merged in: a path staged for deletion and back on disk
  // is one untracked path below, yet still a staged change.
  if (facts)
    facts->staged = stagedCount(*staged, head->get(), *index, submodules) + facts->conflicts;
  DiskSetup setup;
  setup.workdir = workdir;
  setup.top = top ? &*top : nullptr;
  setup.settings = settings;
  setup.attributes = &attributes;
  setup.submodule_mode = [&submodules](std::string_view path) { return submodules.ModeOf(path); };
  const int depth = options.depth;
  setup.submodule_content = [depth](const std::string& dir, bool ignore_untracked) {
    return submoduleContent(dir, ignore_untracked, depth);
  };

  // Helper threads check the files while this thread, which owns `repo`, walks the directories
  // for untracked files; then it joins the checks. With one thread it does both in turn.
  DiskComparison disk(setup, *index);
  disk.Start(threadsFor(index->entries.size(), context.threads) - 1);
  Expected<std::vector<std::string>> untracked = std::vector<std::string>();
  UntrackedStats walked;
  if (!options.skip_untracked && top) {
    untracked = findUntracked(context.common_dir, config, *top, *index, settings, &walked,
                              context.run, context.info_exclude);
  }
  // The directories the search walked into are directories, and so are their parents: the
  // checks on this thread need not ask again.
  const std::vector<Code> codes = disk.Finish(repo, &walked.dirs);
  if (options.untracked_stats != nullptr) *options.untracked_stats = std::move(walked);
  if (!untracked) return untracked.error();

  std::vector<PathStatus> result = std::move(*staged);
  std::unordered_map<std::string_view, size_t> at;
  for (size_t k = 0; k < result.size(); ++k) at.emplace(result[k].path, k);
  std::vector<PathStatus> changed;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == Code::kUnchanged) continue;
    const std::string_view path = index->entries[i].path;
    auto it = at.find(path);
    if (it != at.end()) {
      result[it->second].worktree = codes[i];
    } else {
      changed.push_back({std::string(path), Code::kUnchanged, codes[i]});
    }
  }
  for (auto& c : changed) result.push_back(std::move(c));
  for (auto& c : conflictedPaths(*index)) result.push_back(std::move(c));
  for (auto& path : *untracked)
    result.push_back({std::move(path), Code::kUntracked, Code::kUntracked});
  sortStatus(result);
  if (options.depth == 0) {
    for (PathStatus& s : result) {
      if (s.worktree == Code::kUntrackedInSubmodule) s.worktree = Code::kModified;
    }
  }
  return result;
}

}  // namespace

Expected<std::vector<PathStatus>> worktreeStatus(const ScanContext& context, IndexFacts* facts,
                                                 UntrackedStats* untracked_stats) {
  Options options;
  options.untracked_stats = untracked_stats;
  return statusOf(context, facts, options);
}

}  // namespace korvane::gitmonitor
