#include "gitmonitor/status/statusconfig.h"

#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"

namespace korvane::gitmonitor {
namespace {

bool flag(git_config* config, const char* name, bool fallback) {
  int value = fallback;
  if (!gitOk(git_config_get_bool(&value, config, name))) value = fallback;
  return value != 0;
}

}  // namespace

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

StatusConfig ReadStatusConfig(git_config* config) {
  StatusConfig s;
  if (config == nullptr) return s;
  // A file system without the bit or without links shows neither, whatever the setting says.
  s.trust_exec_bit = util::kHasExecBit && flag(config, "core.filemode", true);
  s.symlinks = util::kHasSymlinks && flag(config, "core.symlinks", true);
  s.ignore_case = flag(config, "core.ignorecase", false);
  s.trust_ctime = flag(config, "core.trustctime", true);
  s.check_stat_all = configString(config, "core.checkstat") != "minimal";
  s.sparse_checkout = flag(config, "core.sparsecheckout", false);
  s.expect_files_outside = flag(config, "sparse.expectfilesoutsideofpatterns", false);

  const std::string crlf = configString(config, "core.autocrlf");
  int on = 0;
  if (crlf == "input") {
    s.auto_crlf = AutoCrlf::kInput;
  } else if (!crlf.empty() && gitOk(git_config_parse_bool(&on, crlf.c_str())) && on) {
    s.auto_crlf = AutoCrlf::kTrue;
  }
  git_config_entry* entry = nullptr;
  if (gitOk(git_config_get_entry(&entry, config, "core.autocrlf"))) {
    // A bare "autocrlf" line without a value means true, as for every boolean.
    if (entry->value == nullptr) s.auto_crlf = AutoCrlf::kTrue;
    git_config_entry_free(entry);
  }

  const std::string submodules = configString(config, "diff.ignoresubmodules");
  s.has_diff_ignore_submodules =
      !submodules.empty() && parseSubmoduleIgnore(submodules, &s.diff_ignore_submodules);
  return s;
}

}  // namespace korvane::gitmonitor
