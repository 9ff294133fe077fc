#pragma once
// How each submodule of a working tree counts in its status: submodule.<name>.ignore from the
// repository's configuration, else from .gitmodules, else diff.ignoreSubmodules, else the
// default the caller chooses.

#include <git2.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "gitmonitor/formats/indexfile.h"
#include "gitmonitor/git/configtable.h"
#include "gitmonitor/status/statusconfig.h"

namespace korvane::gitmonitor {

class SubmoduleRules {
 public:
  /// `workdir` ends in '/'; `config` is the inspection's configuration snapshot (may be null);
  /// `fallback` applies to submodules nothing configures. Both must outlive the rules.
  SubmoduleRules(std::string workdir, const ConfigTable* config, const StatusConfig& settings,
                 SubmoduleIgnore fallback, const IndexFile& index);

  /// How the submodule at `path` counts. Safe to call from several threads; .gitmodules is
  /// read on the first call.
  SubmoduleIgnore ModeOf(std::string_view path);

 private:
  void load();

  std::string workdir_;
  const ConfigTable* config_;
  SubmoduleIgnore default_;
  bool gitmodules_conflicted_ = false;
  std::mutex mu_;
  bool loaded_ = false;
  std::map<std::string, SubmoduleIgnore, std::less<>> modes_;  ///< by path, as configured
};

}  // namespace korvane::gitmonitor
