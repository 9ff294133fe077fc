#pragma once
// A reader of configuration files for the plain ones nearly every repository has: sections,
// subsections and "key = value" lines, comments and quotes. It gives the entries the Git
// library's reader gives, in the same form and order, at a fraction of its cost; a text holding
// anything else (an include, a value continued on the next line, a backslash, a line the
// library refuses, a NUL byte) is left to the library, which reads it, or says what is wrong.

#include <optional>
#include <string_view>
#include <vector>

#include "gitmonitor/git/configtable.h"

namespace korvane::gitmonitor {

/// The entries of the configuration text `text` at `level`, as the Git library reads them;
/// nothing when the text is not plain and only the library should read it.
std::optional<std::vector<ConfigTable::Entry>> ParsePlainConfig(std::string_view text, int level);

}  // namespace korvane::gitmonitor
