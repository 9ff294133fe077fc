#pragma once
// File-system steps with error values of the form "<op> <path>: <reason>" (the reason in lower
// case, "no such file or directory"): reading a whole file, making directories, following links
// and saving a file atomically.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/fsys.h"

namespace korvane::util {

/// The reason text of an errno value, starting in lower case ("no such file or directory"),
/// so that it reads like the rest of the program's messages.
std::string ErrnoText(int err);

/// "<op> <path>: <reason>"; not_found is set when the path does not exist (ENOENT).
Error OsError(std::string_view op, const std::string& path, int err);

/// No bound on the size ReadWholeFile reads.
inline constexpr uint64_t kNoSizeLimit = UINT64_MAX;

/// A cap as the messages write it: "16 MiB", "4 KiB" or "100 bytes".
std::string SizeText(uint64_t bytes);

/// "<path>: file larger than 16 MiB": the error for a file past a cap of `max_bytes`.
Error FileTooLarge(const std::string& path, uint64_t max_bytes);

/// The whole content of a file. `failed_at_start` is set when the file opened but its first
/// read failed (a directory, for one). A missing file gives an error with not_found set; a
/// named pipe or device is never read ("<path>: not a regular file"), nor a file of more than
/// `max_bytes` ("<path>: file larger than 16 MiB"). Without `follow_link`, a symbolic link in
/// the last element of the path is not followed but refused, as git refuses its in-tree
/// .gitignore and .gitattributes files when they are links.
Expected<std::string> ReadWholeFile(const std::string& path, bool* failed_at_start = nullptr,
                                    uint64_t max_bytes = kNoSizeLimit, bool follow_link = true);

/// The rest of the open file `fd` (named `path` in errors), as ReadWholeFile reads it; `st`,
/// its status when known, refuses what is no regular file or too large before anything is read.
Expected<std::string> ReadOpenFile(const Fd& fd, const std::string& path, bool* failed_at_start,
                                   uint64_t max_bytes, const FileStat* st);

/// Creates `dir` and its missing parents with `mode` (subject to the umask).
Expected<void> MakeDirs(const std::string& dir, unsigned mode);

/// The file a path names once symbolic links in its last element are followed; the path itself
/// when it is no link or its target does not exist yet.
Expected<std::string> ResolveLinks(const std::string& path);

/// How SaveFileAtomic treats what it replaces.
struct SaveOptions {
  /// The permission bits of a new file, set as they are (the umask does not apply); 0 for 0666
  /// less the umask.
  unsigned new_mode = 0;
  /// Refuse to replace anything but a regular file (a directory, a named pipe, a device), before
  /// anything is written.
  bool regular_only = false;
};

/// Replaces the content of `path` atomically: the bytes go to a temporary file in the same
/// directory, are flushed to disk and renamed over the file that `path` resolves to. An
/// existing file keeps its permission bits; a new one gets 0666 less the umask unless `options`
/// says otherwise. On failure the old file is untouched and the temporary file is gone.
Expected<void> SaveFileAtomic(const std::string& path, std::string_view content,
                              const SaveOptions& options = {});

}  // namespace korvane::util
