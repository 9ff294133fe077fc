#include "gitmonitor/status/diskdiff.h"

#include <optional>

#include "gitmonitor/git/gitutil.h"
#include "gitmonitor/repository/repository.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kSymlink = 0120000;
constexpr size_t kChunk = 1024;
// The longest link target read back; git's own limit on Linux.
constexpr size_t kMaxLinkTarget = 4096;

enum class Verdict { kSame, kChanged, kDeleted, kAdded, kHash, kSubmodule, kNestedRepository };

// Nanoseconds count only when the index recorded them; git builds without them store zero.
bool sameTime(const IndexTime& recorded, const util::FileTime& now, bool with_nanos) {
  return recorded.seconds == static_cast<uint32_t>(now.seconds) &&
         (!with_nanos || recorded.nanos == 0 || recorded.nanos == now.nanos);
}

// The stat data git compares, under core.trustCtime and core.checkStat.
bool sameStat(const IndexEntry& e, const util::FileStat& st, const StatusConfig& s) {
  if (!sameTime(e.mtime, st.mtime, s.check_stat_all)) return false;
  if (s.trust_ctime && s.check_stat_all && !sameTime(e.ctime, st.ctime, true)) return false;
  if (s.check_stat_all &&
      (e.ino != static_cast<uint32_t>(st.ino) || e.uid != st.uid || e.gid != st.gid)) {
    return false;
  }
  return true;
}

class Worker {
 public:
  Worker(git_repository* repo, const DiskSetup& setup, const IndexFile& index,
         const std::unordered_set<std::string_view>* real_dirs)
      : repo_(repo), setup_(setup), index_(index), real_dirs_(real_dirs) {}

  Code compare(const IndexEntry& e) {
    switch (judge(e)) {
      case Verdict::kSame:
        return Code::kUnchanged;
      case Verdict::kChanged:
        return Code::kModified;
      case Verdict::kDeleted:
        return Code::kDeleted;
      case Verdict::kAdded:
        return Code::kAdded;
      case Verdict::kHash:
        return contentChanged(e, fullPath(e.path)) ? Code::kModified : Code::kUnchanged;
      case Verdict::kSubmodule:
        return submoduleCode(e, fullPath(e.path));
      case Verdict::kNestedRepository:
        return nestedRepository(fullPath(e.path)) ? Code::kModified : Code::kDeleted;
    }
    return Code::kModified;
  }

 private:
  std::string fullPath(std::string_view rel) const { return setup_.workdir + std::string(rel); }

  // The status of `rel`, a link not followed: relative to the open working tree when there is
  // one, so that the kernel does not walk the leading directories of the whole path each time.
  util::SysResult<util::FileStat> linkStat(std::string_view rel) {
    rel_.assign(rel);
    return setup_.top != nullptr ? setup_.top->LinkStat(rel_) : util::LinkStat(fullPath(rel));
  }

  Verdict judge(const IndexEntry& e) {
    const StatusConfig& s = setup_.settings;
    const uint32_t type = e.mode & kTypeMask;
    // The user promised this file does not change.
    if (e.flags & GIT_INDEX_ENTRY_VALID) return Verdict::kSame;
    if (e.skipWorktree()) {
      // Outside the sparse checkout: not looked at. In a sparse checkout git takes back the
      // files that are on disk all the same, and compares them as any other.
      if (!s.sparse_checkout || s.expect_files_outside || e.sparseDir()) return Verdict::kSame;
    }
    const auto found = linkStat(e.path);
    if (!found) {
      if (e.skipWorktree()) return Verdict::kSame;
      return type == kGitlink && submoduleIgnored(e) ? Verdict::kSame : Verdict::kDeleted;
    }
    const util::FileStat& st = *found;
    // A file reached through a link to a directory is not the tracked file: that is gone.
    if (!leadingDirectoriesReal(e.path)) {
      return type == kGitlink && submoduleIgnored(e) ? Verdict::kSame : Verdict::kDeleted;
    }
    if (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) return Verdict::kAdded;
    if (type == kGitlink) {
      if (submoduleIgnored(e)) return Verdict::kSame;
      return st.isDir() ? Verdict::kSubmodule : Verdict::kChanged;
    }
    // A directory where a file was tracked: the file is gone, its content is untracked; unless
    // the directory is a repository of its own, which git sees as a change of type.
    if (st.isDir()) return Verdict::kNestedRepository;
    if (type == kSymlink) {
      if (!st.isLink() && (s.symlinks || !st.isRegular())) return Verdict::kChanged;
    } else if (!st.isRegular()) {
      return Verdict::kChanged;
    } else if (s.trust_exec_bit && st.ownerExecutable() != ((e.mode & 0100) != 0)) {
      return Verdict::kChanged;
    }
    if (e.size != static_cast<uint32_t>(st.size)) {
      // A zero size may be a racily-clean entry that git smudged on purpose, or an entry that
      // never had stat data (a sparse directory taken apart): read the content.
      return e.size == 0 ? Verdict::kHash : Verdict::kChanged;
    }
    if (!sameStat(e, st, s)) return Verdict::kHash;
    // Written in the same second as the index (or later): equal stat data proves nothing.
    if (index_.mtime.seconds != 0 && index_.mtime.seconds <= e.mtime.seconds) return Verdict::kHash;
    return Verdict::kSame;
  }

  // Whether every directory above `path` is a directory and no link, remembering the last
  // directory found so (the entries come in path order, so neighbours share it).
  bool leadingDirectoriesReal(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return true;
    const std::string_view dir = path.substr(0, slash);
    if (dir == checked_dir_) return true;
    if (real_dirs_ != nullptr && real_dirs_->count(dir) != 0) {
      checked_dir_.assign(dir);
      return true;
    }
    // The directories shared with the last one checked are known to be fine.
    size_t same = 0;
    while (same < dir.size() && same < checked_dir_.size() && dir[same] == checked_dir_[same]) {
      ++same;
    }
    size_t from = 0;
    if (same == checked_dir_.size() && !checked_dir_.empty() && dir[same] == '/') {
      from = same + 1;  // below the directory checked last
    } else if (same == dir.size() && checked_dir_[same] == '/') {
      return true;  // above it
    } else {
      const size_t slash = dir.substr(0, same).rfind('/');
      from = slash == std::string_view::npos ? 0 : slash + 1;
    }
    for (size_t end = dir.find('/', from);; end = dir.find('/', end + 1)) {
      const size_t upto = end == std::string_view::npos ? dir.size() : end;
      const auto st = linkStat(dir.substr(0, upto));
      if (!st) return true;  // missing: the entry's own status call fails
      if (!st->isDir()) return false;
      if (end == std::string_view::npos) break;
    }
    checked_dir_.assign(dir);
    return true;
  }

  bool submoduleIgnored(const IndexEntry& e) {
    return setup_.submodule_mode && setup_.submodule_mode(e.path) == SubmoduleIgnore::kAll;
  }

  git_repository* handle() {
    if (repo_ == nullptr && !open_failed_) {
      auto opened = openRepository(setup_.workdir);
      if (opened) {
        owned_ = std::move(*opened);
        repo_ = owned_.get();
      } else {
        open_failed_ = true;
      }
    }
    return repo_;
  }

  std::optional<std::string> readBlob(const git_oid& id) {
    git_repository* repo = handle();
    git_odb* odb = nullptr;
    if (repo == nullptr || !gitOk(git_repository_odb(&odb, repo))) return std::nullopt;
    OdbPtr owner(odb);
    git_odb_object* object = nullptr;
    if (!gitOk(git_odb_read(&object, odb, &id))) return std::nullopt;
    std::optional<std::string> data;
    if (git_odb_object_type(object) == GIT_OBJECT_BLOB) {
      data.emplace(static_cast<const char*>(git_odb_object_data(object)),
                   git_odb_object_size(object));
    }
    git_odb_object_free(object);
    return data;
  }

  bool contentChanged(const IndexEntry& e, const std::string& full) {
    git_oid oid;
    const auto st = util::LinkStat(full);
    if (st && st->isLink()) {
      auto target = util::ReadLink(full, kMaxLinkTarget);
      if (!target) return true;
      if (!gitOk(git_odb_hash(&oid, target->data(), target->size(), GIT_OBJECT_BLOB))) return true;
      return !git_oid_equal(&oid, &e.id);
    }
    // The path, not the file, chooses the conversion from the attributes.
    const BlobReader blobs = [this](const git_oid& id) { return readBlob(id); };
    CheckinConversion conversion;
    if (setup_.attributes != nullptr) conversion = setup_.attributes->ConversionFor(e.path, blobs);
    if (conversion == CheckinConversion{}) {
      if (!gitOk(git_odb_hashfile(&oid, full.c_str(), GIT_OBJECT_BLOB))) return true;
      return !git_oid_equal(&oid, &e.id);
    }
    auto content = util::ReadWholeFile(full);
    if (!content) return true;
    std::string converted;
    const auto indexed_has_crlf = [&]() {
      auto indexed = readBlob(e.id);
      return indexed && hasTextCrlf(*indexed);
    };
    const std::string& data =
        convertToGit(*content, conversion, indexed_has_crlf, &converted) ? converted : *content;
    if (!gitOk(git_odb_hash(&oid, data.data(), data.size(), GIT_OBJECT_BLOB))) return true;
    return !git_oid_equal(&oid, &e.id);
  }

  Code submoduleCode(const IndexEntry& e, const std::string& full) {
    if (submoduleMoved(e, full)) return Code::kModified;
    const SubmoduleIgnore mode =
        setup_.submodule_mode ? setup_.submodule_mode(e.path) : SubmoduleIgnore::kDirty;
    if (mode == SubmoduleIgnore::kDirty || !setup_.submodule_content) return Code::kUnchanged;
    const bool ignore_untracked = mode == SubmoduleIgnore::kUntracked;
    switch (setup_.submodule_content(full, ignore_untracked)) {
      case SubmoduleChange::kModified:
        return Code::kModified;
      case SubmoduleChange::kUntracked:
        return ignore_untracked ? Code::kUnchanged : Code::kUntrackedInSubmodule;
      case SubmoduleChange::kNone:
        break;
    }
    return Code::kUnchanged;
  }

  // Only the checked-out commit counts; an uninitialised submodule is unchanged.
  static bool submoduleMoved(const IndexEntry& e, const std::string& full) {
    auto sub = openRepository(full);
    if (!sub) return false;
    git_oid head;
    if (!gitOk(git_reference_name_to_id(&head, sub->get(), "HEAD"))) return false;
    return !git_oid_equal(&head, &e.id);
  }

  // A directory in place of a tracked file is a change of type when it is a repository whose
  // HEAD names a commit, as git resolves it; otherwise the file is simply gone.
  static bool nestedRepository(const std::string& full) {
    auto sub = openRepository(full);
    if (!sub) return false;
    git_oid head;
    return gitOk(git_reference_name_to_id(&head, sub->get(), "HEAD"));
  }

  git_repository* repo_;
  const DiskSetup& setup_;
  const IndexFile& index_;
  const std::unordered_set<std::string_view>* real_dirs_;
  std::string rel_;  // the path of the last status call, kept for its buffer
  RepoPtr owned_;
  bool open_failed_ = false;
  std::string checked_dir_;
};

void compareRange(Worker& worker, const IndexFile& index, size_t begin, size_t end,
                  std::vector<Code>& codes) {
  for (size_t i = begin; i < end; ++i) {
    const IndexEntry& e = index.entries[i];
    if (e.stage() != 0) continue;  // a conflict is reported from the index alone
    codes[i] = worker.compare(e);
  }
}

}  // namespace

DiskComparison::DiskComparison(const DiskSetup& setup, const IndexFile& index)
    : setup_(setup), index_(index), codes_(index.entries.size(), Code::kUnchanged) {}

DiskComparison::~DiskComparison() {
  for (auto& th : helpers_) {
    if (th.joinable()) th.join();
  }
}

// Each thread writes only the codes of the chunks it claimed, so no two touch the same slot.
void DiskComparison::run(git_repository* repo,
                         const std::unordered_set<std::string_view>* real_dirs) {
  Worker worker(repo, setup_, index_, real_dirs);
  const size_t n = index_.entries.size();
  for (;;) {
    const size_t begin = next_.fetch_add(kChunk);
    if (begin >= n) return;
    compareRange(worker, index_, begin, std::min(n, begin + kChunk), codes_);
  }
}

void DiskComparison::Start(unsigned helpers) {
  // An exception may not leave a thread (it would end the process): it is kept and rethrown by
  // Finish on the inspection's own thread, which turns it into the repository's error.
  for (unsigned t = 0; t < helpers; ++t) {
    helpers_.emplace_back([this] {
      try {
        run(nullptr, nullptr);
      } catch (...) {
        std::lock_guard lock(failure_mu_);
        if (!failure_) failure_ = std::current_exception();
      }
    });
  }
}

std::vector<Code> DiskComparison::Finish(git_repository* repo,
                                         const std::vector<std::string>* real_dirs) {
  std::unordered_set<std::string_view> known;
  if (real_dirs != nullptr) known.insert(real_dirs->begin(), real_dirs->end());
  run(repo, real_dirs != nullptr ? &known : nullptr);
  for (auto& th : helpers_) th.join();
  helpers_.clear();
  if (failure_) std::rethrow_exception(failure_);
  return std::move(codes_);
}

}  // namespace korvane::gitmonitor
