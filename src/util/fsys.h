#pragma once
// The file-system calls whose form differs between POSIX systems and Windows, behind one small
// interface. On POSIX each one is the system call itself, inline, so the status engine makes
// the same calls it always made. On Windows paths stay UTF-8 in the program and become UTF-16
// at the API (with the \\?\ prefix when they are too long for the plain form), and the answers
// follow git for Windows: no executable bit, no inode, owner or group numbers, and the
// creation time in place of the change time.
//
// The calls return what their POSIX counterparts return (0 or -1, a count or -1) and leave
// the reason in errno.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// Open flags without a meaning on Windows; descriptors are never inherited there.
#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0
#endif
#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif
// The entry types of a directory listing, with their POSIX values.
#define DT_UNKNOWN 0
#define DT_DIR 4
#define DT_REG 8
#define DT_LNK 10
#endif

namespace korvane::util {

#ifdef _WIN32

/// What a status call tells about a file, under the POSIX names.
struct FileStat {
  unsigned st_mode = 0;
  int64_t st_size = 0;
  timespec st_mtim{};
  timespec st_ctim{};
  uint64_t st_ino = 0;
  uint64_t st_dev = 0;
  unsigned st_uid = 0;
  unsigned st_gid = 0;
};

/// One entry of a directory listing: its name and its type (DT_UNKNOWN when the listing does
/// not say).
struct DirEntry {
  std::string d_name;
  unsigned char d_type = DT_UNKNOWN;
};

/// Whether the file system records an executable bit that the status engine compares.
inline constexpr bool kHasExecBit = false;
/// Whether a tracked symbolic link is always a link on disk. Not on Windows: git for Windows
/// checks links out as plain files holding the target unless core.symlinks is set, and
/// ReadLink gives such a file's content.
inline constexpr bool kHasSymlinks = false;

/// The UTF-16 form of a UTF-8 path for the Windows API: separators made backslashes, and made
/// absolute with the \\?\ prefix when it is too long for the plain form.
std::wstring WidePath(const std::string& path);
std::wstring Widen(const std::string& text);
std::string Narrow(const wchar_t* text, size_t length);

int Stat(const std::string& path, FileStat* st);
int LinkStat(const std::string& path, FileStat* st);
int FileStatOf(int fd, FileStat* st);
int Open(const std::string& path, int flags, int mode = 0);
ssize_t ReadAt(int fd, void* buffer, size_t size, int64_t offset);
ssize_t ReadLink(const std::string& path, char* buffer, size_t size);
int MakeDir(const std::string& path, unsigned mode);
int RemoveFile(const std::string& path);
int SyncFile(int fd);
int CheckWritable(const std::string& path);
int RenameOver(const std::string& from, const std::string& to);
int KeepOwnerAndMode(int fd, const FileStat& existing);
void SyncDirectory(const std::string& dir);
void* MapFile(int fd, size_t size);
void UnmapFile(void* map, size_t size);

#else

using FileStat = struct stat;
using DirEntry = dirent;

inline constexpr bool kHasExecBit = true;
inline constexpr bool kHasSymlinks = true;

inline int Stat(const std::string& path, FileStat* st) { return ::stat(path.c_str(), st); }
inline int LinkStat(const std::string& path, FileStat* st) { return ::lstat(path.c_str(), st); }
inline int FileStatOf(int fd, FileStat* st) { return ::fstat(fd, st); }
inline int Open(const std::string& path, int flags, int mode = 0) {
  return ::open(path.c_str(), flags, mode);
}
inline ssize_t ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}
inline ssize_t ReadLink(const std::string& path, char* buffer, size_t size) {
  return ::readlink(path.c_str(), buffer, size);
}
inline int MakeDir(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}
inline int RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }
inline int SyncFile(int fd) { return ::fsync(fd); }
/// 0 when the process may write the file, with its effective ids.
inline int CheckWritable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS);
}
/// Puts `from` in the place of `to` in one step.
inline int RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}
/// Gives the file open at `fd` the permission bits of `existing`, and its owner when the
/// process has the right to; only a failure to set the bits counts.
inline int KeepOwnerAndMode(int fd, const FileStat& existing) {
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return -1;
  if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
    (void)!::fchown(fd, existing.st_uid, existing.st_gid);
  }
  return 0;
}
/// Makes a rename inside `dir` durable; failing here loses nothing.
inline void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}
/// A read-only private mapping of the first `size` bytes of the file, or nullptr.
inline void* MapFile(int fd, size_t size) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  return map == MAP_FAILED ? nullptr : map;
}
inline void UnmapFile(void* map, size_t size) {
  if (map != nullptr) ::munmap(map, size);
}

#endif

/// A directory opened for listing; "." and ".." are listed too. Closed when it goes.
class DirStream {
 public:
  DirStream() = default;
  /// Opens `path`, following a link to a directory.
  explicit DirStream(const std::string& path);
  /// Opens `path`; unless `follow_link`, a link fails to open (errno ELOOP or ENOTDIR).
  DirStream(const std::string& path, bool follow_link);
  ~DirStream() { close(); }
  DirStream(DirStream&& other) noexcept;
  DirStream& operator=(DirStream&& other) noexcept;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

  bool valid() const;
  /// The next entry, or nullptr at the end (errno 0) or on an error (errno set).
  const DirEntry* Next();
  /// The status of the entry `name` of this directory; links are followed when `follow`.
  int StatAt(const std::string& name, FileStat* st, bool follow) const;

 private:
  void close();
#ifdef _WIN32
  std::string path_;
  void* find_ = nullptr;  // the FindFirstFileExW handle
  bool pending_ = false;  // the entry of the first call is still to be listed
  void* data_ = nullptr;  // WIN32_FIND_DATAW of the current entry
  DirEntry entry_;
#else
  DIR* dir_ = nullptr;
#endif
};

#ifndef _WIN32

inline DirStream::DirStream(const std::string& path) : dir_(::opendir(path.c_str())) {}

inline DirStream::DirStream(const std::string& path, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return;
  dir_ = ::fdopendir(fd);
  if (dir_ == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
}

inline DirStream::DirStream(DirStream&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }

inline DirStream& DirStream::operator=(DirStream&& other) noexcept {
  if (this != &other) {
    close();
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

inline bool DirStream::valid() const { return dir_ != nullptr; }

inline const DirEntry* DirStream::Next() {
  errno = 0;
  return ::readdir(dir_);
}

inline int DirStream::StatAt(const std::string& name, FileStat* st, bool follow) const {
  return ::fstatat(::dirfd(dir_), name.c_str(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

inline void DirStream::close() {
  if (dir_ != nullptr) ::closedir(dir_);
  dir_ = nullptr;
}

#endif

}  // namespace korvane::util
