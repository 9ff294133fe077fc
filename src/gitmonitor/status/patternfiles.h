#pragma once
// Reading the files of ignore and attribute patterns, as git reads them: a file that is missing,
// not a regular file or larger than git reads holds no patterns.

#include <cstdint>
#include <string>
#include <string_view>

#include "gitmonitor/formats/preflight.h"
#include "gitmonitor/git/configtable.h"

namespace korvane::gitmonitor {

/// Calls `line` with every line of the text of a pattern file, a byte-order mark at its start
/// and the line breaks left out.
template <typename LineFunc>
void forEachPatternLine(std::string_view text, LineFunc line) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

/// The pattern file at `path`. Without `follow_link`, a link is not followed (git's own files
/// inside the working tree).
PatternFile loadPatternFile(const std::string& path, bool follow_link = true);

/// The content of a pattern file; empty when it holds no patterns or is not there.
std::string readPatternFile(const std::string& path, bool follow_link = true);

/// The user's pattern file: the path `config_key` names in `config` (core.excludesFile,
/// core.attributesFile; not looked for when either is null), else `name` in the first of the
/// library's configuration directories of `level` that holds one.
PatternFile loadUserPatternFile(const ConfigTable* config, const char* config_key, int level,
                                const char* name);
std::string readUserPatternFile(const ConfigTable* config, const char* config_key, int level,
                                const char* name);

/// The same, read once in a run of many inspections on each thread: `run` tells the run (see
/// OpenShared::run), 0 reads the file every time. The user's files are the same for every
/// repository of a run, or named by its configuration.
PatternFile loadUserPatternFile(const ConfigTable* config, const char* config_key, int level,
                                const char* name, uint64_t run);

}  // namespace korvane::gitmonitor
