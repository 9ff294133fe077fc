#pragma once
// libgit2 plumbing shared by every part of the inspection: owned handles, the one place where
// the library's error codes become korvane's error texts, object ids and configuration values.

#include <git2.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/env.h"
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
using ConfigPtr = GitPtr<git_config, git_config_free>;
using ConfigIteratorPtr = GitPtr<git_config_iterator, git_config_iterator_free>;
using ReflogPtr = GitPtr<git_reflog, git_reflog_free>;
using OdbPtr = GitPtr<git_odb, git_odb_free>;

/// The error behind a failed libgit2 call that returned `code`. A missing repository,
/// reference or object and a bare repository read the same whatever the library's wording:
/// "repository does not exist", "reference not found", "object not found",
/// "worktree not available in a bare repository"; other failures keep the library's text.
/// The library's per-thread error is cleared, so that no later call reports it again. This,
/// with the two below, is the one place that clears it.
Error gitError(int code);

/// Success for a libgit2 return code of 0 or more; the error of gitError otherwise.
Expected<void> gitCall(int code);

/// Whether a libgit2 call whose failure only leaves a value unknown succeeded; its per-thread
/// error is cleared either way.
bool gitOk(int code);

/// The bytes of an object id as git's files store it: SHA-1, the only object format the library
/// reads.
inline constexpr size_t kOidSize = GIT_OID_RAWSZ;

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

/// The commit id as 40 lowercase hexadecimal digits.
std::string oidHex(const git_oid& oid);

/// A reference name without its leading "refs/heads/"; other names unchanged.
std::string_view shortBranchName(std::string_view full_name);

/// A string value of `config`; empty when it is missing or cannot be read.
std::string configString(git_config* config, const std::string& name);

/// The directories the library searches for the configuration files of `level` (system,
/// XDG, global), in order.
std::vector<std::string> searchPath(int level);

/// What git takes from its environment and the library does not read itself: with
/// GIT_CONFIG_NOSYSTEM true (as git reads a boolean), no system-wide configuration file is read.
/// Called once after git_libgit2_init, before any repository is opened.
void applyGitEnvironment(const util::Env& env);

/// The directories the system-wide attributes file is looked for in: the library's system
/// search path as it was before applyGitEnvironment left the system configuration out (git
/// still reads that file then).
std::vector<std::string> systemDirectories();

}  // namespace korvane::gitmonitor
