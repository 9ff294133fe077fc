#pragma once
// Checks, before libgit2 opens a repository, that the files it will read are regular files of
// a size fitting their kind: a named pipe or device in their place would block the scan or
// never end, and the library reads each of them whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {

/// A reference file (HEAD, a loose reference) holds an object id or "ref: " and a name.
inline constexpr uint64_t kMaxReferenceFileSize = 4 * 1024;
/// packed-refs: about 60 bytes a reference.
inline constexpr uint64_t kMaxPackedRefsSize = uint64_t{256} << 20;
/// The most bytes of an ignore or attributes file that git reads; a larger file is ignored.
inline constexpr uint64_t kMaxPatternFileSize = uint64_t{100} << 20;

/// A pattern file as read: whether it is there (a regular file within git's size limit), and
/// its text.
struct PatternFile {
  bool present = false;
  std::string text;
};

/// The trees of the common refs/ directory whose loose references are checked and listed
/// (RepositoryFiles::loose_refs), besides the files at its top: what an inspection lists.
inline constexpr std::string_view kListedRefTrees[] = {"refs/heads/", "refs/remotes/",
                                                       "refs/replace/"};

/// One listing of a directory: its names, with their types where the listing tells them.
struct DirListing {
  /// Every name of the directory is in `entries` ("." and ".." left out).
  bool listed = false;
  std::vector<util::DirEntry> entries;

  /// The entry `name`; null when there is none or the directory was not listed.
  const util::DirEntry* Find(std::string_view name) const;
  /// Whether the directory was listed and holds no `name`.
  bool Absent(std::string_view name) const { return listed && Find(name) == nullptr; }
};

/// What checking a repository's files read on the way, for the inspection that follows.
struct RepositoryFiles {
  /// Where the repository's files are: the git directory and the common one (each ending in
  /// '/'), and whether the git directory is a plain .git directory of the working tree (not a
  /// .git file naming another, nor a bare repository), with the owner of that directory then.
  std::string git_dir;
  std::string common_dir;
  bool dot_git_directory = false;
  uint32_t dot_git_uid = 0;
  /// Whether the git directory has a commondir file (a linked working tree).
  bool has_commondir = false;
  /// Whether objects/ of the common directory was seen to be a directory (its packs listed).
  bool objects_listed = false;
  /// Whether objects/info/alternates is there (or could not be read).
  bool has_alternates = false;
  /// The git directory, listed once: where a name is absent nothing is looked for.
  DirListing git_dir_listing;
  /// The names at the top of the common refs/ directory (files and directories), when listed.
  DirListing refs_top;
  /// HEAD, config and config.worktree as read: found is false for a missing file.
  bool head_found = false;
  std::string head;
  bool config_found = false;
  std::string config;
  bool worktree_config_found = false;
  std::string worktree_config;

  /// info/exclude of the common directory as the untracked search reads it; none when it could
  /// not be looked at, which leaves it to be read then.
  std::optional<PatternFile> info_exclude;
  /// The text of packed-refs (empty when there is none), when packed_refs_read.
  std::string packed_refs;
  bool packed_refs_read = false;
  /// A loose reference as the walk of refs/ found it: a regular file of a reference's size.
  struct LooseRef {
    std::string name;  ///< "refs/heads/main"
    int64_t size = 0;
  };
  /// The loose references of the common git directory at the top of refs/ and below
  /// kListedRefTrees, in no order; every one of them there, and refs/ a directory, when
  /// loose_refs_listed.
  std::vector<LooseRef> loose_refs;
  bool loose_refs_listed = false;
  /// Whether `name` is among loose_refs.
  bool HasLooseRef(std::string_view name) const;
};

/// The first of the repository's own files at `path` (HEAD, config, packed-refs, index, the
/// loose references, ...) that exists but is not a regular file, or is larger than its kind
/// allows, as the error "<file>: not a regular file" or "<file>: file larger than 4 KiB";
/// what was read on the way when all are fine or missing. Loose references are checked below
/// the trees an inspection reads (kListedRefTrees), or every one with `all_refs` (for git
/// itself, which reads them all when it fetches).
Expected<RepositoryFiles> checkRepositoryFiles(const std::string& path, bool all_refs = false);

/// The git directory of the repository at `path` (ending in '/'): its .git directory, the
/// directory its .git file names, or the path itself for a bare repository.
std::string gitDirectoryOf(const std::string& path);

/// The common git directory of the git directory `git_dir` (ending in '/'): the one its
/// commondir file names, for a linked working tree, or `git_dir` itself.
std::string commonDirectoryOf(const std::string& git_dir);

}  // namespace korvane::gitmonitor
