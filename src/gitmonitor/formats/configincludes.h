#pragma once
// The files a git configuration file includes, read from its text before any configuration
// reader opens them: the pre-check refuses a repository whose configuration names a named pipe
// or a device, which the reader would block on.

#include <string>
#include <string_view>
#include <vector>

namespace korvane::gitmonitor {

/// The values of include.path and includeIf.<condition>.path in the configuration file text
/// `text`, in order and as written (not yet resolved against a directory or the home), parsed
/// by git's rules: sections and keys in any letter case, quoted and escaped values, comments
/// and continued lines. Reading stops at the first line git would refuse.
std::vector<std::string> configIncludes(std::string_view text);

}  // namespace korvane::gitmonitor
