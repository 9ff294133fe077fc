#pragma once
// The file-system calls whose form differs between POSIX systems and Windows, behind one small
// interface: this header declares them, fsys_posix.cpp and fsys_win32.cpp define them, and no
// platform header or macro reaches an includer. On POSIX each call is the system call itself.
// On Windows paths stay UTF-8 in the program and become UTF-16 at the API (with the \\?\ prefix
// when they are too long for the plain form), and the answers follow git for Windows: no
// executable bit, no inode, owner or group numbers, and the creation time in place of the
// change time.
//
// Every call returns its result or its error; nothing is left in errno.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "util/error.h"
#include "util/fd.h"

namespace korvane::util {

/// Why a file-system call failed: the system's error number, with errno's values on every
/// platform (ENOENT, EACCES, ...).
struct SysError {
  int code = 0;
  /// The path (or a directory on the way) does not exist.
  bool notFound() const;
  /// The process lacks the right.
  bool denied() const;
  /// The reason in lower case: "no such file or directory".
  std::string text() const;
};

/// A result of a file-system call, or why it failed.
template <typename T>
using SysResult = Expected<T, SysError>;

enum class FileType : uint8_t { kRegular, kDirectory, kSymlink, kOther };

struct FileTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;
};

/// What a status call tells about a file.
struct FileStat {
  FileType type = FileType::kOther;
  uint32_t permissions = 0;  ///< the permission bits, 07777
  int64_t size = 0;
  FileTime mtime;
  FileTime ctime;  ///< the change time; the creation time on Windows
  uint64_t ino = 0;
  uint64_t dev = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;

  bool isRegular() const { return type == FileType::kRegular; }
  bool isDir() const { return type == FileType::kDirectory; }
  bool isLink() const { return type == FileType::kSymlink; }
  bool ownerExecutable() const { return (permissions & 0100) != 0; }
};

/// Whether the file system records an executable bit that the status engine compares.
extern const bool kHasExecBit;
/// Whether a tracked symbolic link is always a link on disk. Not on Windows: git for Windows
/// checks links out as plain files holding the target unless core.symlinks is set, and
/// ReadLink gives such a file's content.
extern const bool kHasSymlinks;

/// The status of the file `path` names, links followed.
SysResult<FileStat> Stat(const std::string& path);
/// The status of `path` itself, a link not followed.
SysResult<FileStat> LinkStat(const std::string& path);
/// The status of the open file.
SysResult<FileStat> StatOf(const Fd& fd);

/// Opens a file for reading. It never waits for a writer (a named pipe opens at once, to be
/// refused by its status), is not inherited by child processes, and, without `follow_link`,
/// fails on a link in the last element.
SysResult<Fd> OpenForReading(const std::string& path, bool follow_link = true);
/// Creates a new file for writing with `mode` (less the umask); fails when it exists.
SysResult<Fd> CreateNew(const std::string& path, unsigned mode);
/// Up to `size` bytes from the current position; 0 at the end.
SysResult<size_t> Read(const Fd& fd, void* buffer, size_t size);
/// Up to `size` bytes from `offset`; 0 at the end.
SysResult<size_t> ReadAt(const Fd& fd, void* buffer, size_t size, int64_t offset);
/// Writes all of `size` bytes.
Expected<void, SysError> WriteAll(const Fd& fd, const void* buffer, size_t size);
/// Flushes the file's data to the disk.
Expected<void, SysError> SyncFile(const Fd& fd);
/// Closes the file now, for writers that must know their data arrived.
Expected<void, SysError> CloseFile(Fd& fd);

/// The target of the link `path`, as it is written (at most `max_size` bytes).
SysResult<std::string> ReadLink(const std::string& path, size_t max_size);

Expected<void, SysError> MakeDir(const std::string& path, unsigned mode);
Expected<void, SysError> RemoveFile(const std::string& path);
/// Success when the process may write the file, with its effective ids.
Expected<void, SysError> CheckWritable(const std::string& path);
/// Success when the process may list the directory `path`: on POSIX systems one access check
/// with its effective ids, where opening the directory would take two calls; on Windows the
/// listing is opened.
Expected<void, SysError> CheckListable(const std::string& path);
/// Puts `from` in the place of `to` in one step.
Expected<void, SysError> RenameOver(const std::string& from, const std::string& to);
/// Gives the open file the permission bits of `existing`, and its owner when the process has
/// the right to; only a failure to set the bits counts.
Expected<void, SysError> KeepOwnerAndMode(const Fd& fd, const FileStat& existing);
/// Gives the open file exactly the permission bits `mode` (07777), whatever the umask; nothing
/// on Windows, which has no such bits.
Expected<void, SysError> SetPermissions(const Fd& fd, unsigned mode);
/// Makes a rename inside `dir` durable; failing here loses nothing.
void SyncDirectory(const std::string& dir);

/// A read-only private mapping of the first `size` bytes of an open file; unmapped when it goes.
class FileMap {
 public:
  FileMap() = default;
  /// Maps `size` bytes of `fd` (not 0); invalid when that fails.
  FileMap(const Fd& fd, size_t size);
  ~FileMap();
  FileMap(FileMap&& other) noexcept;
  FileMap& operator=(FileMap&& other) noexcept;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;

  bool valid() const { return data_ != nullptr; }
  const void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

/// A directory that relative paths are taken from. On POSIX systems it holds a descriptor of
/// the directory, so that the kernel walks only the relative part of each path (on a tree of
/// 60,000 files the path walk of the leading directories is a tenth of a status call); on
/// Windows it keeps the path and joins.
class BaseDir {
 public:
  BaseDir() = default;
  /// The directory `path` (links followed).
  static SysResult<BaseDir> Open(const std::string& path);

  bool valid() const;
  /// The path it was opened with.
  const std::string& path() const { return path_; }
  /// The status of `rel` ('/'-separated, below the directory; empty for the directory itself),
  /// a link in its last element not followed.
  SysResult<FileStat> LinkStat(const std::string& rel) const;

 private:
  friend class DirStream;
  Fd fd_;
  std::string path_;
  /// Set when the descriptor can list the directory: the first DirStream of the directory
  /// itself lists it through this descriptor instead of opening it again.
  std::unique_ptr<std::atomic<bool>> listing_taken_;
};

/// One entry of a directory listing: its name and its type, when the listing tells it.
struct DirEntry {
  std::string name;
  FileType type = FileType::kOther;
  bool type_known = false;
};

/// A directory opened for listing; "." and ".." are listed too. Closed when it goes.
class DirStream {
 public:
  DirStream();
  /// Opens `path`, following a link to a directory unless `follow_link` is false (then a link
  /// fails to open).
  explicit DirStream(const std::string& path, bool follow_link = true);
  /// Opens `rel` below `base` (empty: `base` itself), following links. The first listing of
  /// `base` itself reads through `base`'s own descriptor, so it must not outlive `base`.
  DirStream(const BaseDir& base, const std::string& rel);
  ~DirStream();
  DirStream(DirStream&& other) noexcept;
  DirStream& operator=(DirStream&& other) noexcept;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

  /// Whether the directory opened; error() tells why not.
  bool valid() const;
  /// The next entry, or nullptr at the end or on an error (then error() tells which).
  const DirEntry* Next();
  /// Why opening or the last Next failed; code 0 when nothing failed.
  SysError error() const;
  /// The status of the entry `name` of this directory; links are followed when `follow`.
  SysResult<FileStat> StatAt(const std::string& name, bool follow) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvane::util
