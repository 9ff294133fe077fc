#pragma once
// What changes the history git reads from a repository's commits: replace references (an
// object read as another one, refs/replace/<id>) and the grafts file (a commit's parents given
// anew, info/grafts). git counts along the history they make, and leaves the commit-graph
// aside while any of them exists, as the graph holds the commits as they are stored.

#include <git2.h>

#include <unordered_map>
#include <vector>

#include "gitmonitor/git/configtable.h"
#include "gitmonitor/git/gitutil.h"
#include "util/env.h"
#include "util/error.h"

namespace korvane::gitmonitor {

class RefSnapshot;

/// git follows a replacement that is itself replaced this many times at most.
inline constexpr int kMaxReplaceDepth = 5;

class CommitRewrites {
 public:
  /// Reads the replace references below GIT_REPLACE_REF_BASE (refs/replace/ by default), unless
  /// GIT_NO_REPLACE_OBJECTS is set or core.useReplaceRefs is false in `config` (null: not
  /// read), and the grafts file (GIT_GRAFT_FILE, else info/grafts of the common git directory).
  /// A reference whose name is no object id is passed over, as are the lines of the grafts
  /// file that git refuses, and the first of two grafts for one commit wins; a grafts file that
  /// cannot be read grafts nothing. Fails when the references cannot be listed. `refs`, when
  /// given, lists and resolves the references from what the inspection has read.
  static Expected<CommitRewrites> Read(git_repository* repo, const ConfigTable* config,
                                       const util::Env& env, const RefSnapshot* refs = nullptr);

  /// Whether anything rewrites the history: a replace reference of any object, or a graft.
  bool Any() const { return !replace_.empty() || !grafts_.empty(); }

  /// The object read in place of `id` (itself when nothing replaces it), following
  /// replacements of replacements; an error past kMaxReplaceDepth of them.
  Expected<git_oid> Replacement(const git_oid& id) const;

  /// The parents the grafts file gives the commit `id`; null when it gives none.
  const std::vector<git_oid>* GraftedParents(const git_oid& id) const;

 private:
  std::unordered_map<git_oid, git_oid, OidHash, OidEqual> replace_;
  std::unordered_map<git_oid, std::vector<git_oid>, OidHash, OidEqual> grafts_;
};

/// The grafts of the text of a grafts file: per line a commit id and its parents' ids, each
/// after one space; blank lines and lines starting with '#' carry none, and a line that is
/// not so is passed over. The first of two lines for one commit wins.
std::unordered_map<git_oid, std::vector<git_oid>, OidHash, OidEqual> parseGrafts(
    std::string_view text);

}  // namespace korvane::gitmonitor
