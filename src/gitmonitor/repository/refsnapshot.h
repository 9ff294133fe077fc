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
#include <unordered_set>
#include <vector>

#include "util/error.h"

namespace korvane::gitmonitor {

struct RepositoryFiles;

class RefSnapshot {
 public:
  RefSnapshot() = default;

  /// The snapshot of `repo`, from what checking its files read (`files` may be null: then
  /// packed-refs is read here and loose names are asked of the disk).
  static RefSnapshot Take(git_repository* repo, RepositoryFiles* files);

  /// Whether packed-refs reads as git reads it; the error (a line git refuses, a file that
  /// cannot be read) otherwise.
  const Expected<void>& packedStatus() const { return packed_status_; }

  /// The object id the reference `name` (a full name, "refs/remotes/origin/main") leads to;
  /// false when it is missing or leads nowhere.
  bool Resolve(git_repository* repo, const std::string& name, git_oid* out) const;

  /// Whether `name` is known to be only in packed-refs (the listing has no loose file of that
  /// name); its id in `out` then.
  bool PackedOnly(const std::string& name, git_oid* out) const;

  /// The names below `prefix` ("refs/heads/"): the loose ones that git would accept as names,
  /// subdirectories taking their place in byte order, then the packed ones not loose too, in
  /// file order. Nothing when the loose names were not listed (the caller asks the disk).
  std::optional<std::vector<std::string>> Names(std::string_view prefix) const;

 private:
  git_repository* repo_ = nullptr;
  Expected<void> packed_status_;
  // Packed names (a trailing CR kept, as in the file) and their ids, in file order and by name.
  std::vector<std::pair<std::string, git_oid>> packed_;
  std::map<std::string, git_oid, std::less<>> packed_by_name_;
  std::unordered_set<std::string> loose_;
  bool listed_ = false;
};

/// The object id the reference `name` leads to, from `refs` when given, else asked of the
/// library; false when it is missing or leads nowhere.
bool resolveReference(git_repository* repo, const RefSnapshot* refs, const std::string& name,
                      git_oid* out);

}  // namespace korvane::gitmonitor
