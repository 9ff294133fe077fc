#pragma once
// The references of one inspection as it began: packed-refs read and parsed once, and the names
// of the loose references that checking the repository's files listed. A name that neither
// holds is missing without another look at the disk, and a packed one is answered from the
// parsed file; a loose one is still read by the library, which follows symbolic references.
// Without the listing (a directory that could not be read to its end, or a context made
// without one) every question goes to the disk as before.

#include <git2.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "util/error.h"

namespace korvane::gitmonitor {

struct RepositoryFiles;
struct DirListing;

class RefSnapshot {
 public:
  RefSnapshot() = default;

  /// The snapshot of `repo`, from what checking its files read (`files` may be null: then
  /// packed-refs is read here and loose names are asked of the disk). With `own_reads`, when
  /// `files` describe the handle's git directory and it is the common one, loose references
  /// and HEAD are read here too, the library asked only what is not plain.
  static RefSnapshot Take(git_repository* repo, RepositoryFiles* files, bool own_reads = false);

  /// Whether packed-refs reads as git reads it; the error (a line git refuses, a file that
  /// cannot be read) otherwise.
  const Expected<void>& packedStatus() const { return packed_status_; }

  /// The object id the reference `name` (a full name, "refs/remotes/origin/main") leads to;
  /// false when it is missing or leads nowhere.
  bool Resolve(git_repository* repo, const std::string& name, git_oid* out) const;

  /// The reference `name` as git_reference_lookup gives it (a symbolic one not followed): the
  /// library's return code, and the reference in `out` on success.
  int Lookup(git_repository* repo, const std::string& name, git_reference** out) const;

  /// HEAD as the inspection reads it: the branch it names ("refs/heads/main", empty when
  /// detached) in `branch`, and what it resolves to in `out`, as git_reference_lookup and then
  /// git_reference_resolve give it (GIT_EUNBORNBRANCH for a branch without a commit).
  int Head(git_repository* repo, std::string* branch, git_reference** out) const;

  /// The common git directory of `repo` (ending in '/'): the one the files were read from, or
  /// the library's; empty when neither is known.
  std::string CommonDir(git_repository* repo) const;

  /// Whether `name` is known to be only in packed-refs (the listing has no loose file of that
  /// name); its id in `out` then.
  bool PackedOnly(const std::string& name, git_oid* out) const;

  /// The names below `prefix` ("refs/heads/"): the loose ones that git would accept as names,
  /// subdirectories taking their place in byte order, then the packed ones not loose too, in
  /// file order. Nothing when the loose names were not listed (the caller asks the disk).
  std::optional<std::vector<std::string>> Names(std::string_view prefix) const;

 private:
  // One reference file or packed line, not followed: what the library's reference database
  // finds for a name.
  struct Found {
    enum Kind { kMissing, kDirect, kSymbolic, kAskLibrary } kind = kAskLibrary;
    git_oid id{};
    std::string target;
  };
  Found find(const std::string& name) const;
  Found parseLoose(const std::string& text) const;
  Found packedOrMissing(const std::string& name) const;
  // The name `name` followed as the library follows it (five levels); kAskLibrary when a step
  // is not plain.
  Found follow(const std::string& name, std::string* resolved_name) const;

  // The handle the library's reference database answers through: `repo` itself, or, for a
  // handle made without a git directory, one the library opens on the git directory the first
  // time it is asked something. Null when that fails.
  git_repository* library(git_repository* repo) const;

  git_repository* repo_ = nullptr;
  mutable RepoPtr library_;
  mutable bool library_failed_ = false;
  Expected<void> packed_status_;
  // Packed names (a trailing CR kept, as in the file) and their ids, in file order and by name.
  std::vector<std::pair<std::string, git_oid>> packed_;
  std::map<std::string, git_oid, std::less<>> packed_by_name_;
  std::unordered_map<std::string, int64_t> loose_;  // the listed loose names, with their sizes
  bool listed_ = false;
  // With own reads: the git directory (ending in '/', the common one too), HEAD's text, and the
  // listings of the git directory and of the top of refs/.
  std::string git_dir_;
  bool own_reads_ = false;
  bool head_found_ = false;
  std::string head_;
  const DirListing* git_dir_listing_ = nullptr;
  const DirListing* refs_top_ = nullptr;
};

/// Whether the library takes `name` as a reference name unchanged: valid, and the same once
/// normalized.
bool plainReferenceName(const std::string& name);

/// The object id the reference `name` leads to, from `refs` when given, else asked of the
/// library; false when it is missing or leads nowhere.
bool resolveReference(git_repository* repo, const RefSnapshot* refs, const std::string& name,
                      git_oid* out);

/// The common git directory of `repo` (ending in '/'), from `refs` when given; empty when
/// unknown.
std::string commonDirectory(git_repository* repo, const RefSnapshot* refs);

}  // namespace korvane::gitmonitor
