#include "gitmonitor/status/patternfiles.h"

#include "gitmonitor/git/gitutil.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {

// Most directories hold no .gitignore: a missing file costs one failed open and nothing else.
std::string readPatternFile(const std::string& path, bool follow_link) {
  auto fd = util::OpenForReading(path, follow_link);
  if (!fd) return std::string();
  auto st = util::StatOf(*fd);
  if (!st || !st->isRegular() || static_cast<uint64_t>(st->size) > kMaxPatternFileSize) {
    return std::string();
  }
  std::string text(static_cast<size_t>(st->size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    auto n = util::Read(*fd, text.data() + got, text.size() - got);
    if (!n) return std::string();
    if (*n == 0) break;
    got += *n;
  }
  // A file that shrank while it was read holds what was there.
  text.resize(got);
  return text;
}

std::string readUserPatternFile(const ConfigTable* config, const char* config_key, int level,
                                const char* name) {
  if (config != nullptr && config_key != nullptr) {
    const std::string named = config->Path(config_key);
    if (!named.empty()) return readPatternFile(named);
  }
  for (const std::string& dir : searchPath(level)) {
    auto text = util::ReadWholeFile(dir + "/" + name, nullptr, kMaxPatternFileSize);
    if (text) return std::move(*text);
  }
  return std::string();
}

}  // namespace korvane::gitmonitor
