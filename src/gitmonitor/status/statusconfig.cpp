/*
 * Turns the configuration snapshot into a StatusConfig, starting from the struct's defaults, which
 * stand as they are when there is no snapshot.
 */
#include "gitmonitor/status/statusconfig.h"

#include "util/fsys.h"

namespace korvane::gitmonitor {

// Leaves `*out` untouched when it returns false, so a caller's earlier value survives an unknown
// word.
bool parseSubmoduleIgnore(const std::string& text, SubmoduleIgnore* out) {
  if (text == "none") {
    *out = SubmoduleIgnore::kNone;
  } else if (text == "untracked") {
    *out = SubmoduleIgnore::kUntracked;
  } else if (text == "dirty") {
    *out = SubmoduleIgnore::kDirty;
  } else if (text == "all") {
    *out = SubmoduleIgnore::kAll;
  } else {
    return false;
  }
  return true;
}

StatusConfig ReadStatusConfig(const ConfigTable* config) {
  StatusConfig s;
  if (config == nullptr) return s;
  // A file system without the bit or without links shows neither, whatever the setting says.
  s.trust_exec_bit = util::kHasExecBit && config->Bool("core.filemode", true);
  s.symlinks = util::kHasSymlinks && config->Bool("core.symlinks", true);
  s.ignore_case = config->Bool("core.ignorecase", false);
  s.trust_ctime = config->Bool("core.trustctime", true);
  // Only the exact word "minimal" turns the full comparison off; an unset or misspelt value keeps
  // it on.
  s.check_stat_all = config->String("core.checkstat") != "minimal";
  s.sparse_checkout = config->Bool("core.sparsecheckout", false);
  s.expect_files_outside = config->Bool("sparse.expectfilesoutsideofpatterns", false);
  // "input" is no boolean, so it is compared as text before the setting is read as one.
  if (config->String("core.autocrlf") == "input") {
    s.auto_crlf = AutoCrlf::kInput;
  } else if (config->Bool("core.autocrlf", false)) {
    s.auto_crlf = AutoCrlf::kTrue;
  }
  const std::string submodules = config->String("diff.ignoresubmodules");
  // The flag is set only for a word that parsed, so an unknown one leaves the choice to the
  // fallback given to SubmoduleRules.
  s.has_diff_ignore_submodules =
      !submodules.empty() && parseSubmoduleIgnore(submodules, &s.diff_ignore_submodules);
  return s;
}

}  // namespace korvane::gitmonitor
