#include "util/osfile.h"

#include <cerrno>
#include <random>
#include <system_error>

#include "util/fd.h"
#include "util/fsys.h"
#include "util/paths.h"

namespace korvane::util {

std::string ErrnoText(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Error OsError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + ErrnoText(err), err == ENOENT);
}

namespace {
// "16 MiB", "1 KiB" or "100 bytes".
std::string SizeText(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}
}  // namespace

Expected<std::string> ReadWholeFile(const std::string& path, bool* failed_at_start,
                                    uint64_t max_bytes, bool follow_link) {
  const auto too_large = [&] { return Error(path + ": file larger than " + SizeText(max_bytes)); };
  if (failed_at_start != nullptr) *failed_at_start = false;
  // Non-blocking, so that opening a named pipe returns at once; it is then refused below.
  const Fd fd(Open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) return OsError("open", path, errno);
  std::string content;
  FileStat st;
  if (FileStatOf(fd.get(), &st) == 0) {
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Error(path + ": not a regular file");
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
    if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      if (failed_at_start != nullptr) *failed_at_start = content.empty();
      return OsError("read", path, err);
    }
    if (n == 0) break;
    // The size seen at the start does not bind a file that grows while it is read.
    if (static_cast<uint64_t>(n) > max_bytes - content.size()) return too_large();
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

namespace {

size_t LastSeparator(const std::string& path) {
#ifdef _WIN32
  return path.find_last_of("/\\");
#else
  return path.rfind('/');
#endif
}

// The directory part of a path, untouched (no cleaning: ".." after a linked directory must stay).
std::string RawDir(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
#ifdef _WIN32
  // "C:\file" lies in the root "C:\", not in the current directory of drive C.
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
#endif
  return path.substr(0, slash);
}

std::string RawBase(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    fd_.reset();
    if (!path_.empty()) RemoveFile(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_.get(); }
  int Close() { return fd_.close(); }
  void Release() { path_.clear(); }

 private:
  Fd fd_;
  std::string path_;
};

// O_EXCL with 0666 lets the kernel apply the umask, as for any newly created file.
Expected<int> CreateTemp(const std::string& dir, const std::string& base, std::string& tmp_path) {
  std::random_device seed;
  std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ static_cast<uint64_t>(::getpid()));
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp_path = dir + "/." + base + ".tmp" + std::to_string(rng() % 1000000000);
    const int fd = Open(tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    err = errno;
    if (err != EEXIST) break;
  }
  return Error("create temporary file in " + dir + ": " + ErrnoText(err));
}

}  // namespace

Expected<void> MakeDirs(const std::string& dir, unsigned mode) {
  FileStat st{};
  if (Stat(dir, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return OsError("mkdir", dir, ENOTDIR);
  }
  const std::string parent = RawDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto status = MakeDirs(parent, mode); !status) return status;
  }
  if (MakeDir(dir, mode) != 0) {
    const int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && Stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return OsError("mkdir", dir, err);
  }
  return {};
}

Expected<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    FileStat st{};
    if (LinkStat(current, &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ReadLink(current, target.data(), target.size());
    if (n < 0) return OsError("readlink", current, errno);
    target.resize(static_cast<size_t>(n));
    if (target.empty() || IsAbsPath(target)) {
      current = target;
    } else {
      const size_t slash = LastSeparator(current);
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  return OsError("open", path, ELOOP);
}

Expected<void> SaveFileAtomic(const std::string& path, std::string_view content) {
  Expected<std::string> resolved = ResolveLinks(path);
  if (!resolved) return resolved.error();
  const std::string& target = *resolved;

  FileStat existing{};
  const bool exists = Stat(target, &existing) == 0;
  // Writing in place would fail on a file we may not write; renaming over it would not, so
  // ask first rather than replace a file its owner has made read-only.
  if (exists && CheckWritable(target) != 0) {
    return OsError("open", target, errno);
  }

  std::string tmp_path;
  Expected<int> fd = CreateTemp(RawDir(target), RawBase(target), tmp_path);
  if (!fd) return fd.error();
  TempFile tmp(*fd, tmp_path);

  if (exists) {
    // Keeping the owner only works with the rights to do so; the mode matters more.
    if (KeepOwnerAndMode(tmp.fd(), existing) != 0) return OsError("chmod", tmp_path, errno);
  }
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(tmp.fd(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", tmp_path, errno);
    }
    written += static_cast<size_t>(n);
  }
  if (SyncFile(tmp.fd()) != 0) return OsError("sync", tmp_path, errno);
  if (tmp.Close() != 0) return OsError("close", tmp_path, errno);
  if (RenameOver(tmp_path, target) != 0) {
    return Error("rename " + tmp_path + " " + target + ": " + ErrnoText(errno));
  }
  tmp.Release();
  // The rename itself reaches the disk with the directory; failing here loses nothing.
  SyncDirectory(RawDir(target));
  return {};
}

}  // namespace korvane::util
