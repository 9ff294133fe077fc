/*
 * Resolves words to configured repositories by matching them as patterns and by following group
 * names, which may nest. CheckGroups walks the group graph first and rejects cycles and members
 * that match nothing; SelectProjects relies on that, because its recursion ignores whether a
 * nested member matched. Both look a word up as a group in its unescaped form but match it as a
 * pattern with its escapes intact.
 */
#include "config/groups.h"

#include <algorithm>
#include <set>

#include "util/glob.h"
#include "util/quote.h"
#include "util/termtext.h"

namespace korvane::config {

namespace {

Error noMatch(std::string_view word) {
  return Error("no configured repository or group matches " + util::Quote(util::Clip(word)));
}

// Collects what words choose; a group is expanded once however often it is reached.
class Chooser {
 public:
  explicit Chooser(const Config& config) : config_(config) {}

  // Whether `word` matched a repository or named a group.
  bool Add(const std::string& word) {
    bool matched = false;
    for (const auto& [name, path] : config_.Projects) {
      if (!util::GlobMatch(word, name)) continue;
      matched = true;
      // A name can stand in both Projects and Disabled; being disabled wins.
      if (config_.Disabled.count(name) != 0) {
        disabled_.insert(name);
      } else {
        chosen_.emplace(name, path);
      }
    }
    // Covers disabled names that have no entry in Projects. Names already recorded above are
    // absorbed by the set.
    for (const std::string& name : config_.Disabled) {
      if (util::GlobMatch(word, name)) {
        matched = true;
        disabled_.insert(name);
      }
    }
    auto group = config_.Groups.find(util::UnescapeWord(word));
    if (group != config_.Groups.end()) {
      matched = true;
      // The group is marked before its members are added, so a group reached twice, say through
      // two parents, costs one expansion. The word still counts as matched the second time.
      if (expanded_.insert(group->first).second) {
        for (const std::string& member : group->second) Add(member);
      }
    }
    return matched;
  }

  Selection Take() {
    // Moves the chosen map out, so the Chooser is spent after this call.
    return Selection{std::move(chosen_),
                     std::vector<std::string>(disabled_.begin(), disabled_.end())};
  }

 private:
  const Config& config_;
  std::map<std::string, std::string> chosen_;
  std::set<std::string> disabled_;
  std::set<std::string> expanded_;
};

// Whether the member names a group, and which.
const std::string* groupNamed(const Config& config, const std::string& member) {
  // The pointer refers to the key inside config.Groups and stays valid as long as that map entry
  // does.
  auto it = config.Groups.find(util::UnescapeWord(member));
  return it == config.Groups.end() ? nullptr : &it->first;
}

bool matchesRepository(const Config& config, const std::string& member) {
  const auto matches = [&](const std::string& name) { return util::GlobMatch(member, name); };
  return std::any_of(config.Projects.begin(), config.Projects.end(),
                     [&](const auto& entry) { return matches(entry.first); }) ||
         std::any_of(config.Disabled.begin(), config.Disabled.end(), matches);
}

// Depth-first over the groups that `group` includes; `path` holds the groups being expanded,
// so meeting one of them again closes a cycle.
Expected<void> visit(const Config& config, const std::string& group, std::vector<std::string>& path,
                     std::set<std::string>& done) {
  // A finished group has had its whole subtree checked, so groups shared by several parents are
  // walked once.
  if (done.count(group) != 0) return {};
  if (auto at = std::find(path.begin(), path.end(), group); at != path.end()) {
    std::string cycle;
    // Starts at the repeated group, not at the root of the walk: with x, a, b on the path, meeting
    // a again gives "a -> b -> a".
    for (auto it = at; it != path.end(); ++it) cycle += *it + " -> ";
    cycle += group;
    return Error("group " + util::Quote(util::Clip(group)) +
                 " includes itself: " + util::Clip(cycle));
  }
  path.push_back(group);
  for (const std::string& member : config.Groups.at(group)) {
    if (const std::string* inner = groupNamed(config, member)) {
      if (auto ok = visit(config, *inner, path, done); !ok) return ok;
    } else if (!matchesRepository(config, member)) {
      return noMatch(member).Wrap("group " + util::Quote(util::Clip(group)));
    }
  }
  path.pop_back();
  // Marked only once every member has passed; until then the group is on the path, where a cycle
  // back to it is detected.
  done.insert(group);
  return {};
}

}  // namespace

Expected<void> CheckGroups(const Config& config) {
  std::set<std::string> done;
  for (const auto& [group, members] : config.Groups) {
    // Each root gets a fresh path, while done is shared across roots.
    std::vector<std::string> path;
    if (auto ok = visit(config, group, path, done); !ok) return ok;
  }
  return {};
}

Expected<Selection> SelectProjects(const Config& config, const std::vector<std::string>& words) {
  Chooser chooser(config);
  for (const std::string& word : words) {
    // The first word without a match ends the selection, and nothing chosen so far is returned. An
    // empty word list gives an empty Selection.
    if (!chooser.Add(word)) return noMatch(word);
  }
  return chooser.Take();
}

std::vector<std::string> SelectableNames(const Config& config) {
  // The set sorts the names and merges a group and a repository that share one.
  std::set<std::string> names;
  for (const auto& [name, members] : config.Groups) names.insert(name);
  for (const auto& [name, path] : config.Projects) {
    if (config.Disabled.count(name) == 0) names.insert(name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace korvane::config
