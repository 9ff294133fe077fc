#include "util/osfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane::util {

std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Error OsError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + ErrnoText(err), err == ENOENT);
}

Expected<std::string> ReadWholeFile(const std::string& path, bool* failed_at_start) {
  if (failed_at_start != nullptr) *failed_at_start = false;
  // Non-blocking, so that opening a named pipe returns at once; it is then refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OsError("open", path, errno);
  std::string content;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Error(path + ": not a regular file");
    }
    if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      if (failed_at_start != nullptr) *failed_at_start = content.empty();
      return OsError("read", path, err);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace korvane::util
