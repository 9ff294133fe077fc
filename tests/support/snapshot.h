#pragma once
// A picture of a directory tree, to show that a run left it exactly as it was.

#include <map>
#include <string>

namespace korvane::testing {

/// Path below `root` ("" for root itself) -> type and mode, size and modification time to the
/// nanosecond, a digest of a regular file's content (files over 16 MiB, such as sparse giants,
/// by size and time alone) and a link's target; "unreadable" where lstat fails. Named pipes are
/// never opened. Directory times change when an entry is created or removed, so even a lock
/// file that came and went shows.
std::map<std::string, std::string> Snapshot(const std::string& root);

}  // namespace korvane::testing
