/*
 * Reads whole files and turns errno values into error values, with missing paths marked so that
 * callers can tell them from other failures.
 */
#include "gitmonitor/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace korvane::gitmonitor {

Error osError(const std::string& op, const std::string& path, int err) {
  // Reasons read like the rest of korvane's messages: lower-case, as in "permission denied".
  std::string reason = std::strerror(err);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  // ENOTDIR counts as missing too: when a parent in the path is a plain file, nothing can exist
  // below it.
  return Error(op + " " + path + ": " + reason, err == ENOENT || err == ENOTDIR);
}

Expected<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  std::string data;
  struct stat st;
  // The size is only a hint to save reallocations; reading goes on until read returns 0, so a file
  // that grows or reports size 0 is still read to its end.
  if (fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so it is saved first.
      int err = errno;
      close(fd);
      return osError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

}  // namespace korvane::gitmonitor
