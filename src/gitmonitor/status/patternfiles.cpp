/*
 * Loads pattern files into a PatternFile, whose `present` flag tells a file that was read, even an
 * empty one, from one that was not. Every load ends in loadPatternFile; a user's file is looked
 * for at the configured path or, without one, in a list of directories. The overload taking `run`
 * puts a per-thread list of results in front of that search, and the read variants drop the flag
 * and return the text alone.
 */
#include "gitmonitor/status/patternfiles.h"

#include <utility>
#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {

// Most directories hold no .gitignore: a missing file costs one failed open and nothing else.
PatternFile loadPatternFile(const std::string& path, bool follow_link) {
  PatternFile file;
  auto fd = util::OpenForReading(path, follow_link);
  if (!fd) return file;
  auto st = util::StatOf(*fd);
  if (!st || !st->isRegular() || static_cast<uint64_t>(st->size) > kMaxPatternFileSize) {
    return file;
  }
  std::string text(static_cast<size_t>(st->size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    auto n = util::Read(*fd, text.data() + got, text.size() - got);
    // `present` is still false here, so a failed read discards the partial text rather than pass
    // off half the patterns as the file.
    if (!n) return file;
    if (*n == 0) break;
    got += *n;
  }
  // A file that shrank while it was read holds what was there.
  text.resize(got);
  file.present = true;
  file.text = std::move(text);
  return file;
}

std::string readPatternFile(const std::string& path, bool follow_link) {
  return loadPatternFile(path, follow_link).text;
}

PatternFile loadUserPatternFile(const ConfigTable* config, const char* config_key, int level,
                                const char* name) {
  if (config != nullptr && config_key != nullptr) {
    const std::string named = config->Path(config_key);
    // A configured path ends the search even when nothing can be loaded from it: the caller then
    // gets `present` false, not a file from the directories below.
    if (!named.empty()) return loadPatternFile(named);
  }
  const std::vector<std::string> dirs =
      level == GIT_CONFIG_LEVEL_SYSTEM ? systemDirectories() : searchPath(level);
  for (const std::string& dir : dirs) {
    PatternFile file = loadPatternFile(dir + "/" + name);
    if (file.present) return file;
  }
  return PatternFile();
}

std::string readUserPatternFile(const ConfigTable* config, const char* config_key, int level,
                                const char* name) {
  return loadUserPatternFile(config, config_key, level, name).text;
}

PatternFile loadUserPatternFile(const ConfigTable* config, const char* config_key, int level,
                                const char* name, uint64_t run) {
  if (run == 0) return loadUserPatternFile(config, config_key, level, name);
  // The files of this thread's current run, by the path the configuration names or by the
  // search they come from.
  struct RunFiles {
    uint64_t run = 0;
    std::vector<std::pair<std::string, PatternFile>> files;
  };
  thread_local RunFiles read;
  // Results hold for one run only; another number drops them all.
  if (read.run != run) {
    read.run = run;
    read.files.clear();
  }
  std::string key;
  if (config != nullptr && config_key != nullptr) {
    const std::string named = config->Path(config_key);
    if (!named.empty()) key = "path " + named;
  }
  // The prefixes keep a configured path from ever matching the key of a search.
  if (key.empty()) key = "search " + std::to_string(level) + " " + name;
  for (const auto& [known, file] : read.files) {
    if (known == key) return file;
  }
  PatternFile file = loadUserPatternFile(config, config_key, level, name);
  // An absent file is stored too, so later calls in the run skip its search as well.
  read.files.emplace_back(std::move(key), file);
  return file;
}

}  // namespace korvane::gitmonitor
