// The file-system layer on Windows: paths become UTF-16 at the API, and the answers follow git
// for Windows.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "util/fsys.h"
#include "util/osfile.h"
#include "util/winpath.h"

namespace korvane::util {

namespace {

// The plain form of a path may hold MAX_PATH characters, less room for a file name that a
// caller appends inside a directory.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// Win32 error codes as errno values, for the messages the rest of the program writes.
int errnoOf(DWORD code) {
  // Callers test for ENOENT and EACCES through notFound() and denied(), so the grouping matters: a
  // name Windows cannot hold counts as not found, and a file another process has locked counts as
  // denied. Codes without a case become EIO.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

// The default argument is evaluated at the call, so a plain fail() must come before any other API
// call that could replace the last error.
SysError fail(DWORD code = GetLastError()) { return SysError{errnoOf(code)}; }

// The handle still belongs to the descriptor and must not be closed by itself. A bad descriptor
// gives INVALID_HANDLE_VALUE, which callers test for.
HANDLE handleOf(const Fd& fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd.get())); }

// Windows counts 100-nanosecond ticks since 1601-01-01 UTC.
FileTime timeOf(const FILETIME& ft) {
  const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  constexpr uint64_t kEpochTicks = 116444736000000000ULL;
  // A time before 1970 wraps in the unsigned subtraction, and the cast to a signed type turns it
  // into the right negative count.
  const int64_t since = static_cast<int64_t>(ticks - kEpochTicks);
  FileTime t;
  t.seconds = since / 10000000;
  int64_t nanos = since % 10000000 * 100;
  // Division rounds toward zero, but nanos must be 0 to 999999999. One tick before 1970 gives 0
  // seconds and -100 nanos, which becomes -1 second and 999999900 nanos.
  if (nanos < 0) {
    nanos += 1000000000;
    t.seconds -= 1;
  }
  t.nanos = static_cast<uint32_t>(nanos);
  return t;
}

// The status git for Windows reports: a read-only attribute drops the write bits, and no file
// is executable.
FileStat fill(DWORD attributes, bool is_link, const FILETIME& written, const FILETIME& created,
              DWORD size_high, DWORD size_low) {
  FileStat st;
  // Only the owner's write bit depends on the attribute: files come out as 0644 or 0444,
  // directories as 0755 or 0555.
  const uint32_t write = (attributes & FILE_ATTRIBUTE_READONLY) ? 0 : 0200;
  if (is_link) {
    st.type = FileType::kSymlink;
    st.permissions = 0777;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    st.type = FileType::kDirectory;
    st.permissions = 0555 | write;
  } else {
    st.type = FileType::kRegular;
    st.permissions = 0444 | write;
  }
  // The size arrives in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. The widening
  // must come before the shift, or the high half would be lost.
  st.size = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ? 0
                : static_cast<int64_t>((uint64_t{size_high} << 32) | size_low);
  st.mtime = timeOf(written);
  st.ctime = timeOf(created);
  return st;
}

// Whether a reparse point is a symbolic link (junctions and the like count as directories).
bool isSymlinkAt(const std::wstring& wide) {
  // The search reports on the link itself, not its target, and gives the reparse tag without
  // opening the file.
  WIN32_FIND_DATAW data;
  HANDLE h =
      FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  // dwReserved0 holds a tag only for an entry with the reparse attribute, so callers check that
  // attribute first.
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

// The layout of a symbolic link's reparse data (REPARSE_DATA_BUFFER of the driver kit).
struct SymlinkReparse {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  ULONG flags;
  // The names start here and run past the struct; ReadLink copies just the fields before this one
  // and takes the names from the raw buffer.
  WCHAR path[1];
};

// A link checked out as a plain file holds its target; a file larger than any target is no
// such link.
SysResult<std::string> readPlainLink(const std::string& path, size_t max_size) {
  auto fd = OpenForReading(path);
  if (!fd) return fd.error();
  auto st = StatOf(*fd);
  if (!st) return st.error();
  // The limit is 1040 bytes, 4 for each of the 260 characters of MAX_PATH. EINVAL is also what
  // readlink gives on POSIX for a file that is no link.
  if (!st->isRegular() || st->size > MAX_PATH * 4) return SysError{EINVAL};
  std::string text(max_size, '\0');
  size_t got = 0;
  // One Read may give less than asked, so the loop goes on until the end of the file or max_size
  // bytes.
  while (got < max_size) {
    auto n = Read(*fd, text.data() + got, max_size - got);
    if (!n || *n == 0) break;
    got += *n;
  }
  text.resize(got);
  return text;
}

}  // namespace

const bool kHasExecBit = false;
const bool kHasSymlinks = false;

bool SysError::notFound() const { return code == ENOENT; }
bool SysError::denied() const { return code == EACCES; }
std::string SysError::text() const { return ErrnoText(code); }

int CloseDescriptor(int fd) { return ::_close(fd); }

// The first conversion call only counts the UTF-16 units, the second fills the string. With an
// explicit length no terminator is counted, so the result has exactly n units.
std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
  // The conversion call treats a length of 0 as an error, so an empty name is answered before it.
  if (length == 0) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
  }
  return out;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Widen(path);
  // The prefixed form does not accept forward slashes as separators, so they are replaced before
  // either form is returned.
  for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
  // With MAX_PATH at 260 the limit is 248: a path of 247 characters stays plain and one of 248
  // goes on to be prefixed. A path that already has the prefix must not get a second one.
  if (wide.size() < kPlainPathLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The prefixed form is taken literally, so "." and ".." must be resolved first.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // The first call counts the terminator and the second does not, so success gives got below n. A
  // larger value means the full path grew in between, for example through a change of the current
  // directory.
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  // A network path trades its two leading backslashes for the UNC form: \\server\share becomes
  // \\?\UNC\server\share. A drive path just gets the prefix in front.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

SysResult<FileStat> Stat(const std::string& path) {
  const std::wstring wide = WidePath(path);
  // One call answers for everything but a link, which is opened to reach its target.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return fail();
  // Without a reparse point the path is its own target, so these attributes are already the
  // answer.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return fill(data.dwFileAttributes, false, data.ftLastWriteTime, data.ftCreationTime,
                data.nFileSizeHigh, data.nFileSizeLow);
  }
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows the link, and without
  // FILE_FLAG_BACKUP_SEMANTICS it would fail on a directory. The wide sharing flags let other
  // processes keep writing, renaming or deleting the file.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info);
  // Saved before CloseHandle, which may replace the last error.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return fail(err);
  return fill(info.dwFileAttributes, false, info.ftLastWriteTime, info.ftCreationTime,
              info.nFileSizeHigh, info.nFileSizeLow);
}

SysResult<FileStat> LinkStat(const std::string& path) {
  const std::wstring wide = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return fail();
  // The second lookup is made only for reparse points, so ordinary files cost one call. A junction
  // has the attribute but another tag and is reported as a directory.
  const bool is_link =
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isSymlinkAt(wide);
  return fill(data.dwFileAttributes, is_link, data.ftLastWriteTime, data.ftCreationTime,
              data.nFileSizeHigh, data.nFileSizeLow);
}

SysResult<FileStat> StatOf(const Fd& fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return SysError{EBADF};
  // The default FileStat has type kOther, so isRegular() is false and a caller can turn the file
  // down.
  if (GetFileType(h) != FILE_TYPE_DISK) return FileStat{};  // a pipe or a device
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return fail();
  return fill(info.dwFileAttributes, false, info.ftLastWriteTime, info.ftCreationTime,
              info.nFileSizeHigh, info.nFileSizeLow);
}

// Descriptors are never inherited by child processes on Windows, and opening never waits.
SysResult<Fd> OpenForReading(const std::string& path, bool follow_link) {
  const std::wstring wide = WidePath(path);
  // _wopen has no counterpart of O_NOFOLLOW, so the link is looked for first. When the attributes
  // cannot be read, the open below is left to report why.
  if (!follow_link) {
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        isSymlinkAt(wide)) {
      return SysError{ELOOP};
    }
  }
  // Without _O_BINARY the runtime would turn CR LF into LF and take a Ctrl-Z byte for the end of
  // the file.
  const int fd = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return SysError{errno};
  return Fd(fd);
}

SysResult<Fd> CreateNew(const std::string& path, unsigned mode) {
  // Only the owner's write bit of `mode` has a counterpart: 0644 creates a writable file, 0444 one
  // with the read-only attribute.
  const int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  const int fd = ::_wopen(WidePath(path).c_str(),
                          _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, pmode);
  if (fd < 0) return SysError{errno};
  return Fd(fd);
}

SysResult<size_t> Read(const Fd& fd, void* buffer, size_t size) {
  // _read takes an unsigned count but returns an int, so one call is held to 1 GiB. A request for
  // 3 GiB gives at most 1 GiB, and the caller asks again for the rest.
  const unsigned want = static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size);
  const int n = ::_read(fd.get(), buffer, want);
  if (n < 0) return SysError{errno};
  return static_cast<size_t>(n);
}

SysResult<size_t> ReadAt(const Fd& fd, void* buffer, size_t size, int64_t offset) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return SysError{EBADF};
  OVERLAPPED at{};
  // The offset is passed in two halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and OffsetHigh
  // 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
  if (!ReadFile(h, buffer, want, &got, &at)) {
    const DWORD err = GetLastError();
    // A read that starts at or past the end fails with this code when an offset is given; it
    // becomes the 0 that ReadAt promises there.
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return fail(err);
  }
  return static_cast<size_t>(got);
}

Expected<void, SysError> WriteAll(const Fd& fd, const void* buffer, size_t size) {
  const char* at = static_cast<const char*>(buffer);
  while (size > 0) {
    // The same 1 GiB bound as in Read keeps the count within the int that _write returns; the loop
    // sends the rest.
    const unsigned chunk = static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size);
    const int n = ::_write(fd.get(), at, chunk);
    if (n < 0) return SysError{errno};
    at += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Expected<void, SysError> CloseFile(Fd& fd) {
  // As the Fd no longer owns the number, its destructor will not close it a second time, even when
  // this close fails.
  if (::_close(fd.release()) != 0) return SysError{errno};
  return {};
}

Expected<void, SysError> SyncFile(const Fd& fd) {
  HANDLE h = handleOf(fd);
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) return fail();
  return {};
}

SysResult<std::string> ReadLink(const std::string& path, size_t max_size) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of its target, so a link whose
  // target is missing can still be read.
  HANDLE h =
      CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                  static_cast<DWORD>(data.size()), &got, nullptr);
  const DWORD err = GetLastError();
  CloseHandle(h);
  // An ordinary file at the path may be a link that git checked out as text, so its content is
  // tried as the target.
  if (!ok && err == ERROR_NOT_A_REPARSE_POINT) return readPlainLink(path, max_size);
  if (!ok) return fail(err);
  SymlinkReparse link;
  // The fixed fields take 20 bytes; a shorter answer cannot be decoded.
  if (got < offsetof(SymlinkReparse, path)) return fail(ERROR_INVALID_PARAMETER);
  std::memcpy(&link, data.data(), offsetof(SymlinkReparse, path));
  // Junctions and other reparse points lay out their data differently, so the offsets below hold
  // for this tag alone.
  if (link.tag != IO_REPARSE_TAG_SYMLINK) return SysError{EINVAL};
  const size_t base = offsetof(SymlinkReparse, path);
  // Offset and length count bytes from the start of the names, not characters. The sum must stay
  // within the bytes received, or the copy below would read past them.
  if (base + link.print_offset + link.print_length > got) return fail(ERROR_INVALID_PARAMETER);
  // The print name is the target as a user would write it; the substitute name may carry an NT
  // prefix. A length of 14 bytes makes 7 characters.
  std::wstring target(link.print_length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + base + link.print_offset, link.print_length);
  // Links hold the target as git stores it, with forward slashes.
  std::string text = Narrow(target.data(), target.size());
  for (char& c : text) c = c == '\\' ? '/' : c;
  // The limit is applied to the UTF-8 bytes, after conversion, and cuts without an error as
  // readlink does.
  if (text.size() > max_size) text.resize(max_size);
  return text;
}

// The mode is ignored: the new directory takes its access rights from its parent.
Expected<void, SysError> MakeDir(const std::string& path, unsigned /*mode*/) {
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr)) return fail();
  return {};
}

Expected<void, SysError> RemoveFile(const std::string& path) {
  if (!DeleteFileW(WidePath(path).c_str())) return fail();
  return {};
}

Expected<void, SysError> CheckWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail();
  if (attributes & FILE_ATTRIBUTE_READONLY) return SysError{EACCES};
  return {};
}

Expected<void, SysError> RenameOver(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target would make the move fail.
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
  // copy, which would not be one step.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail();
  }
  return {};
}

// Windows keeps the owner with the directory's inherited rights; only read-only is a bit.
Expected<void, SysError> KeepOwnerAndMode(const Fd& /*fd*/, const FileStat& /*existing*/) {
  return {};
}

Expected<void, SysError> SetPermissions(const Fd& /*fd*/, unsigned /*mode*/) { return {}; }

// MOVEFILE_WRITE_THROUGH has already made the rename durable.
void SyncDirectory(const std::string& /*dir*/) {}

FileMap::FileMap(const Fd& fd, size_t size) {
  HANDLE h = handleOf(fd);
  // Windows cannot map an empty file, so a size of 0 leaves the object invalid, as on POSIX.
  if (h == INVALID_HANDLE_VALUE || size == 0) return;
  // Zero for both size halves makes the mapping as long as the file is now; a view larger than
  // that fails, and the object stays invalid.
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  if (view == nullptr) return;
  data_ = view;
  size_ = size;
}

FileMap::~FileMap() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

// Emptying the source leaves its destructor nothing to unmap, so the view has one owner at a time.
FileMap::FileMap(FileMap&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  if (this != &other) {
    // The old view has to go before its address is overwritten, as nothing else remembers it.
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// This struct has no destructor that closes `find`, so whatever drops a State must call FindClose
// first. The path is kept because StatAt builds full paths from it.
struct DirStream::State {
  std::string path;
  HANDLE find = INVALID_HANDLE_VALUE;
  bool pending = false;  // the entry of the first call is still to be listed
  WIN32_FIND_DATAW data{};
  DirEntry entry;
  int error = 0;
};

// Such a stream has a State but no search handle: valid() is false and error() gives code 0.
DirStream::DirStream() : state_(std::make_unique<State>()) {}

DirStream::DirStream(const std::string& path, bool follow_link)
    : state_(std::make_unique<State>()) {
  state_->path = path;
  std::wstring wide = WidePath(path);
  // Checking the attributes first gives exact errors: a plain file is reported as ENOTDIR before a
  // search is started.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    state_->error = fail().code;
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    state_->error = ENOTDIR;
    return;
  }
  if (!follow_link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && isSymlinkAt(wide)) {
    state_->error = ELOOP;
    return;
  }
  // The search wants a pattern, so "C:\repo" becomes "C:\repo\*". The separator is added only
  // where none is there, as in "C:\". These two characters fit in the room that kPlainPathLimit
  // leaves.
  if (!wide.empty() && wide.back() != L'\\') wide += L'\\';
  wide += L'*';
  // The basic level leaves out the short 8.3 names, which are not used here, and the large fetch
  // asks for more entries per trip to the file system.
  HANDLE h = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &state_->data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    state_->error = fail().code;
    return;
  }
  state_->find = h;
  // Opening the search has already fetched an entry into `data`; without this mark Next would step
  // over it.
  state_->pending = true;
}

DirStream::~DirStream() {
  // state_ is null after a move, so it is tested before the handle.
  if (state_ && state_->find != INVALID_HANDLE_VALUE) FindClose(state_->find);
}

DirStream::DirStream(DirStream&& other) noexcept = default;

DirStream& DirStream::operator=(DirStream&& other) noexcept {
  if (this != &other) {
    // The defaulted assignment would destroy the old State and leave its search handle open.
    if (state_ && state_->find != INVALID_HANDLE_VALUE) FindClose(state_->find);
    state_ = std::move(other.state_);
  }
  return *this;
}

bool DirStream::valid() const { return state_ && state_->find != INVALID_HANDLE_VALUE; }

SysError DirStream::error() const { return SysError{state_ ? state_->error : EBADF}; }

const DirEntry* DirStream::Next() {
  if (!valid()) return nullptr;
  State& s = *state_;
  // While `pending` is set the test stops there, so the entry from the constructor is used before
  // the search moves on.
  if (!s.pending && !FindNextFileW(s.find, &s.data)) {
    const DWORD err = GetLastError();
    // Running out of entries is the normal end and leaves code 0; another code means the listing
    // is incomplete.
    s.error = err == ERROR_NO_MORE_FILES ? 0 : errnoOf(err);
    return nullptr;
  }
  s.pending = false;
  // The entry is reused, so the pointer from an earlier call shows the new name after this one.
  s.entry.name = Narrow(s.data.cFileName, wcslen(s.data.cFileName));
  const DWORD a = s.data.dwFileAttributes;
  s.entry.type_known = true;
  // The link test must come before the directory test, because a link to a directory has both
  // attributes. A junction has another tag and falls through to kDirectory.
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && s.data.dwReserved0 == IO_REPARSE_TAG_SYMLINK) {
    s.entry.type = FileType::kSymlink;
  } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
    s.entry.type = FileType::kDirectory;
  } else {
    s.entry.type = FileType::kRegular;
  }
  return &s.entry;
}

SysResult<FileStat> DirStream::StatAt(const std::string& name, bool follow) const {
  // Only the stored path is needed here, so this does not ask for an open search as Next does.
  if (!state_) return SysError{EBADF};
  std::string full = state_->path;
  // Either separator may end the path, since WidePath turns both into backslashes later. An empty
  // path gets none, or the name would be taken from the root of the drive.
  if (!full.empty() && full.back() != '\\' && full.back() != '/') full += '\\';
  full += name;
  return follow ? Stat(full) : LinkStat(full);
}

}  // namespace korvane::util
