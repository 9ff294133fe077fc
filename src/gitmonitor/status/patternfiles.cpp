#include "gitmonitor/status/patternfiles.h"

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

}  // namespace korvane::gitmonitor
