#pragma once
// libgit2 plumbing shared by the inspection code: owned handles and the one place where the
// library's error codes become korvane's error texts.

#include <git2.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "util/error.h"

namespace korvane::gitmonitor {

template <typename T, void (*Free)(T*)>
struct GitDeleter {
  void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitDeleter<T, Free>>;

using RepoPtr = GitPtr<git_repository, git_repository_free>;
using ReferencePtr = GitPtr<git_reference, git_reference_free>;
using CommitPtr = GitPtr<git_commit, git_commit_free>;
using TreePtr = GitPtr<git_tree, git_tree_free>;
using IndexPtr = GitPtr<git_index, git_index_free>;
using DiffPtr = GitPtr<git_diff, git_diff_free>;
using ConfigPtr = GitPtr<git_config, git_config_free>;
using ConfigIteratorPtr = GitPtr<git_config_iterator, git_config_iterator_free>;
using ReflogPtr = GitPtr<git_reflog, git_reflog_free>;
using OdbPtr = GitPtr<git_odb, git_odb_free>;

/// The error behind a failed libgit2 call that returned `code`. A missing repository,
/// reference or object and a bare repository read the same whatever the library's wording:
/// "repository does not exist", "reference not found", "object not found",
/// "worktree not available in a bare repository"; other failures keep the library's text.
Error gitError(int code);

/// Opens the repository at `path` without looking at parent directories.
Expected<RepoPtr> openRepository(const std::string& path);

/// Hashing and equality of object ids, for sets and maps keyed by them.
struct OidHash {
  size_t operator()(const git_oid& id) const {
    size_t h;
    std::memcpy(&h, id.id, sizeof(h));
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b); }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;

/// The commits listed in the shallow file of the common git directory: in a shallow clone they
/// have no parents. Empty when the repository is not shallow.
Expected<OidSet> readShallowCommits(git_repository* repo);

/// The commits named in the text of a shallow file: one id in hexadecimal at the start of each
/// line; a line that does not start with one is passed over.
OidSet parseShallow(std::string_view text);

/// The commit id as 40 lowercase hexadecimal digits.
std::string oidHex(const git_oid& oid);

/// A reference name without its leading "refs/heads/"; other names unchanged.
std::string_view shortBranchName(std::string_view full_name);

/// A string value of `config`; empty when it is missing or cannot be read.
std::string configString(git_config* config, const std::string& name);

}  // namespace korvane::gitmonitor
