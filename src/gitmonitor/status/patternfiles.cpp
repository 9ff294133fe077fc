#include "gitmonitor/status/patternfiles.h"

#include "gitmonitor/git/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {

std::string readPatternFile(const std::string& path, bool follow_link) {
  auto text = util::ReadWholeFile(path, nullptr, kMaxPatternFileSize, follow_link);
  return text ? std::move(*text) : std::string();
}

std::string readUserPatternFile(git_config* config, const char* config_key, int level,
                                const char* name) {
  if (config != nullptr && config_key != nullptr) {
    const std::string named = configPath(config, config_key);
    if (!named.empty()) return readPatternFile(named);
  }
  for (const std::string& dir : searchPath(level)) {
    auto text = util::ReadWholeFile(dir + "/" + name, nullptr, kMaxPatternFileSize);
    if (text) return std::move(*text);
  }
  return std::string();
}

}  // namespace korvane::gitmonitor
