#pragma once
// Choosing which configured repositories a run covers: names, patterns and the groups of the
// [groups] section, where `team = api web-*` makes a group of api and every name that begins
// with web-, and a group may name other groups.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "util/error.h"

namespace korvane::config {

/// What separates the members of a group in its value.
inline constexpr std::string_view kMemberSeparators = " \t";

/// Fails, naming the group, when a member of some group matches no repository (enabled or
/// disabled) and names no group ("group \"team\": no configured repository or group matches
/// \"x\""), or when a group includes itself, directly or through others ("group \"a\" includes
/// itself: a -> b -> a").
Expected<void> CheckGroups(const Config& config);

/// The repositories that `words` choose, and the disabled ones that they named.
struct Selection {
  std::map<std::string, std::string> projects;  ///< name -> path, as in Config::Projects
  std::vector<std::string> disabled;            ///< named but left out, in name order
};

/// The union of what each word chooses: every repository whose name it matches as a pattern
/// (util::GlobMatch; a plain name matches itself), and everything of the group it names. A
/// repository of [disabled_projects] is never chosen. A word that matches nothing fails with
/// "no configured repository or group matches %q". The groups must have passed CheckGroups.
Expected<Selection> SelectProjects(const Config& config, const std::vector<std::string>& words);

/// The group names and the enabled repository names, each once, in byte order: what -only
/// may be given.
std::vector<std::string> SelectableNames(const Config& config);

}  // namespace korvane::config
