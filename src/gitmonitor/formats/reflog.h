#pragma once
// A reference's log (logs/refs/stash, one line per change of the reference), counted as the
// Git library reads it, without the library: its reader writes an empty log where there is
// none, and an inspection writes nothing.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::gitmonitor {

/// A reference's log, such as the stash's: about 200 bytes an entry.
inline constexpr uint64_t kMaxReflogFileSize = uint64_t{64} << 20;

/// The entries of the log text `text`: the lines that hold the old and the new object id and a
/// signature the library can read, as the library counts them; other lines are passed over.
int64_t countReflogEntries(std::string_view text);

/// The entries of the log file at `path`, counted so; 0 when there is none, or it cannot be read
/// (a named pipe, a file past kMaxReflogFileSize), as the library's count fails then.
int64_t countReflogFileEntries(const std::string& path);

}  // namespace korvane::gitmonitor
