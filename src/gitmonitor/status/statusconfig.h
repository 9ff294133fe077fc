#pragma once
// The settings of a repository that change how git compares its working tree with the index:
// read once per inspection from the configuration snapshot.

#include <string>

#include "gitmonitor/git/configtable.h"

namespace korvane::gitmonitor {

/// How a submodule's own working tree counts (submodule.<name>.ignore, diff.ignoreSubmodules).
enum class SubmoduleIgnore {
  kNone,       ///< a moved commit, changed files or untracked files inside make it modified
  kUntracked,  ///< a moved commit or changed files inside
  kDirty,      ///< only a moved commit
  kAll,        ///< never
};

/// core.autocrlf: how a text file without attributes is converted when git reads it.
enum class AutoCrlf { kFalse, kTrue, kInput };

struct StatusConfig {
  bool trust_exec_bit = true;    ///< core.fileMode, on file systems that keep the bit
  bool symlinks = true;          ///< core.symlinks, on file systems that have links
  bool ignore_case = false;      ///< core.ignoreCase
  bool trust_ctime = true;       ///< core.trustCtime
  bool check_stat_all = true;    ///< core.checkStat: "default" compares every stat field
  bool sparse_checkout = false;  ///< core.sparseCheckout
  /// sparse.expectFilesOutsideOfPatterns: files outside the sparse checkout are expected on
  /// disk and stay unexamined.
  bool expect_files_outside = false;
  AutoCrlf auto_crlf = AutoCrlf::kFalse;
  bool has_diff_ignore_submodules = false;  ///< diff.ignoreSubmodules is set
  SubmoduleIgnore diff_ignore_submodules = SubmoduleIgnore::kDirty;
};

/// The settings of `config` (null: git's defaults). Values git would not accept count as unset.
StatusConfig ReadStatusConfig(const ConfigTable* config);

/// "none", "untracked", "dirty" or "all"; false for anything else.
bool parseSubmoduleIgnore(const std::string& text, SubmoduleIgnore* out);

}  // namespace korvane::gitmonitor
