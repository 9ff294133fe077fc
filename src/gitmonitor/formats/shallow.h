#pragma once
// The shallow file of a shallow clone: the commits whose parents the clone does not have.

#include <git2.h>

#include <string>
#include <string_view>

#include "gitmonitor/git/gitutil.h"
#include "util/error.h"

namespace korvane::gitmonitor {

/// The commits listed in the shallow file of the common git directory `common_dir` (ending in
/// '/'): in a shallow clone they have no parents. Empty when the repository is not shallow; an
/// error when the file is not a regular file or is larger than 64 MiB.
Expected<OidSet> readShallowCommits(const std::string& common_dir);

/// The commits listed in the text of a shallow file: one id in hexadecimal per line; lines that
/// hold none are passed over.
OidSet parseShallow(std::string_view text);

}  // namespace korvane::gitmonitor
