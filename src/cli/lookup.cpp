/*
 * Chooses the configuration file path from the flag, the environment and two fixed places, and
 * shortens paths for display. The init target starts from the same search, so it extends the file
 * a status run would read when there is one.
 */
#include "cli/lookup.h"

#include "util/fsys.h"
#include "util/paths.h"

namespace korvane::cli {

namespace {
bool Exists(const std::string& path) { return util::Stat(path).ok(); }
}  // namespace

std::string findConfig(const std::string& flag_value, const util::Env& env) {
  // A path named by flag or environment is returned without an existence check, so the caller can
  // report a wrong one instead of another file being read in its place.
  if (!flag_value.empty()) return flag_value;
  std::string from_env = env.GetOr("KORVANE_CONFIG");
  if (!from_env.empty()) return from_env;
  std::string local = util::JoinPath("config", "repos.ini");
  if (Exists(local)) return local;
  std::string home = env.HomeDir();
  if (!home.empty()) {
    std::string in_home = util::JoinPath(home, ".korvane", "repos.ini");
    if (Exists(in_home)) return in_home;
  }
  return "";
}

std::string defaultConfigPath(const util::Env& env) {
  std::string home = env.HomeDir();
  if (home.empty()) return util::JoinPath("config", "repos.ini");
  return util::JoinPath(home, ".korvane", "repos.ini");
}

std::string initTarget(const std::string& flag_value, const util::Env& env) {
  std::string found = findConfig(flag_value, env);
  return found.empty() ? defaultConfigPath(env) : found;
}

std::string tildePath(const std::string& path, const std::string& home) {
  if (home.empty()) return path;
  auto rel = util::RelPath(home, path);
  // With home /home/u, /home/u/x becomes ~/x, while /srv/x lies outside it and stays unchanged.
  if (!rel.ok() || rel->starts_with("..")) return path;
  if (*rel == ".") return "~";
  return util::JoinPath("~", *rel);
}

}  // namespace korvane::cli
