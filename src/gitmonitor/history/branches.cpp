#include "gitmonitor/history/branches.h"

#include <git2/sys/refs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>

#include "gitmonitor/formats/packedrefs.h"
#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/history/aheadbehind.h"
#include "gitmonitor/history/counts.h"
#include "gitmonitor/history/remotes.h"
#include "util/fsys.h"
#include "util/osfile.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {
namespace {

// Collects the loose branch names below `dir` (a directory of the common git directory named
// by `prefix`, such as "refs/heads/"), subdirectories taking their place in byte order.
Expected<void> walkLoose(const std::string& dir, const std::string& prefix,
                         std::vector<std::string>& names) {
  std::vector<util::DirEntry> entries;
  {
    util::DirStream d(dir);
    if (!d.valid()) return util::OsError("open", dir, d.error().code);
    while (const util::DirEntry* e = d.Next()) {
      if (e->name != "." && e->name != "..") entries.push_back(*e);
    }
    if (d.error().code != 0) return util::OsError("read", dir, d.error().code);
  }
  std::sort(entries.begin(), entries.end(),
            [](const util::DirEntry& a, const util::DirEntry& b) { return a.name < b.name; });
  for (const util::DirEntry& e : entries) {
    const std::string& name = e.name;
    std::string path = dir + "/" + name;
    util::FileType type = e.type;
    if (!e.type_known || type == util::FileType::kSymlink) {
      auto st = util::Stat(path);
      if (!st) return util::OsError("stat", path, st.error().code);
      type = st->type;
    }
    const bool is_dir = type == util::FileType::kDirectory;
    const bool is_file = type == util::FileType::kRegular;
    // The library would block reading a named pipe in place of a reference.
    if (!is_dir && !is_file) return Error(path + ": not a regular file");
    if (is_dir) {
      if (auto s = walkLoose(path, prefix + name + "/", names); !s) return s;
      continue;
    }
    std::string full = prefix + name;
    int valid = 0;
    // Lock files and other names git would never create as branches are not branches.
    if (git_reference_name_is_valid(&valid, full.c_str()) == 0 && valid) names.push_back(full);
  }
  return {};
}

// The names below `prefix` in packed-refs, in file order; nothing when the file does not exist.
// A file git would refuse is an error. A name longer than any reference file could hold is one
// git never made: it is passed over, before the library's name check, which takes seconds on a
// megabyte of "a/a/a/...".
Expected<void> readPacked(git_repository* repo, std::string_view prefix,
                          std::vector<std::string>& names) {
  auto text = readPackedRefsFile(repo);
  if (!text) return text.error();
  auto refs = parsePackedRefs(*text);
  if (!refs) return refs.error();
  for (const PackedRef& ref : *refs) {
    std::string_view name = ref.name;
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (name.size() > kMaxReferenceFileSize) continue;
    if (name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
  }
  return {};
}

}  // namespace

Expected<std::vector<std::string>> listReferenceNames(git_repository* repo,
                                                      const std::string& prefix,
                                                      const RefSnapshot* refs) {
  if (refs != nullptr) {
    if (!refs->packedStatus()) return refs->packedStatus().error();
    if (auto names = refs->Names(prefix)) return std::move(*names);
  }
  const std::string common = commonDirectory(repo, refs);
  std::vector<std::string> names;
  std::string dir = common + prefix;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (auto st = util::Stat(dir)) {
    if (auto s = walkLoose(dir, prefix, names); !s) return s.error();
  } else if (!st.error().notFound()) {
    return util::OsError("stat", dir, st.error().code);
  }
  std::vector<std::string> packed;
  if (auto s = readPacked(repo, prefix, packed); !s) return s.error();
  std::set<std::string> loose(names.begin(), names.end());
  for (auto& name : packed) {
    if (loose.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

Expected<std::vector<ReferencePtr>> listLocalBranches(git_repository* repo,
                                                      const RefSnapshot* snapshot,
                                                      const git_reference* head) {
  auto names = listReferenceNames(repo, "refs/heads/", snapshot);
  if (!names) return names.error();
  const bool head_direct = head != nullptr && git_reference_type(head) == GIT_REFERENCE_DIRECT;
  std::vector<ReferencePtr> refs;
  refs.reserve(names->size());
  for (const auto& name : *names) {
    git_reference* ref = nullptr;
    git_oid id;
    int rc = 0;
    if (head_direct && name == git_reference_name(head)) {
      // A copy of the name and id alone, as for a packed branch below: nothing asks a branch
      // of the listing for its reference database.
      ref = git_reference__alloc(name.c_str(), git_reference_target(head), nullptr);
      if (ref == nullptr) rc = GIT_ERROR;
    } else if (snapshot != nullptr && snapshot->PackedOnly(name, &id)) {
      ref = git_reference__alloc(name.c_str(), &id, nullptr);
      if (ref == nullptr) rc = GIT_ERROR;
    } else {
      rc = snapshot != nullptr ? snapshot->Lookup(repo, name, &ref)
                               : git_reference_lookup(&ref, repo, name.c_str());
    }
    if (rc < 0) return gitError(rc).Wrap("read " + util::Clip(name));
    refs.emplace_back(ref);
  }
  return refs;
}

util::TimePoint authorTime(const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  if (author == nullptr) return {};
  return util::TimePoint::At(author->when.time, author->when.offset * 60);
}

bool upstreamTip(git_repository* repo, const ConfigTable* config, const git_reference* branch,
                 git_oid* out, const RefSnapshot* refs) {
  // Without the repository's configuration no branch has an upstream.
  if (config == nullptr) return false;
  const Upstream up = upstreamOf(*config, shortBranchName(git_reference_name(branch)));
  return !up.ref.empty() && resolveReference(repo, refs, up.ref, out);
}

Expected<AheadBehind> getAheadBehindForBranch(AheadBehindCounter& counter, git_repository* repo,
                                              const ConfigTable* config,
                                              const git_reference* branch,
                                              const RefSnapshot* refs) {
  const std::string_view name = shortBranchName(git_reference_name(branch));
  const git_oid* tip = git_reference_target(branch);
  if (tip == nullptr) return Error("branch " + util::Clip(name) + " has no commit id");
  git_oid upstream;
  if (!upstreamTip(repo, config, branch, &upstream, refs)) return AheadBehind{};
  // The walk reads both commits itself and fails when either is missing or not a commit.
  size_t ahead = 0, behind = 0;
  if (auto counted = counter.Count(*tip, upstream, &ahead, &behind); !counted) {
    return counted.error().Wrap("failed to count commits of " + util::Clip(name));
  }
  return AheadBehind{static_cast<int64_t>(ahead), static_cast<int64_t>(behind), true};
}

namespace {

// The counts of one branch, asked of the walk that makes them all.
struct BranchCounts {
  bool upstream = false;  // counted against its upstream
  bool unpushed = false;  // counted against every remote
  size_t question = kNoQuestion;
  static constexpr size_t kNoQuestion = SIZE_MAX;  // at its upstream's commit: 0 and 0
};

// The counts of the branches one by one, in listing order, as each alone would be made: after
// the walk that makes them together failed, this names the first branch whose count fails.
Expected<void> countOneByOne(const ScanContext& context, CommitSource& commits,
                             const std::vector<ReferencePtr>& refs,
                             const std::vector<BranchCounts>& asked, UnpushedCounter* unpushed,
                             std::vector<report::BranchInfo>& branches) {
  AheadBehindCounter counter(commits);
  for (size_t i = 0; i < refs.size(); ++i) {
    report::BranchInfo& info = branches[i];
    if (asked[i].upstream) {
      auto counts = getAheadBehindForBranch(counter, context.repo,
                                            context.has_config ? &context.config : nullptr,
                                            refs[i].get(), &context.refs);
      if (!counts) return counts.error();
      info.Ahead = counts->ahead;
      info.Behind = counts->behind;
    } else if (asked[i].unpushed) {
      auto n = unpushed->Count(*git_reference_target(refs[i].get()));
      if (!n) return n.error().Wrap("failed to count unpushed commits of " + util::Clip(info.Name));
      info.Unpushed = static_cast<int64_t>(*n);
    }
  }
  return {};
}

}  // namespace

Expected<std::vector<report::BranchInfo>> describeBranches(const ScanContext& context,
                                                           CommitSource& commits,
                                                           const util::Clock& clock,
                                                           const std::vector<ReferencePtr>& refs,
                                                           UnpushedCounter* unpushed) {
  git_repository* repo = context.repo;
  const git_reference* head = context.head.get();
  const git_oid* head_target = head ? git_reference_target(head) : nullptr;
  std::vector<report::BranchInfo> branches;
  branches.reserve(refs.size());
  // Every count of every branch is made by one walk, after the branches are read.
  CommitCounter counter(commits);
  std::vector<BranchCounts> asked(refs.size());
  bool any_count = false;
  bool any_unpushed = false;
  for (size_t i = 0; i < refs.size(); ++i) {
    const ReferencePtr& ref = refs[i];
    report::BranchInfo info;
    const char* full = git_reference_name(ref.get());
    info.Name = std::string(shortBranchName(full));
    const git_oid* target = git_reference_target(ref.get());
    const bool at_head_commit = head_target && target && git_oid_equal(target, head_target);
    info.IsHead = at_head_commit && std::strcmp(full, git_reference_name(head)) == 0;

    // The tip's commit gives the age; HEAD's commit is already read. A tip that is not a
    // readable commit has no age, and its count fails if one is to be made.
    CommitPtr owned;
    const git_commit* commit = at_head_commit ? context.head_commit.get() : nullptr;
    if (commit == nullptr && target) {
      git_commit* raw = nullptr;
      if (gitOk(git_commit_lookup(&raw, repo, target))) {
        owned.reset(raw);
        commit = raw;
      }
    }
    if (commit != nullptr) info.LastCommitAt = authorTime(commit);
    if (target != nullptr) {
      // A branch with an upstream is measured against it; one without (or whose upstream is
      // gone) against every remote, as the work it holds is nowhere else.
      git_oid upstream;
      if (upstreamTip(repo, context.has_config ? &context.config : nullptr, ref.get(), &upstream,
                      &context.refs)) {
        asked[i].upstream = any_count = true;
        // The same commit on both sides: nothing to count, nothing to read.
        if (!git_oid_equal(target, &upstream))
          asked[i].question = counter.AddPair(*target, upstream);
      } else if (unpushed != nullptr) {
        asked[i].unpushed = any_count = any_unpushed = true;
        asked[i].question = counter.AddUnpushed(*target);
      }
    }
    info.IsStale = !info.IsHead && info.Name != "main" && info.Name != "master" &&
                   !info.LastCommitAt.IsZero() &&
                   util::HoursBetween(info.LastCommitAt, clock.Now()) > kStaleHours;
    branches.push_back(std::move(info));
  }

  // The shallow file and the commit-graph are read even for counts that need no walk.
  Expected<void> counted;
  if (any_count) counted = commits.Open();
  if (counted && any_unpushed) {
    auto tips = unpushed->RemoteTips();
    if (tips) {
      counter.SetRemoteTips(**tips);
    } else {
      counted = tips.error();
    }
  }
  if (counted) counted = counter.Run();
  if (!counted) {
    if (auto one = countOneByOne(context, commits, refs, asked, unpushed, branches); !one) {
      return one.error();
    }
    return branches;
  }
  for (size_t i = 0; i < refs.size(); ++i) {
    if (asked[i].question == BranchCounts::kNoQuestion) continue;
    if (asked[i].upstream) {
      branches[i].Ahead = static_cast<int64_t>(counter.Ahead(asked[i].question));
      branches[i].Behind = static_cast<int64_t>(counter.Behind(asked[i].question));
    } else if (asked[i].unpushed) {
      branches[i].Unpushed = static_cast<int64_t>(counter.Unpushed(asked[i].question));
    }
  }
  return branches;
}

Expected<std::vector<report::BranchInfo>> collectBranchDetails(const ScanContext& context,
                                                               CommitSource& commits,
                                                               const util::Clock& clock,
                                                               UnpushedCounter* unpushed) {
  auto refs = listLocalBranches(context.repo, &context.refs, context.head.get());
  if (!refs) return refs.error();
  return describeBranches(context, commits, clock, *refs, unpushed);
}

}  // namespace korvane::gitmonitor
