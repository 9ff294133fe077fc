/*
 * Works out the status of a working tree by one of two routes. fastStatus() reads the index
 * itself, compares HEAD with the index and the index with the disk, and merges both with the
 * untracked files; it returns an empty optional when the settings or the index are outside what it
 * covers. worktreeStatus() then falls back to libgitStatus(), which builds its list from two
 * libgit2 diffs. Both routes end in sortStatus(), and both fill the caller's facts before
 * comparing anything.
 */
#include "gitmonitor/worktree.h"

#include <algorithm>
#include <unordered_map>

#include "gitmonitor/diskdiff.h"
#include "gitmonitor/gitutil.h"
#include "gitmonitor/headdiff.h"
#include "gitmonitor/indexfile.h"
#include "gitmonitor/language.h"
#include "gitmonitor/untracked.h"

namespace korvane::gitmonitor {
namespace {

// Below this many index entries a second thread costs more than the stat calls it shares.
constexpr size_t kEntriesPerThread = 4096;
constexpr size_t kMaxThreads = 8;

// The threads the file checks use, the calling one included: within the inspection's share.
unsigned threadsFor(size_t entries, int budget) {
  // The division rounds down: 8,191 entries give 1 and stay on the calling thread, 8,192 give 2.
  // With 40,000 entries (9) and a budget of 4, the result is 4. The budget is raised to at least 1
  // before the cast, since a negative one would become a huge size_t.
  const size_t wanted = entries / kEntriesPerThread;
  const size_t n =
      std::min<size_t>({wanted, static_cast<size_t>(std::max(budget, 1)), kMaxThreads});
  return static_cast<unsigned>(std::max<size_t>(n, 1));
}

// Settings under which git compares files differently from korvane's reader.
Expected<bool> plainFileSystem(const ScanContext& context) {
  if (!context.config) return context.config_error;
  git_config* config = context.config.get();
  auto flag = [&](const char* name, bool fallback) {
    int value = fallback;
    // A setting that is absent or cannot be read as a boolean counts as its default. The error is
    // cleared so that it does not linger as libgit2's last one.
    if (git_config_get_bool(&value, config, name) < 0) {
      git_error_clear();
      value = fallback;
    }
    return value != 0;
  };
  return !flag("core.ignorecase", false) && flag("core.filemode", true) &&
         flag("core.symlinks", true);
}

// Conflicted paths (entries at stages 1 to 3) are left to libgit2.
bool readerHandles(const IndexFile& index) {
  if (!index.unsupported.empty()) return false;
  for (const IndexEntry& e : index.entries) {
    if (e.stage() != 0) return false;
  }
  return true;
}

void sortStatus(std::vector<PathStatus>& list) {
  std::sort(list.begin(), list.end(), [](const PathStatus& a, const PathStatus& b) {
    if (a.path != b.path) return a.path < b.path;
    return a.staging < b.staging;
  });
  // A path deleted from the index but present on disk is one untracked path, as it would be
  // had it never been committed.
  for (size_t i = 1; i < list.size(); ++i) {
    // '?' sorts before 'D', so the untracked entry of a path comes just before its staged
    // deletion. Copying it over makes the two equal and unique() drops one: 'D',' ' and '?','?'
    // for one path end as '?','?'.
    if (list[i].path == list[i - 1].path && list[i - 1].staging == '?' && list[i].staging == 'D') {
      list[i] = list[i - 1];
    }
  }
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Gathers the facts entry by entry, in index order, from either reader of the index.
// Conflicted paths have up to three entries, one per stage, and count once.
class FactsOfEntries {
 public:
  void Add(std::string_view path, int stage, uint32_t mode) {
    if (stage != 0) facts_.conflicted = true;
    // The conflict flag is set above this return, so a conflicted submodule still raises it. Equal
    // paths must arrive one after the other: stages 1, 2 and 3 of one file then count once for the
    // languages. previous_ is a view, so a path must stay valid until the next call.
    if (mode == kGitlink || (!previous_.empty() && path == previous_)) return;
    previous_ = path;
    languages_.Add(path);
  }
  IndexFacts Take() {
    facts_.main_language = languages_.Main();
    return std::move(facts_);
  }

 private:
  IndexFacts facts_;
  LanguageCount languages_;
  std::string_view previous_;
};

IndexFacts factsOf(const IndexFile& index) {
  FactsOfEntries facts;
  for (const IndexEntry& e : index.entries) facts.Add(e.path, e.stage(), e.mode);
  return facts.Take();
}

IndexFacts factsOf(git_index* index) {
  FactsOfEntries facts;
  const size_t count = git_index_entrycount(index);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e != nullptr) facts.Add(e->path, git_index_entry_stage(e), e->mode);
  }
  return facts.Take();
}

char deltaCode(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED:
      return 'A';
    case GIT_DELTA_DELETED:
      return 'D';
    // A type change, such as a file turned into a link, comes out as 'M' too.
    default:
      return 'M';
  }
}

}  // namespace

Expected<std::optional<std::vector<PathStatus>>> fastStatus(const ScanContext& context,
                                                            IndexFacts* facts) {
  git_repository* repo = context.repo;
  const char* workdir_c = git_repository_workdir(repo);
  if (workdir_c == nullptr) return gitError(GIT_EBAREREPO);
  const std::string workdir = workdir_c;
  auto plain = plainFileSystem(context);
  if (!plain) return plain.error();
  if (!*plain) return std::optional<std::vector<PathStatus>>();

  auto index = readIndexFile(std::string(git_repository_path(repo)) + "index");
  if (!index) return index.error();
  // Filled before readerHandles() can turn the index down; libgitStatus() then overwrites them.
  if (facts) *facts = factsOf(*index);
  if (!readerHandles(*index)) return std::optional<std::vector<PathStatus>>();
  auto head = headTree(context);
  if (!head) return head.error();

  auto staged = diffHeadToIndex(repo, head->get(), *index);
  if (!staged) return staged.error();

  // Helper threads check the files while this thread, which owns `repo`, walks the directories
  // for untracked files; then it joins the checks. With one thread it does both in turn.
  DiskComparison disk(workdir, *index);
  disk.Start(threadsFor(index->entries.size(), context.threads) - 1);
  Expected<std::vector<std::string>> untracked =
      findUntracked(repo, context.config.get(), workdir, *index);
  const std::vector<char> codes = disk.Finish(repo);
  // Looked at only after Finish(), so a failed walk does not cut the file checks short.
  if (!untracked) return untracked.error();

  std::vector<PathStatus> result = std::move(*staged);
  std::unordered_map<std::string_view, size_t> at;
  for (size_t k = 0; k < result.size(); ++k) at.emplace(result[k].path, k);
  // The keys of `at` are views of strings inside result, so result must not grow while `at` is in
  // use: a reallocation could leave them dangling. New paths wait here until the loop is over.
  std::vector<PathStatus> changed;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == ' ') continue;
    // codes runs parallel to index->entries. A path staged as 'M' and changed again on disk
    // becomes 'M','M'; one changed only on disk becomes ' ','M'.
    const std::string_view path = index->entries[i].path;
    auto it = at.find(path);
    if (it != at.end()) {
      result[it->second].worktree = codes[i];
    } else {
      changed.push_back({std::string(path), ' ', codes[i]});
    }
  }
  for (auto& c : changed) result.push_back(std::move(c));
  for (auto& path : *untracked) result.push_back({std::move(path), '?', '?'});
  sortStatus(result);
  return std::optional<std::vector<PathStatus>>(std::move(result));
}

Expected<std::vector<PathStatus>> libgitStatus(const ScanContext& context, IndexFacts* facts) {
  git_repository* repo = context.repo;
  if (git_repository_is_bare(repo)) return gitError(GIT_EBAREREPO);
  git_index* index_raw = nullptr;
  int rc = git_repository_index(&index_raw, repo);
  if (rc < 0) return gitError(rc);
  IndexPtr index(index_raw);
  if (facts) *facts = factsOf(index.get());
  auto head = headTree(context);
  if (!head) return head.error();

  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // Without the type change flag libgit2 reports such a change as a deletion plus an addition, two
  // deltas for one path. The recurse flag lists the files of an untracked directory one by one
  // rather than the directory alone.
  opts.flags =
      GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
  opts.ignore_submodules = GIT_SUBMODULE_IGNORE_DIRTY;
  git_diff* staged_raw = nullptr;
  rc = git_diff_tree_to_index(&staged_raw, repo, head->get(), index.get(), &opts);
  if (rc < 0) return gitError(rc);
  DiffPtr staged(staged_raw);
  git_diff* disk_raw = nullptr;
  rc = git_diff_index_to_workdir(&disk_raw, repo, index.get(), &opts);
  if (rc < 0) return gitError(rc);
  DiffPtr disk(disk_raw);

  std::vector<PathStatus> result;
  // Keyed by copies of the paths, unlike in fastStatus(), because result grows while this map is
  // in use.
  std::unordered_map<std::string, size_t> at;
  for (size_t k = 0; k < git_diff_num_deltas(staged.get()); ++k) {
    const git_diff_delta* d = git_diff_get_delta(staged.get(), k);
    at.emplace(d->old_file.path, result.size());
    result.push_back({d->old_file.path, deltaCode(d->status), ' '});
  }
  for (size_t k = 0; k < git_diff_num_deltas(disk.get()); ++k) {
    const git_diff_delta* d = git_diff_get_delta(disk.get(), k);
    if (d->status == GIT_DELTA_UNTRACKED) {
      result.push_back({d->old_file.path, '?', '?'});
      continue;
    }
    auto it = at.find(d->old_file.path);
    if (it != at.end() && result[it->second].staging != 'D') {
      result[it->second].worktree = deltaCode(d->status);
    } else {
      result.push_back({d->old_file.path, ' ', deltaCode(d->status)});
    }
  }
  sortStatus(result);
  return result;
}

Expected<std::vector<PathStatus>> worktreeStatus(const ScanContext& context, IndexFacts* facts) {
  auto fast = fastStatus(context, facts);
  if (!fast) return fast.error();
  // Only an empty optional leads on to libgit2; an error from the fast route is returned as it is.
  if (*fast) return std::move(**fast);
  return libgitStatus(context, facts);
}

}  // namespace korvane::gitmonitor
