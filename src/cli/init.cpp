#include "cli/init.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "cli/flags.h"
#include "cli/lookup.h"
#include "cli/options.h"
#include "config/config.h"
#include "discover/naming.h"
#include "render/report.h"
#include "util/glob.h"
#include "util/paths.h"
#include "util/quote.h"
#include "util/termtext.h"
#include "util/utf8.h"

namespace korvane::cli {

namespace {
constexpr std::chrono::seconds kConfigLockWait{10};

// Why `name` cannot name a group, or nothing. A group name stands in -only and in other groups
// as it is, so it holds nothing that a pattern, a list or the configuration file reads
// specially.
const char* groupNameProblem(const std::string& name) {
  if (name.empty()) return "a group needs a name";
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return "a group name may hold only letters, digits, '-', '_' and '.'";
  }
  return nullptr;
}

// The names of the found repositories that the group does not list yet, in the order found:
// the new ones under the names just given, the known ones under their configured names.
config::GroupMembers groupAdditions(const std::string& group,
                                    const std::vector<std::string>& found_paths,
                                    const std::vector<discover::Repo>& repos,
                                    const config::KnownProjects& known) {
  config::GroupMembers members{group, {}};
  if (group.empty()) return members;
  std::set<std::string> listed;
  if (auto it = known.groups.find(group); it != known.groups.end()) {
    listed.insert(it->second.begin(), it->second.end());
  }
  std::map<std::string, std::string> name_of_path = known.name_of_path;
  for (const discover::Repo& r : repos) name_of_path.emplace(r.Path, r.Name);
  for (const std::string& path : found_paths) {
    auto it = name_of_path.find(path);
    // A path left out as unwritable has no name, and no place in a group.
    if (it == name_of_path.end()) continue;
    if (listed.insert(util::EscapeWord(it->second)).second) members.names.push_back(it->second);
  }
  return members;
}

}  // namespace

void InitUsage(std::ostream& err, const std::string& listing) {
  err << "Usage: korvane init [flags] [DIR ...]\n"
         "\n"
         "Finds Git repositories below each DIR (default: current directory)\n"
         "and adds them to your config. Run it again to add more folders.\n"
         "\n"
         "Flags:\n"
      << listing;
}

Expected<void> runInit(const std::vector<std::string>& args, const std::string& main_config,
                       std::ostream& out, std::ostream& err, const util::Env& env) {
  InitOptions options;
  options.config = main_config;
  FlagSet flags("init", err);
  RegisterFlags(flags, InitFlags(), options);
  flags.SetUsage([&flags](std::ostream& e) { InitUsage(e, flags.Listing()); });
  auto parsed = flags.Parse(args);
  if (!parsed) return parsed.error();
  if (*parsed == ParseResult::kHelp) return {};

  if (flags.Given("group")) {
    if (const char* problem = groupNameProblem(options.group)) {
      return Error(fmt::format("-group {}: {}", util::Quote(util::Clip(options.group)), problem));
    }
  }
  std::vector<std::string> dirs = flags.Args();
  if (dirs.empty()) dirs.push_back(".");

  const std::string target = initTarget(options.config, env);
  // An unreadable configuration stops the run before the search.
  auto known = config::NewManager(target).Known();
  if (!known) return known.error();

  int64_t total = 0;
  std::vector<std::string> found_paths;
  for (const auto& dir : dirs) {
    // What init says is its report: a line that cannot be written stops it before it saves.
    if (auto written = render::WriteOutput(
            out, fmt::format("Searching {} (depth {}) ...\n", util::TerminalSafe(util::Clip(dir)),
                             options.depth));
        !written) {
      return written;
    }
    auto found = discover::Find(dir, options.depth);
    if (!found) return found.error();
    total += static_cast<int64_t>(found->size());
    found_paths.insert(found_paths.end(), found->begin(), found->end());
  }

  // Reading what is known, naming and saving happen under one lock, so a run at the same time
  // waits and then merges into what this one saved.
  std::optional<util::FileLock> lock;
  if (!options.dry_run && total > 0) {
    auto locked = config::NewManager(target).LockForUpdate(kConfigLockWait);
    if (!locked) return locked.error();
    lock = std::move(*locked);
    // Read again: another run may have saved while this one searched.
    known = config::NewManager(target).Known();
    if (!known) return known.error();
  }
  // A repository reached again through a later directory counts as found but is added once.
  std::vector<std::string> new_paths;
  for (const auto& path : found_paths) {
    if (!known->paths.insert(path).second) continue;
    // A path the configuration cannot write so that it reads back the same is left out; the
    // rest is still saved.
    if (const char* problem = config::ini::UnwritableValue(util::CleanPath(path))) {
      err << fmt::format("Warning: skipping {}: {}\n", util::TerminalSafe(util::Clip(path)),
                         problem);
      continue;
    }
    new_paths.push_back(path);
  }
  std::vector<discover::Repo> repos = discover::nameRepos(new_paths, known->names);
  const config::GroupMembers group = groupAdditions(options.group, found_paths, repos, *known);
  return saveFound(out, target, repos, total, options.dry_run, env, group);
}

Expected<void> saveFound(std::ostream& out, const std::string& target,
                         const std::vector<discover::Repo>& repos, int64_t total, bool dry_run,
                         const util::Env& env, const config::GroupMembers& group) {
  const std::string home = env.HomeDir();
  if (total == 0) {
    out << "\nNo Git repositories found. Try a parent folder or a larger --depth.\n";
    return {};
  }
  out << fmt::format("\nFound {} repositories, {} new.\n", total, repos.size());
  const std::string shown_target = util::TerminalSafe(tildePath(target, home));
  if (repos.empty() && group.names.empty()) {
    out << fmt::format("Everything is already in {}.\n", shown_target);
    return {};
  }

  std::vector<std::string> shown_names;
  shown_names.reserve(repos.size());
  size_t width = 0;
  for (const auto& r : repos) {
    shown_names.push_back(util::TerminalSafe(r.Name));
    width = std::max(width, shown_names.back().size());
  }
  std::vector<config::Project> projects;
  projects.reserve(repos.size());
  for (size_t i = 0; i < repos.size(); ++i) {
    const discover::Repo& r = repos[i];
    // The column is as wide as the longest name in bytes, while a name is filled by its
    // characters, so a name with multi-byte characters takes fewer spaces than its byte length
    // suggests.
    out << "  + " << util::PadRight(shown_names[i], shown_names[i], width) << "  "
        << util::TerminalSafe(tildePath(r.Path, home)) << "\n";
    projects.push_back({r.Name, r.Path});
  }
  if (!group.names.empty()) {
    std::string names;
    for (const std::string& name : group.names) {
      names += (names.empty() ? "" : ", ") + util::TerminalSafe(name);
    }
    out << "Group " << group.group << " gets " << names << ".\n";
  }

  if (dry_run) {
    return render::WriteOutput(out,
                               fmt::format("\nDry run: nothing written to {}.\n", shown_target));
  }
  if (auto written = render::WriteOutput(out, ""); !written) return written;
  if (auto st = config::NewManager(target).AddProjects(projects, home, group); !st) return st;
  out << fmt::format("\nSaved to {}\n", shown_target)
      << "Next: run `korvane` \u2014 or `korvane --compact` to see only what needs attention.\n";
  return {};
}

}  // namespace korvane::cli
