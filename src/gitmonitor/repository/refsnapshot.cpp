#include "gitmonitor/repository/refsnapshot.h"

#include <algorithm>

#include "gitmonitor/formats/packedrefs.h"
#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"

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

RefSnapshot RefSnapshot::Take(git_repository* repo, RepositoryFiles* files) {
  RefSnapshot snapshot;
  snapshot.repo_ = repo;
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
    snapshot.loose_.insert(files->loose_refs.begin(), files->loose_refs.end());
    snapshot.listed_ = true;
  }
  return snapshot;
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
  for (const std::string& name : loose_) {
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
