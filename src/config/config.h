#pragma once
// The configuration file: what it holds, and the Manager that loads, lists and extends it.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/ini.h"
#include "util/error.h"
#include "util/filelock.h"

namespace korvane::config {

struct Settings {
  int64_t ColumnNameWidth = 25;
  bool ShowSummary = true;
  bool CompactMode = false;
  std::string ReplacePathPrefix;
  std::string ReplaceWith;
};

struct Config {
  std::map<std::string, std::string> Projects;  ///< project name -> cleaned repository path
  Settings settings;
  /// Group name -> its members as written in [groups]: names, patterns or other groups, each
  /// with its backslash escapes (util::SplitWords).
  std::map<std::string, std::vector<std::string>> Groups;
  /// The names in [disabled_projects]: never scanned, even when named.
  std::set<std::string> Disabled;
};

/// One repository to add: Name becomes the key, Path the value.
struct Project {
  std::string Name;
  std::string Path;
};

/// The names and the cleaned paths that a configuration file already holds.
struct KnownProjects {
  std::set<std::string> names;
  std::set<std::string> paths;
  /// Cleaned path -> the name it is configured under ([projects] first, then
  /// [disabled_projects]).
  std::map<std::string, std::string> name_of_path;
  /// Group name -> its members as written, as Config::Groups.
  std::map<std::string, std::vector<std::string>> groups;
};

/// Names to add to one group of [groups].
struct GroupMembers {
  std::string group;               ///< empty: no group
  std::vector<std::string> names;  ///< project names, each added unless the group has it
};

/// Bound to one configuration path; keeps no other state, every operation reads the file anew.
class Manager {
 public:
  explicit Manager(std::string path) : path_(std::move(path)) {}

  /// Reads the file into a Config. Warnings (a path ending in ".git") go to `warnings`.
  Expected<Config> Load(std::ostream& warnings) const;
  /// The names and paths of [projects] and [disabled_projects]; a missing file knows nothing.
  Expected<KnownProjects> Known() const;
  /// Adds or replaces the projects in [projects], adds the names of `members` that its group
  /// lacks to that group in [groups] (creating the group, and the section, when missing), and
  /// saves the file atomically, creating it from the commented template when it does not exist.
  Expected<void> AddProjects(const std::vector<Project>& projects, const std::string& home,
                             const GroupMembers& members = {}) const;
  /// The exclusive right to read, merge and save the file, for as long as the lock lives: a lock
  /// file beside it (".<name>.lock"), waited for at most `wait`. Holding it, the temporary files
  /// that an interrupted save left in the directory are removed. Fails only when another
  /// holder keeps the lock; where no lock file can be made (nor, then, a save) the lock is empty.
  Expected<util::FileLock> LockForUpdate(std::chrono::milliseconds wait) const;

 private:
  std::string path_;
};

Manager NewManager(std::string path);
Expected<Config> LoadConfig(const std::string& path, std::ostream& warnings);

/// The commented document a new configuration file starts from. With an empty `home` the
/// section general gets its comment but no keys.
ini::Document newConfigFile(const std::string& home);

}  // namespace korvane::config
