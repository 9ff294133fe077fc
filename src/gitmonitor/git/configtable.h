#pragma once
// A repository's configuration read once into a table: every entry of every level, as the Git
// library reads them (includes followed), asked afterwards without going back to the library.
// An inspection asks a few dozen questions of its configuration; the library answers each one by
// walking, and for a multi-valued key copying, every entry of every level.

#include <git2.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "util/error.h"

namespace korvane::gitmonitor {

class ConfigTable {
 public:
  /// One entry: its name as the library gives it (section and key in lower case, a subsection
  /// as written), its value (empty for a key without "="), whether it had a value, and the level
  /// it comes from (GIT_CONFIG_LEVEL_SYSTEM ... GIT_CONFIG_LEVEL_LOCAL, then config.worktree).
  struct Entry {
    std::string name;
    std::string value;
    bool has_value = true;
    int level = 0;
  };

  ConfigTable() = default;

  /// Every entry of `config`, in the library's order.
  static Expected<ConfigTable> Read(git_config* config);
  /// A table of `entries`, given in the library's order: the weakest level first, each level's
  /// entries in file order.
  static ConfigTable FromEntries(std::vector<Entry> entries);

  /// Every entry, in the library's order.
  const std::vector<Entry>& entries() const { return entries_; }

  /// The value git uses for `name`: the last one of the strongest level; null when unset.
  const Entry* Get(std::string_view name) const;
  /// The value of `name` as text; empty when unset.
  std::string String(std::string_view name) const;
  /// The value of `name` as git reads a boolean (a key without "=" is true); `fallback` when
  /// unset or not a boolean.
  bool Bool(std::string_view name, bool fallback) const;
  /// The value of `name` as a path, a leading "~/" expanded; empty when unset.
  std::string Path(std::string_view name) const;
  /// The last value of `name` in the repository's own file; empty when it sets none.
  std::string LocalString(std::string_view name) const;
  /// Every value of `name` of the repository's own file, in file order.
  std::vector<std::string> LocalValues(std::string_view name) const;
  /// The entries of the repository's own file, in file order.
  std::vector<const Entry*> LocalEntries() const;

  /// A configuration of the Git library that answers from this table, as read-only as a
  /// snapshot but without a copy of the library's own: given to a repository, it spares every
  /// question the library asks (core.* for the object and reference databases, ...) its check
  /// of each level's file for changes. It keeps its own copy of the entries.
  Expected<ConfigPtr> ToLibraryConfig() const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::vector<size_t>> by_name_;  // entry indices, in order
};

}  // namespace korvane::gitmonitor
