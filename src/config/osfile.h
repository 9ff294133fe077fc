#pragma once
// File-system steps of the configuration store, with error texts of the form "<op> <path>:
// <reason>" (reason in lower case, "no such file or directory").

#include <string>
#include <string_view>

#include "util/error.h"

namespace korvane::config {

/// Creates `dir` and its missing parents with `mode` (subject to the umask).
Status MakeDirs(const std::string& dir, unsigned mode);

/// The file a path names once symbolic links in its last element are followed; the path itself
/// when it is no link or its target does not exist yet.
Expected<std::string> ResolveLinks(const std::string& path);

/// Replaces the content of `path` atomically: the bytes go to a temporary file in the same
/// directory, are flushed to disk and renamed over the file that `path` resolves to. An
/// existing file keeps its permission bits; a new one gets 0666 less the umask. On failure the
/// old file is untouched and the temporary file is gone.
Status SaveFileAtomic(const std::string& path, std::string_view content);

}  // namespace korvane::config
