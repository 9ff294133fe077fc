// The file-system layer on POSIX systems: each call is the system call itself.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::util {
namespace {

// Carries out file calls through Linux system calls and hands back either a converted value or the
// errno of the call that failed. Statuses taken by path, by descriptor or by directory entry pass
// through one conversion, so they can be compared field by field. Open files travel as Fd objects
// that own their descriptor, except that a listing may borrow the one of a BaseDir and must then
// let go of it unclosed. Listings read kernel records in blocks, into buffers that each thread
// keeps for its next stream. errno must be read straight after the failing call, before another
// call can overwrite it.
SysError lastError() { return SysError{errno}; }

// Pipes, sockets and devices all end as kOther. The link case needs a status call that does not
// follow links, since the others report the target's mode.
FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

FileStat convert(const struct stat& st) {
  FileStat out;
  out.type = typeOf(st.st_mode);
  // The mask drops the file-type bits and keeps set-uid, set-gid and sticky: a mode of 0100644
  // gives 0644.
  out.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  out.size = static_cast<int64_t>(st.st_size);
  out.mtime = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  out.ctime = {static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<uint32_t>(st.st_ctim.tv_nsec)};
  out.ino = static_cast<uint64_t>(st.st_ino);
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.uid = static_cast<uint32_t>(st.st_uid);
  out.gid = static_cast<uint32_t>(st.st_gid);
  return out;
}

}  // namespace

const bool kHasExecBit = true;
const bool kHasSymlinks = true;

bool SysError::notFound() const { return code == ENOENT; }
bool SysError::denied() const { return code == EACCES; }
std::string SysError::text() const { return ErrnoText(code); }

int CloseDescriptor(int fd) { return ::close(fd); }

SysResult<FileStat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return lastError();
  return convert(st);
}

SysResult<FileStat> LinkStat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return lastError();
  return convert(st);
}

SysResult<FileStat> StatOf(const Fd& fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return lastError();
  return convert(st);
}

SysResult<Fd> OpenForReading(const std::string& path, bool follow_link) {
  // O_NONBLOCK lets a named pipe open without a writer and does not change reads of regular files.
  // O_NOFOLLOW looks at the last element alone, so links among the leading directories are still
  // walked.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return lastError();
  return Fd(fd);
}

SysResult<Fd> CreateNew(const std::string& path, unsigned mode) {
  // O_EXCL joins the existence test and the creation in one step: of two processes creating the
  // same path, one gets EEXIST. A link at the path counts as existing even when its target is
  // gone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode));
  if (fd < 0) return lastError();
  return Fd(fd);
}

SysResult<size_t> Read(const Fd& fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    // EINTR means a signal arrived before any byte was read, so nothing is lost by starting the
    // call again.
    if (errno != EINTR) return lastError();
  }
}

SysResult<size_t> ReadAt(const Fd& fd, void* buffer, size_t size, int64_t offset) {
  for (;;) {
    // pread leaves the descriptor's own position alone, so ReadAt does not disturb a sequence of
    // Read calls on the same Fd.
    const ssize_t n = ::pread(fd.get(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return lastError();
  }
}

Expected<void, SysError> WriteAll(const Fd& fd, const void* buffer, size_t size) {
  const char* at = static_cast<const char*>(buffer);
  // The kernel may take fewer bytes than offered: when it takes 4096 of 10000, the next turn
  // offers the remaining 5904. A size of 0 makes no call and succeeds.
  while (size > 0) {
    const ssize_t n = ::write(fd.get(), at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    at += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Expected<void, SysError> SyncFile(const Fd& fd) {
  if (::fsync(fd.get()) != 0) return lastError();
  return {};
}

Expected<void, SysError> CloseFile(Fd& fd) {
  // Ownership is given up before the close, so the Fd cannot later close the same number again,
  // which might by then belong to another file. A failed close is not retried for the same reason:
  // Linux frees the number even then.
  if (::close(fd.release()) != 0) return lastError();
  return {};
}

SysResult<std::string> ReadLink(const std::string& path, size_t max_size) {
  std::string target(max_size, '\0');
  // readlink writes no terminating NUL and cuts a longer target without an error, so the returned
  // count alone sets the length: a target "lib/a" gives 5.
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return lastError();
  target.resize(static_cast<size_t>(n));
  return target;
}

Expected<void, SysError> MakeDir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return lastError();
  return {};
}

Expected<void, SysError> RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return lastError();
  return {};
}

Expected<void, SysError> CheckWritable(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return lastError();
  return {};
}

Expected<void, SysError> CheckListable(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return lastError();
  return {};
}

Expected<void, SysError> RenameOver(const std::string& from, const std::string& to) {
  // Both paths must lie on the same file system; otherwise rename fails with EXDEV and nothing is
  // copied.
  if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
  return {};
}

Expected<void, SysError> KeepOwnerAndMode(const Fd& fd, const FileStat& existing) {
  if (::fchmod(fd.get(), static_cast<mode_t>(existing.permissions)) != 0) return lastError();
  if (existing.uid != ::geteuid() || existing.gid != ::getegid()) {
    (void)!::fchown(fd.get(), existing.uid, existing.gid);
  }
  return {};
}

Expected<void, SysError> SetPermissions(const Fd& fd, unsigned mode) {
  // The mask accepts a full st_mode as well: 0100755 sets 0755.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0) return lastError();
  return {};
}

void SyncDirectory(const std::string& dir) {
  // fsync on the renamed file does not cover its directory entry, so the directory needs a
  // descriptor of its own.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

FileMap::FileMap(const Fd& fd, size_t size) {
  if (size == 0) return;
  // The mapping stays usable after the descriptor is closed, so a FileMap does not depend on the
  // life of `fd`.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (map == MAP_FAILED) return;
  data_ = map;
  size_ = size;
}

FileMap::~FileMap() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

FileMap::FileMap(FileMap&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  // Without this test a self-assignment would unmap the very pages the object goes on to point at.
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

namespace {

constexpr size_t kListingBufferSize = 32 * 1024;
// Bounds what a thread holds on to: 4 buffers of 32 KiB, 128 KiB in all.
constexpr size_t kSpareListingBuffers = 4;

// Listing buffers are kept by the thread that used them for its next listing: a walk opens one
// directory after another, and a fresh 32 KiB buffer for each cost more than the listing.
thread_local std::vector<std::unique_ptr<char[]>> spare_listing_buffers;

// The contents are uninitialised or left from an earlier listing, so a reader must stop at the
// byte count the kernel returns.
std::unique_ptr<char[]> listingBuffer() {
  if (spare_listing_buffers.empty()) {
    return std::make_unique_for_overwrite<char[]>(kListingBufferSize);
  }
  std::unique_ptr<char[]> buffer = std::move(spare_listing_buffers.back());
  spare_listing_buffers.pop_back();
  return buffer;
}

void returnListingBuffer(std::unique_ptr<char[]> buffer) {
  // A stream that was never read has no buffer to give back. With 4 already kept, the buffer is
  // freed as the parameter goes away.
  if (buffer && spare_listing_buffers.size() < kSpareListingBuffers) {
    spare_listing_buffers.push_back(std::move(buffer));
  }
}

}  // namespace

// The listing reads the kernel's entries straight into a buffer of its own: opendir would ask
// for the directory's status first, a call the listing never needs.
struct DirStream::State {
  static constexpr size_t kBufferSize = kListingBufferSize;
  Fd fd;
  int error = 0;
  // The bytes from pos up to end are records not handed out yet; pos reaching end means the next
  // block is due.
  size_t pos = 0;
  size_t end = 0;
  bool done = false;
  std::unique_ptr<char[]> buffer;
  DirEntry entry;
  bool borrowed = false;  // fd is a BaseDir's, which closes it

  ~State() {
    // This runs before the members are destroyed, so the Fd is already empty when its own
    // destructor comes and the BaseDir keeps its descriptor open.
    if (borrowed) fd.release();
    returnListingBuffer(std::move(buffer));
  }

  void open(int dir_fd, const char* path, bool follow_link) {
    const int flags =
        O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
    fd.reset(::openat(dir_fd, path, flags));
    if (!fd.valid()) error = errno;
  }
};

DirStream::DirStream() = default;

DirStream::DirStream(const std::string& path, bool follow_link)
    : state_(std::make_unique<State>()) {
  state_->open(AT_FDCWD, path.c_str(), follow_link);
}

DirStream::DirStream(const BaseDir& base, const std::string& rel)
    : state_(std::make_unique<State>()) {
  if (!base.valid()) {
    state_->error = EBADF;
    return;
  }
  // A descriptor has a single listing position, so just one stream may use it. The atomic exchange
  // picks that one even between threads, and the flag stays set because the position is not
  // rewound afterwards.
  if (rel.empty() && base.listing_taken_ && !base.listing_taken_->exchange(true)) {
    state_->fd.reset(base.fd_.get());
    state_->borrowed = true;
    return;
  }
  // Opening "." gives a new descriptor with its own position at the start. A base opened for
  // lookups alone also comes here, and the error of this open then tells that listing is refused.
  state_->open(base.fd_.get(), rel.empty() ? "." : rel.c_str(), true);
}

DirStream::~DirStream() = default;

DirStream::DirStream(DirStream&& other) noexcept = default;

DirStream& DirStream::operator=(DirStream&& other) noexcept = default;

bool DirStream::valid() const { return state_ && state_->fd.valid(); }

SysError DirStream::error() const { return SysError{state_ ? state_->error : EBADF}; }

const DirEntry* DirStream::Next() {
  if (!valid()) return nullptr;
  State& s = *state_;
  if (s.pos >= s.end) {
    if (s.done) return nullptr;
    if (!s.buffer) s.buffer = listingBuffer();
    ssize_t n;
    do {
      n = ::getdents64(s.fd.get(), s.buffer.get(), State::kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      // Remembering the end spares another system call when Next is called again, and keeps a read
      // error in place for error().
      s.done = true;
      if (n < 0) s.error = errno;
      return nullptr;
    }
    s.pos = 0;
    s.end = static_cast<size_t>(n);
  }
  const auto* e = reinterpret_cast<const struct dirent64*>(s.buffer.get() + s.pos);
  // Records vary in length with their names, so d_reclen alone tells where the next one starts.
  s.pos += e->d_reclen;
  DirEntry& out = s.entry;
  out.name.assign(e->d_name);
  // Some file systems leave the type out; the entry then says kOther with type_known false, and
  // StatAt can settle it. A pipe is kOther too, but with type_known true.
  out.type_known = e->d_type != DT_UNKNOWN;
  out.type = e->d_type == DT_REG   ? FileType::kRegular
             : e->d_type == DT_DIR ? FileType::kDirectory
             : e->d_type == DT_LNK ? FileType::kSymlink
                                   : FileType::kOther;
  return &out;
}

SysResult<FileStat> DirStream::StatAt(const std::string& name, bool follow) const {
  if (!valid()) return SysError{EBADF};
  struct stat st;
  if (::fstatat(state_->fd.get(), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return lastError();
  }
  return convert(st);
}

SysResult<BaseDir> BaseDir::Open(const std::string& path) {
  // Opened for reading, the descriptor also gives the directory's first listing; where listing
  // is refused, a descriptor for lookups alone, which needs no right to list.
  BaseDir dir;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    dir.listing_taken_ = std::make_unique<std::atomic<bool>>(false);
  } else if (errno == EACCES) {
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return lastError();
  dir.fd_.reset(fd);
  dir.path_ = path;
  return dir;
}

bool BaseDir::valid() const { return fd_.valid(); }

SysResult<FileStat> BaseDir::LinkStat(const std::string& rel) const {
  if (!valid()) return SysError{EBADF};
  struct stat st;
  // fstatat answers ENOENT for an empty path unless AT_EMPTY_PATH is given, which makes it report
  // on the descriptor itself.
  const int flags = AT_SYMLINK_NOFOLLOW | (rel.empty() ? AT_EMPTY_PATH : 0);
  if (::fstatat(fd_.get(), rel.c_str(), &st, flags) != 0) return lastError();
  return convert(st);
}

}  // namespace korvane::util
