#include "gitmonitor/repository/refsnapshot.h"

#include <git2/sys/refs.h>

#include <algorithm>

#include "gitmonitor/formats/packedrefs.h"
#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// The references each working tree keeps in its own git directory; the listing is of the
// common one, so these are always asked of the disk.
bool perWorktree(std::string_view name) {
  for (std::string_view prefix : {"refs/bisect/", "refs/worktree/", "refs/rewritten/"}) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Whether the listing covers `name`: a file at the top of refs/, or one below a listed tree.
bool listedName(std::string_view name) {
  if (!name.starts_with("refs/")) return false;
  if (name.find('/', 5) == std::string_view::npos) return true;
  for (std::string_view tree : kListedRefTrees) {
    if (name.starts_with(tree)) return true;
  }
  return false;
}

// How many symbolic references the library follows before it gives up.
constexpr int kMaxNesting = 5;
// The longest reference name the library takes, its terminating NUL included.
constexpr size_t kMaxRefName = 1024;
constexpr std::string_view kSymbolicPrefix = "ref: ";

bool nameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The names nearly every question asks: HEAD, or "refs/" and components of letters, digits, '-',
// '_' and '.', none empty, starting with '.', ending in ".lock" or holding "..", and no '.' at
// the end. The library's rules take all of them unchanged.
bool commonName(std::string_view name) {
  if (name == "HEAD") return true;
  if (!name.starts_with("refs/") || name.size() >= kMaxRefName || name.back() == '.') return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(start, i - start);
      if (part.empty() || part[0] == '.' || part.ends_with(".lock")) return false;
      start = i + 1;
      continue;
    }
    if (!nameByte(name[i]) || (name[i] == '.' && name[i - 1] == '.')) return false;
  }
  return true;
}

}  // namespace

bool plainReferenceName(const std::string& name) {
  if (commonName(name)) return true;
  if (name.empty() || name.size() >= kMaxRefName) return false;
  char normalized[kMaxRefName];
  if (!gitOk(git_reference_normalize_name(normalized, sizeof normalized, name.c_str(),
                                          GIT_REFERENCE_FORMAT_ALLOW_ONELEVEL))) {
    return false;
  }
  return name == normalized;
}

namespace {

bool gitSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Byte order with each directory taking its place among its siblings: "a/x" before "a-b",
// as a listing sorted directory by directory gives them.
bool componentLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(a[i] == '/' ? '\0' : a[i]);
    const auto cb = static_cast<unsigned char>(b[i] == '/' ? '\0' : b[i]);
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

}  // namespace

RefSnapshot RefSnapshot::Take(git_repository* repo, RepositoryFiles* files, bool own_reads) {
  RefSnapshot snapshot;
  snapshot.repo_ = repo;
  if (own_reads && files != nullptr && files->git_dir == files->common_dir) {
    snapshot.own_reads_ = true;
    snapshot.git_dir_ = files->git_dir;
    snapshot.head_found_ = files->head_found;
    snapshot.head_ = files->head;
    snapshot.git_dir_listing_ = &files->git_dir_listing;
    snapshot.refs_top_ = &files->refs_top;
  }
  Expected<std::string> text = std::string();
  if (files != nullptr && files->packed_refs_read) {
    text = std::move(files->packed_refs);
  } else {
    text = readPackedRefsFile(repo);
  }
  if (!text) {
    snapshot.packed_status_ = text.error();
  } else if (auto refs = parsePackedRefs(*text); !refs) {
    snapshot.packed_status_ = refs.error();
  } else {
    snapshot.packed_.reserve(refs->size());
    for (const PackedRef& ref : *refs) {
      snapshot.packed_.emplace_back(std::string(ref.name), ref.id);
      // The first of two lines naming one reference is the one a lookup finds.
      snapshot.packed_by_name_.emplace(std::string(ref.name), ref.id);
    }
  }
  if (files != nullptr && files->loose_refs_listed && snapshot.packed_status_) {
    for (const RepositoryFiles::LooseRef& ref : files->loose_refs) {
      snapshot.loose_.emplace(ref.name, ref.size);
    }
    snapshot.listed_ = true;
  }
  if (!snapshot.listed_) snapshot.own_reads_ = false;
  return snapshot;
}

RefSnapshot::Found RefSnapshot::parseLoose(const std::string& text) const {
  Found found;
  // As the library reads a reference file: "ref: " and a name, or an id of 40 hexadecimal
  // digits followed by nothing or a blank. Anything else is damage for the library to report.
  if (text.starts_with(kSymbolicPrefix)) {
    size_t end = text.size();
    while (end > 0 && gitSpace(text[end - 1])) --end;
    if (end <= kSymbolicPrefix.size()) return found;
    found.target = text.substr(kSymbolicPrefix.size(), end - kSymbolicPrefix.size());
    if (!plainReferenceName(found.target)) return found;
    found.kind = Found::kSymbolic;
    return found;
  }
  if (text.size() < GIT_OID_HEXSZ || (text.size() > GIT_OID_HEXSZ && text[GIT_OID_HEXSZ] != '\0' &&
                                      !gitSpace(text[GIT_OID_HEXSZ]))) {
    return found;
  }
  if (!gitOk(git_oid_fromstrn(&found.id, text.data(), GIT_OID_HEXSZ))) return found;
  found.kind = Found::kDirect;
  return found;
}

RefSnapshot::Found RefSnapshot::packedOrMissing(const std::string& name) const {
  Found found;
  auto it = packed_by_name_.find(name);
  if (it == packed_by_name_.end()) {
    found.kind = Found::kMissing;
  } else {
    found.kind = Found::kDirect;
    git_oid_cpy(&found.id, &it->second);
  }
  return found;
}

RefSnapshot::Found RefSnapshot::find(const std::string& name) const {
  if (name == "HEAD") {
    if (!head_found_) return Found{};
    return parseLoose(head_);
  }
  // A name the listings show has no loose file is in packed-refs or nowhere.
  if (listedName(name) && loose_.count(name) == 0) return packedOrMissing(name);
  if (name.starts_with("refs/")) {
    const size_t slash = name.find('/', 5);
    if (slash != std::string::npos && refs_top_->Absent(name.substr(5, slash - 5))) {
      return packedOrMissing(name);
    }
  } else if (git_dir_listing_->Absent(name.substr(0, name.find('/')))) {
    return packedOrMissing(name);
  }
  // The file itself: as the library reads it, a missing one (or a directory) leaves packed-refs
  // to answer. Only a regular file of a reference's size is a reference; anything else in its
  // place is none. A listed one was found such a file, of the size the listing gave.
  const std::string path = git_dir_ + name;
  auto fd = util::OpenForReading(path);
  if (!fd) {
    const int code = fd.error().code;
    if (fd.error().notFound() || code == ENOTDIR) return packedOrMissing(name);
    return Found{};
  }
  util::SysResult<util::FileStat> st = util::SysError{};
  if (auto listed = loose_.find(name); listed != loose_.end()) {
    util::FileStat known;
    known.type = util::FileType::kRegular;
    known.size = listed->second;
    st = known;
  } else {
    st = util::StatOf(*fd);
  }
  if (!st) return Found{};
  if (st->isDir()) return packedOrMissing(name);
  if (!st->isRegular() || static_cast<uint64_t>(st->size) > kMaxReferenceFileSize) {
    Found none;
    none.kind = Found::kMissing;
    return none;
  }
  auto text = util::ReadOpenFile(*fd, path, nullptr, kMaxReferenceFileSize, &*st);
  if (!text) return Found{};
  return parseLoose(*text);
}

RefSnapshot::Found RefSnapshot::follow(const std::string& name, std::string* resolved_name) const {
  if (!plainReferenceName(name)) return Found{};
  Found found = find(name);
  std::string at = name;
  for (int nesting = 0; nesting < kMaxNesting && found.kind == Found::kSymbolic; ++nesting) {
    at = found.target;
    found = find(at);
  }
  // Still symbolic after the last level: the library's error.
  if (found.kind == Found::kSymbolic) return Found{};
  if (resolved_name != nullptr) *resolved_name = std::move(at);
  return found;
}

int RefSnapshot::Lookup(git_repository* repo, const std::string& name, git_reference** out) const {
  if (own_reads_ && repo == repo_ && plainReferenceName(name)) {
    const Found found = find(name);
    if (found.kind == Found::kMissing) {
      git_error_set_str(GIT_ERROR_REFERENCE, "reference not found");
      return GIT_ENOTFOUND;
    }
    if (found.kind == Found::kDirect) {
      *out = git_reference__alloc(name.c_str(), &found.id, nullptr);
      return *out != nullptr ? 0 : GIT_ERROR;
    }
    if (found.kind == Found::kSymbolic) {
      *out = git_reference__alloc_symbolic(name.c_str(), found.target.c_str());
      return *out != nullptr ? 0 : GIT_ERROR;
    }
  }
  git_repository* library_repo = library(repo);
  if (library_repo == nullptr) return GIT_ERROR;
  return git_reference_lookup(out, library_repo, name.c_str());
}

int RefSnapshot::Head(git_repository* repo, std::string* branch, git_reference** out) const {
  branch->clear();
  if (own_reads_ && repo == repo_) {
    const Found head = find("HEAD");
    if (head.kind == Found::kDirect) {
      *out = git_reference__alloc("HEAD", &head.id, nullptr);
      return *out != nullptr ? 0 : GIT_ERROR;
    }
    if (head.kind == Found::kSymbolic) {
      std::string name;
      const Found tip = follow(head.target, &name);
      if (tip.kind == Found::kDirect) {
        *branch = head.target;
        *out = git_reference__alloc(name.c_str(), &tip.id, nullptr);
        return *out != nullptr ? 0 : GIT_ERROR;
      }
      if (tip.kind == Found::kMissing) {
        *branch = head.target;
        git_error_set_str(GIT_ERROR_REFERENCE, "reference not found");
        return GIT_EUNBORNBRANCH;
      }
    }
  }
  // What is not plain is read by the library, which says what is wrong with it.
  repo = library(repo);
  if (repo == nullptr) return GIT_ERROR;
  git_reference* raw = nullptr;
  int rc = git_reference_lookup(&raw, repo, "HEAD");
  if (rc == 0 && git_reference_type(raw) == GIT_REFERENCE_SYMBOLIC) {
    ReferencePtr symbolic(raw);
    raw = nullptr;
    *branch = git_reference_symbolic_target(symbolic.get());
    rc = git_reference_resolve(&raw, symbolic.get());
    // A branch that does not exist yet is an unborn one, as git_repository_head says.
    if (rc == GIT_ENOTFOUND) rc = GIT_EUNBORNBRANCH;
  }
  if (rc == 0) *out = raw;
  return rc;
}

bool RefSnapshot::PackedOnly(const std::string& name, git_oid* out) const {
  if (!listed_ || !listedName(name) || loose_.count(name) != 0) {
    return false;
  }
  auto it = packed_by_name_.find(name);
  if (it == packed_by_name_.end()) return false;
  git_oid_cpy(out, &it->second);
  return true;
}

bool RefSnapshot::Resolve(git_repository* repo, const std::string& name, git_oid* out) const {
  if (own_reads_ && repo == repo_) {
    const Found found = follow(name, nullptr);
    if (found.kind == Found::kDirect) {
      git_oid_cpy(out, &found.id);
      return true;
    }
    if (found.kind == Found::kMissing) return false;
  }
  repo = library(repo);
  if (repo == nullptr) return false;
  if (!listed_ || repo != repo_ || perWorktree(name) || loose_.count(name) != 0) {
    return gitOk(git_reference_name_to_id(out, repo, name.c_str()));
  }
  if (!listedName(name)) {
    // A name the listing does not cover ("origin/main" as a short name's first reading is a
    // file of the git directory itself; refs/tags/... is not listed): one look tells whether
    // a loose file is there. Only a regular file of a reference's size is the library's to
    // read; anything else there is no reference.
    const char* dir =
        name.starts_with("refs/") ? git_repository_commondir(repo) : git_repository_path(repo);
    if (dir == nullptr) return gitOk(git_reference_name_to_id(out, repo, name.c_str()));
    if (auto st = util::Stat(std::string(dir) + name)) {
      if (!st->isRegular() || static_cast<uint64_t>(st->size) > kMaxReferenceFileSize) {
        return false;
      }
      return gitOk(git_reference_name_to_id(out, repo, name.c_str()));
    } else if (!st.error().notFound()) {
      return gitOk(git_reference_name_to_id(out, repo, name.c_str()));
    }
  }
  auto it = packed_by_name_.find(name);
  if (it == packed_by_name_.end()) return false;
  git_oid_cpy(out, &it->second);
  return true;
}

git_repository* RefSnapshot::library(git_repository* repo) const {
  if (git_repository_path(repo) != nullptr || repo != repo_ || git_dir_.empty()) return repo;
  if (library_ == nullptr && !library_failed_) {
    git_repository* raw = nullptr;
    if (gitOk(git_repository_open_bare(&raw, git_dir_.c_str()))) {
      library_.reset(raw);
    } else {
      library_failed_ = true;
    }
  }
  return library_.get();
}

std::string RefSnapshot::CommonDir(git_repository* repo) const {
  if (own_reads_ && repo == repo_) return git_dir_;
  const char* dir = git_repository_commondir(repo);
  return dir != nullptr ? dir : "";
}

std::string commonDirectory(git_repository* repo, const RefSnapshot* refs) {
  if (refs != nullptr) return refs->CommonDir(repo);
  const char* dir = git_repository_commondir(repo);
  return dir != nullptr ? dir : "";
}

bool resolveReference(git_repository* repo, const RefSnapshot* refs, const std::string& name,
                      git_oid* out) {
  if (refs != nullptr) return refs->Resolve(repo, name, out);
  return gitOk(git_reference_name_to_id(out, repo, name.c_str()));
}

std::optional<std::vector<std::string>> RefSnapshot::Names(std::string_view prefix) const {
  bool listed_tree = false;
  for (std::string_view tree : kListedRefTrees)
    listed_tree = listed_tree || prefix.starts_with(tree);
  if (!listed_ || !listed_tree) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [name, size] : loose_) {
    if (!name.starts_with(prefix)) continue;
    int valid = 0;
    // Lock files and other names git would never create as branches are not branches.
    if (git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), componentLess);
  std::unordered_set<std::string_view> seen(names.begin(), names.end());
  std::vector<std::string> packed;
  for (const auto& [raw, id] : packed_) {
    std::string_view name = raw;
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    // A name longer than any reference file could hold is one git never made: it is passed
    // over, before the library's name check, which takes seconds on a megabyte of "a/a/a/...".
    if (name.size() > kMaxReferenceFileSize || !name.starts_with(prefix)) continue;
    if (seen.insert(name).second) packed.emplace_back(name);
  }
  for (std::string& name : packed) names.push_back(std::move(name));
  return names;
}

}  // namespace korvane::gitmonitor
