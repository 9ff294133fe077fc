#include "gitmonitor/diskdiff.h"

#include <cerrno>

#include "gitmonitor/gitutil.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {
namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kSymlink = 0120000;
constexpr uint32_t kRegular = 0100000;
constexpr size_t kChunk = 1024;

enum class Verdict { kSame, kChanged, kDeleted, kAdded, kHash, kSubmodule };

// Nanoseconds count only when the index recorded them; git builds without them store zero.
bool sameTime(const IndexTime& recorded, const timespec& now) {
  return recorded.seconds == static_cast<uint32_t>(now.tv_sec) &&
         (recorded.nanos == 0 || recorded.nanos == static_cast<uint32_t>(now.tv_nsec));
}

Verdict judge(const IndexEntry& e, const std::string& full, const IndexTime& index_mtime) {
  // The user promised these files do not change, or they are outside a sparse checkout.
  if ((e.flags & GIT_INDEX_ENTRY_VALID) || (e.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) {
    return Verdict::kSame;
  }
  util::FileStat st;
  if (util::LinkStat(full, &st) != 0) return Verdict::kDeleted;
  if (e.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) return Verdict::kAdded;
  const uint32_t type = e.mode & kTypeMask;
  if (type == kGitlink) return S_ISDIR(st.st_mode) ? Verdict::kSubmodule : Verdict::kChanged;
  // A directory where a file was tracked means the file is gone; its content is untracked.
  if (S_ISDIR(st.st_mode)) return Verdict::kDeleted;
  if (type == kSymlink) {
    if (!S_ISLNK(st.st_mode) && (util::kHasSymlinks || !S_ISREG(st.st_mode))) {
      return Verdict::kChanged;
    }
  } else if (!S_ISREG(st.st_mode)) {
    return Verdict::kChanged;
  } else if (util::kHasExecBit && ((st.st_mode & S_IXUSR) != 0) != ((e.mode & 0100) != 0)) {
    return Verdict::kChanged;
  }
  if (e.size != static_cast<uint32_t>(st.st_size)) {
    // A zero size may be a racily-clean entry that git smudged on purpose: read the content.
    return e.size == 0 ? Verdict::kHash : Verdict::kChanged;
  }
  if (!sameTime(e.mtime, st.st_mtim) || !sameTime(e.ctime, st.st_ctim) ||
      e.ino != static_cast<uint32_t>(st.st_ino) || e.uid != st.st_uid || e.gid != st.st_gid) {
    return Verdict::kHash;
  }
  // Written in the same second as the index (or later): equal stat data proves nothing.
  if (index_mtime.seconds != 0 && index_mtime.seconds <= e.mtime.seconds) return Verdict::kHash;
  return Verdict::kSame;
}

class Worker {
 public:
  // libgit2 cannot read a split index, and it reads the index for the attributes that choose a
  // file's filters (leaking what it read when it fails): such files are hashed as they are.
  Worker(git_repository* repo, const std::string& workdir, bool split_index)
      : repo_(repo), workdir_(workdir), split_index_(split_index) {}

  char resolve(Verdict v, const IndexEntry& e, const std::string& full) {
    switch (v) {
      case Verdict::kSame:
        return ' ';
      case Verdict::kChanged:
        return 'M';
      case Verdict::kDeleted:
        return 'D';
      case Verdict::kAdded:
        return 'A';
      case Verdict::kHash:
        return contentChanged(e, full) ? 'M' : ' ';
      case Verdict::kSubmodule:
        return submoduleMoved(e, full) ? 'M' : ' ';
    }
    return 'M';
  }

 private:
  git_repository* handle() {
    if (repo_ == nullptr && !open_failed_) {
      auto opened = openRepository(workdir_);
      if (opened) {
        owned_ = std::move(*opened);
        repo_ = owned_.get();
      } else {
        open_failed_ = true;
      }
    }
    return repo_;
  }

  bool contentChanged(const IndexEntry& e, const std::string& full) {
    git_oid oid;
    if ((e.mode & kTypeMask) == kSymlink) {
      std::string target(4096, '\0');
      ssize_t n = util::ReadLink(full, target.data(), target.size());
      if (n < 0) return true;
      if (git_odb_hash(&oid, target.data(), static_cast<size_t>(n), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return true;
      }
      return !git_oid_equal(&oid, &e.id);
    }
    git_repository* repo = split_index_ ? nullptr : handle();
    // The path, not the file, chooses the filters (line endings, ident) from the attributes.
    if (repo == nullptr || git_repository_hashfile(&oid, repo, std::string(e.path).c_str(),
                                                   GIT_OBJECT_BLOB, nullptr) < 0) {
      git_error_clear();
      // libgit2 reads the index for attributes and cannot read a split one: hash the bytes.
      if (git_odb_hashfile(&oid, full.c_str(), GIT_OBJECT_BLOB) < 0) {
        git_error_clear();
        return true;
      }
    }
    return !git_oid_equal(&oid, &e.id);
  }

  // Only the checked-out commit counts; an uninitialised submodule is unchanged.
  static bool submoduleMoved(const IndexEntry& e, const std::string& full) {
    auto sub = openRepository(full);
    if (!sub) {
      git_error_clear();
      return false;
    }
    git_oid head;
    if (git_reference_name_to_id(&head, sub->get(), "HEAD") < 0) {
      git_error_clear();
      return false;
    }
    return !git_oid_equal(&head, &e.id);
  }

  git_repository* repo_;
  const std::string& workdir_;
  RepoPtr owned_;
  bool open_failed_ = false;
  bool split_index_ = false;
};

void compareRange(Worker& worker, const std::string& workdir, const IndexFile& index, size_t begin,
                  size_t end, std::vector<char>& codes) {
  std::string full = workdir;
  for (size_t i = begin; i < end; ++i) {
    const IndexEntry& e = index.entries[i];
    full.resize(workdir.size());
    full += e.path;
    codes[i] = worker.resolve(judge(e, full, index.mtime), e, full);
  }
}

}  // namespace

DiskComparison::DiskComparison(const std::string& workdir, const IndexFile& index)
    : workdir_(workdir), index_(index), codes_(index.entries.size(), ' ') {}

DiskComparison::~DiskComparison() {
  for (auto& th : helpers_) {
    if (th.joinable()) th.join();
  }
}

// Each thread writes only the codes of the chunks it claimed, so no two touch the same slot.
void DiskComparison::run(git_repository* repo) {
  Worker worker(repo, workdir_, index_.split);
  const size_t n = index_.entries.size();
  for (;;) {
    const size_t begin = next_.fetch_add(kChunk);
    if (begin >= n) return;
    compareRange(worker, workdir_, index_, begin, std::min(n, begin + kChunk), codes_);
  }
}

void DiskComparison::Start(unsigned helpers) {
  // An exception may not leave a thread (it would end the process): it is kept and rethrown by
  // Finish on the inspection's own thread, which turns it into the repository's error.
  for (unsigned t = 0; t < helpers; ++t) {
    helpers_.emplace_back([this] {
      try {
        run(nullptr);
      } catch (...) {
        std::lock_guard lock(failure_mu_);
        if (!failure_) failure_ = std::current_exception();
      }
    });
  }
}

std::vector<char> DiskComparison::Finish(git_repository* repo) {
  run(repo);
  for (auto& th : helpers_) th.join();
  helpers_.clear();
  if (failure_) std::rethrow_exception(failure_);
  return std::move(codes_);
}

std::vector<char> compareWithDisk(git_repository* repo, const std::string& workdir,
                                  const IndexFile& index, unsigned threads) {
  DiskComparison comparison(workdir, index);
  comparison.Start(threads > 1 ? threads - 1 : 0);
  return comparison.Finish(repo);
}

}  // namespace korvane::gitmonitor
