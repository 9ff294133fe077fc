#pragma once
// A read-only parser of git's untracked cache, the index's UNTR extension: for each directory git
// listed when it last looked for untracked files, the directory's stat data, the id of its
// .gitignore and the untracked files it held, with what the whole cache was made under (the
// excludes files, the flags of the search, the place and the system). It is never written.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::gitmonitor {

/// The stat data git records of a file or directory, as the index stores it.
struct CachedStat {
  uint32_t ctime_seconds = 0;
  uint32_t ctime_nanos = 0;
  uint32_t mtime_seconds = 0;
  uint32_t mtime_nanos = 0;
  uint32_t dev = 0;
  uint32_t ino = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t size = 0;
};

/// One directory of the cache.
struct UntrackedDir {
  std::string_view name;        ///< its last path component, without a slash; empty for the top
  bool valid = false;           ///< its listing is cached and `stat` is what it was then
  bool check_only = false;      ///< it was only looked into to see whether it held anything
  bool has_exclude_id = false;  ///< `exclude_id` holds the id of its .gitignore as then read
  CachedStat stat;
  git_oid exclude_id{};
  uint32_t files_begin = 0;  ///< its untracked names in UntrackedCache's list of names
  uint32_t files_count = 0;
  uint32_t dirs_begin = 0;  ///< its subdirectories in UntrackedCache's list of children
  uint32_t dirs_count = 0;
};

class UntrackedCache {
 public:
  /// The cache in `data`, the extension's bytes; nothing when they are damaged, as git then
  /// goes without the cache. Every count is weighed against the data before it sizes anything.
  static std::optional<UntrackedCache> Parse(std::string_view data);

  UntrackedCache(UntrackedCache&&) = default;
  UntrackedCache& operator=(UntrackedCache&&) = default;

  /// "Location <working tree>, system <name>": where the cache was made.
  std::string_view ident() const { return ident_; }
  /// The flags of the search that made it; 0 when every untracked file was listed one by one.
  uint32_t dirFlags() const { return dir_flags_; }
  /// The ids of info/exclude and of the user's excludes file then; zero when missing.
  const git_oid& infoExcludeId() const { return info_exclude_id_; }
  const git_oid& excludesFileId() const { return excludes_file_id_; }
  /// The name of the per-directory ignore files: ".gitignore".
  std::string_view excludePerDir() const { return exclude_per_dir_; }

  /// The top of the working tree; null when the cache holds no directory.
  const UntrackedDir* root() const { return dirs_.empty() ? nullptr : &dirs_[0]; }
  /// The untracked names of `dir` (files, and "name/" for a repository of its own).
  std::span<const std::string_view> files(const UntrackedDir& dir) const;
  /// The subdirectories of `dir` that git walked into.
  std::span<const uint32_t> children(const UntrackedDir& dir) const;
  const UntrackedDir& at(uint32_t index) const { return dirs_[index]; }
  /// The subdirectory `name` of `dir`; null when the cache has none.
  const UntrackedDir* child(const UntrackedDir& dir, std::string_view name) const;

 private:
  UntrackedCache() = default;
  bool parseDirs(std::string_view& rest, uint32_t count);

  std::vector<char> data_;  ///< the extension's bytes, which the views below point into
  std::string_view ident_;
  uint32_t dir_flags_ = 0;
  git_oid info_exclude_id_{};
  git_oid excludes_file_id_{};
  std::string_view exclude_per_dir_;
  std::vector<UntrackedDir> dirs_;  ///< in the order git wrote them: depth first, top first
  std::vector<uint32_t> children_;
  std::vector<std::string_view> files_;
};

}  // namespace korvane::gitmonitor
