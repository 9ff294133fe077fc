#pragma once
// A reference's log (logs/refs/stash, one line per change of the reference), counted as the
// Git library reads it, without the library: its reader writes an empty log where there is
// none, and an inspection writes nothing.

#include <cstdint>
#include <string_view>

namespace korvane::gitmonitor {

/// The entries of the log text `text`: the lines that hold the old and the new object id and a
/// signature the library can read, as the library counts them; other lines are passed over.
int64_t countReflogEntries(std::string_view text);

}  // namespace korvane::gitmonitor
