/*
 * Gives the program POSIX-style file calls on Windows: UTF-8 paths go in, Win32 does the work, and
 * failures mostly come back as -1 with errno set. Paths are turned into wide ones by WidePath, and
 * Win32 error codes into errno values by Fail. Stat, LinkStat and FileStatOf fetch their data in
 * different ways but share Fill, so their results agree in form. DirStream keeps the entry that
 * opening a search already yields until the first call of Next.
 */
#include "util/fsys.h"

#ifdef _WIN32

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

namespace korvane::util {

namespace {

// The plain form of a path may hold MAX_PATH characters, less room for a file name that a
// caller appends inside a directory.
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

// Win32 error codes as errno values, for the messages the rest of the program writes.
int ErrnoOf(DWORD code) {
  // Several codes share one errno value, so callers can test for ENOENT without knowing which part
  // of a path was wrong. Codes without a case become EIO.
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

// The default argument is evaluated at the call, so a bare Fail() must directly follow the failed
// function. Where cleanup comes between, the code is saved first and passed in.
int Fail(DWORD code = GetLastError()) {
  errno = ErrnoOf(code);
  return -1;
}

// Windows counts 100-nanosecond ticks since 1601-01-01 UTC.
timespec TimeOf(const FILETIME& ft) {
  const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  // The ticks between 1601 and 1970, which are 11644473600 seconds.
  constexpr uint64_t kEpochTicks = 116444736000000000ULL;
  const int64_t since = static_cast<int64_t>(ticks - kEpochTicks);
  timespec t{};
  t.tv_sec = static_cast<time_t>(since / 10000000);
  t.tv_nsec = static_cast<long>(since % 10000000 * 100);
  // Division rounds toward zero, so times before 1970 leave a negative remainder. One tick before
  // 1970 gives 0 s and -100 ns, which becomes -1 s and 999999900 ns.
  if (t.tv_nsec < 0) {
    t.tv_nsec += 1000000000;
    t.tv_sec -= 1;
  }
  return t;
}

// The modes git for Windows reports: a read-only attribute drops the write bits, and no file
// is executable.
unsigned ModeOf(DWORD attributes, bool is_link) {
  if (is_link) return S_IFLNK | 0777;
  // Only the owner's write bit is ever set: a file gets 0644, or 0444 when read-only, and a
  // directory 0755 or 0555.
  const unsigned write = (attributes & FILE_ATTRIBUTE_READONLY) ? 0 : 0200;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return S_IFDIR | 0555 | write;
  return S_IFREG | 0444 | write;
}

void Fill(FileStat* st, DWORD attributes, bool is_link, const FILETIME& written,
          const FILETIME& created, DWORD size_high, DWORD size_low) {
  *st = FileStat{};
  st->st_mode = ModeOf(attributes, is_link);
  st->st_size = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? 0
                    : static_cast<int64_t>((uint64_t{size_high} << 32) | size_low);
  st->st_mtim = TimeOf(written);
  // st_ctim carries the creation time here, not the time of the last status change as on POSIX.
  st->st_ctim = TimeOf(created);
}

// Whether a reparse point is a symbolic link (junctions and the like count as directories).
bool IsSymlinkAt(const std::wstring& wide) {
  WIN32_FIND_DATAW data;
  HANDLE h =
      FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  // dwReserved0 holds the reparse tag only for an entry with the reparse attribute, so callers
  // test that attribute first.
  return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

}  // namespace

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  // The first call only counts the characters, the second fills the buffer. As the length is
  // passed explicitly, no terminator is counted or written. Empty text returned above because the
  // API takes a zero length for an error.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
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
  // The prefixed form below does not accept a forward slash as a separator.
  for (wchar_t& c : wide) c = c == L'/' ? L'\\' : c;
  // The limit is 260 - 12 = 248: a path of 247 characters stays plain, one of 248 goes on to be
  // prefixed unless it already is.
  if (wide.size() < kPlainPathLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The prefixed form is taken literally, so "." and ".." must be resolved first.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  // When the path cannot be resolved, the plain form is handed on and the caller's own system call
  // reports the error.
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // n counts the terminator and a successful `got` does not, so got >= n means that the path
  // outgrew the buffer between the two calls.
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  // A network path \\server\share\a becomes \\?\UNC\server\share\a; substr(2) drops its two
  // leading backslashes.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int Stat(const std::string& path, FileStat* st) {
  const std::wstring wide = WidePath(path);
  // One call answers for everything but a link, which is opened to reach its target.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return Fail();
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    Fill(st, data.dwFileAttributes, false, data.ftLastWriteTime, data.ftCreationTime,
         data.nFileSizeHigh, data.nFileSizeLow);
    return 0;
  }
  // Without FILE_FLAG_OPEN_REPARSE_POINT the system follows the link, so a link to a missing
  // target fails here. FILE_FLAG_BACKUP_SEMANTICS is required to open a directory.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info);
  // Read before CloseHandle, which may replace the last error.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return Fail(err);
  Fill(st, info.dwFileAttributes, false, info.ftLastWriteTime, info.ftCreationTime,
       info.nFileSizeHigh, info.nFileSizeLow);
  return 0;
}

int LinkStat(const std::string& path, FileStat* st) {
  const std::wstring wide = WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return Fail();
  // The second lookup is made only for reparse points, which spares ordinary files its cost.
  const bool is_link =
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsSymlinkAt(wide);
  Fill(st, data.dwFileAttributes, is_link, data.ftLastWriteTime, data.ftCreationTime,
       data.nFileSizeHigh, data.nFileSizeLow);
  return 0;
}

int FileStatOf(int fd, FileStat* st) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  const DWORD type = GetFileType(h);
  // Consoles and pipes have no file information to query, so only a type is given; whatever is
  // neither disk nor character device counts as a pipe.
  if (type != FILE_TYPE_DISK) {
    *st = FileStat{};
    st->st_mode = type == FILE_TYPE_CHAR ? S_IFCHR : S_IFIFO;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return Fail();
  Fill(st, info.dwFileAttributes, false, info.ftLastWriteTime, info.ftCreationTime,
       info.nFileSizeHigh, info.nFileSizeLow);
  return 0;
}

int Open(const std::string& path, int flags, int mode) {
  // O_BINARY stops the C runtime from translating line ends and from taking Ctrl-Z for the end, so
  // that the bytes read agree with file sizes and offsets.
  return ::_wopen(WidePath(path).c_str(), flags | O_BINARY, mode);
}

ssize_t ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // The offset travels in two 32-bit halves: 0x123456789 gives OffsetHigh 1 and Offset 0x23456789.
  // Unlike pread, ReadFile on a synchronous handle also moves the file position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB; callers must expect a short
  // result and loop.
  const DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
  if (!ReadFile(h, buffer, want, &got, &at)) {
    const DWORD err = GetLastError();
    // With an explicit offset, reading at or beyond the end is reported as an error; POSIX callers
    // expect 0.
    if (err == ERROR_HANDLE_EOF) return 0;
    return Fail(err);
  }
  return static_cast<ssize_t>(got);
}

namespace {
// The layout of a symbolic link's reparse data (REPARSE_DATA_BUFFER of the driver kit).
struct SymlinkReparse {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  // These offsets and lengths are in bytes, and the offsets count from `path`, not from the start
  // of the structure.
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  ULONG flags;
  // Stands for a variable-length tail: only the fields before it are copied into this struct, and
  // the names are read from the raw buffer.
  WCHAR path[1];
};
}  // namespace

namespace {
// A link checked out as a plain file holds its target; a file larger than any target is no
// such link.
ssize_t ReadPlainLink(const std::string& path, char* buffer, size_t size) {
  const int fd = Open(path, O_RDONLY);
  if (fd < 0) return -1;
  FileStat st;
  // The size limit is 260 * 4 = 1040 bytes.
  if (FileStatOf(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MAX_PATH * 4) {
    ::close(fd);
    // Set after the close, which could change errno itself.
    errno = EINVAL;
    return -1;
  }
  size_t got = 0;
  // _read may return less than asked for, so it is repeated until the buffer is full or nothing
  // more comes.
  while (got < size) {
    const int n = ::_read(fd, buffer + got, static_cast<unsigned>(size - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return static_cast<ssize_t>(got);
}
}  // namespace

ssize_t ReadLink(const std::string& path, char* buffer, size_t size) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself rather than its target.
  HANDLE h =
      CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                  static_cast<DWORD>(data.size()), &got, nullptr);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok && err == ERROR_NOT_A_REPARSE_POINT) return ReadPlainLink(path, buffer, size);
  if (!ok) return Fail(err);
  SymlinkReparse link;
  if (got < offsetof(SymlinkReparse, path)) return Fail(ERROR_INVALID_PARAMETER);
  std::memcpy(&link, data.data(), offsetof(SymlinkReparse, path));
  // Junctions carry another tag and a different layout, so the fields after the tag would be
  // misread.
  if (link.tag != IO_REPARSE_TAG_SYMLINK) {
    errno = EINVAL;
    return -1;
  }
  const size_t base = offsetof(SymlinkReparse, path);
  // Checks the name against the bytes received before it is copied. The names start at byte 20, so
  // print_offset 0 and print_length 10 need `got` to be at least 30 and give 5 characters.
  if (base + link.print_offset + link.print_length > got) return Fail(ERROR_INVALID_PARAMETER);
  std::wstring target(link.print_length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + base + link.print_offset, link.print_length);
  // Links hold the target as git stores it, with forward slashes.
  std::string text = Narrow(target.data(), target.size());
  for (char& c : text) c = c == '\\' ? '/' : c;
  // As with POSIX readlink, the text is cut to the buffer and not terminated, so a result equal to
  // `size` may be incomplete.
  const size_t n = text.size() < size ? text.size() : size;
  std::memcpy(buffer, text.data(), n);
  return static_cast<ssize_t>(n);
}

int MakeDir(const std::string& path, unsigned /*mode*/) {
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr)) return Fail();
  return 0;
}

int RemoveFile(const std::string& path) {
  if (!DeleteFileW(WidePath(path).c_str())) return Fail();
  return 0;
}

int SyncFile(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // FlushFileBuffers needs write access, so a descriptor opened for reading only fails here.
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) return Fail();
  return 0;
}

int CheckWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
  // Only the read-only attribute is looked at; access rights are not, so opening the file for
  // writing can still fail.
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int RenameOver(const std::string& from, const std::string& to) {
  // Copying is not allowed as a fallback, so both paths must be on the same volume.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail();
  }
  return 0;
}

// Windows keeps the owner with the directory's inherited rights; only read-only is a bit.
int KeepOwnerAndMode(int /*fd*/, const FileStat& /*existing*/) { return 0; }

// MOVEFILE_WRITE_THROUGH has already made the rename durable.
void SyncDirectory(const std::string& /*dir*/) {}

void* MapFile(int fd, size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // Windows cannot map an empty file, so callers get null for size 0 as well as for a failure.
  if (h == INVALID_HANDLE_VALUE || size == 0) return nullptr;
  HANDLE mapping = CreateFileMappingW(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  // The view keeps the mapping alive.
  CloseHandle(mapping);
  return view;
}

void UnmapFile(void* map, size_t /*size*/) {
  if (map != nullptr) UnmapViewOfFile(map);
}

DirStream::DirStream(const std::string& path) : DirStream(path, true) {}

// A failed open leaves find_ null and the reason in errno; check valid() before another call
// changes errno.
DirStream::DirStream(const std::string& path, bool follow_link) : path_(path) {
  std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Fail();
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return;
  }
  if (!follow_link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsSymlinkAt(wide)) {
    // The same errno that POSIX open gives for a link under O_NOFOLLOW.
    errno = ELOOP;
    return;
  }
  if (!wide.empty() && wide.back() != L'\\') wide += L'\\';
  wide += L'*';
  auto* data = new WIN32_FIND_DATAW;
  HANDLE h = FindFirstFileExW(wide.c_str(), FindExInfoBasic, data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    delete data;
    Fail(err);
    return;
  }
  find_ = h;
  data_ = data;
  // FindFirstFileExW has already read the first entry; without this flag Next would skip it.
  pending_ = true;
}

// The assignment first closes what this object holds, so find_ and data_ must start out null.
DirStream::DirStream(DirStream&& other) noexcept { *this = std::move(other); }

DirStream& DirStream::operator=(DirStream&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    find_ = other.find_;
    data_ = other.data_;
    pending_ = other.pending_;
    entry_ = std::move(other.entry_);
    // Emptied so that the search handle and its buffer are not freed twice.
    other.find_ = nullptr;
    other.data_ = nullptr;
    other.pending_ = false;
  }
  return *this;
}

bool DirStream::valid() const { return find_ != nullptr; }

const DirEntry* DirStream::Next() {
  // Null means the end when errno stays 0, and a failed read otherwise. The entry returned is
  // reused by the next call, so callers copy what they keep.
  errno = 0;
  if (find_ == nullptr) return nullptr;
  auto* data = static_cast<WIN32_FIND_DATAW*>(data_);
  if (!pending_) {
    if (!FindNextFileW(static_cast<HANDLE>(find_), data)) {
      const DWORD err = GetLastError();
      if (err != ERROR_NO_MORE_FILES) Fail(err);
      return nullptr;
    }
  }
  pending_ = false;
  entry_.d_name = Narrow(data->cFileName, wcslen(data->cFileName));
  const DWORD a = data->dwFileAttributes;
  // Tested before the directory attribute, because a link to a directory has both.
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && data->dwReserved0 == IO_REPARSE_TAG_SYMLINK) {
    entry_.d_type = DT_LNK;
  } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
    entry_.d_type = DT_DIR;
  } else {
    entry_.d_type = DT_REG;
  }
  return &entry_;
}

int DirStream::StatAt(const std::string& name, FileStat* st, bool follow) const {
  // Looks the name up by path, not through the open search, so a directory renamed meanwhile is no
  // longer found.
  std::string full = path_;
  if (!full.empty() && full.back() != '\\' && full.back() != '/') full += '\\';
  full += name;
  return follow ? Stat(full, st) : LinkStat(full, st);
}

void DirStream::close() {
  if (find_ != nullptr) FindClose(static_cast<HANDLE>(find_));
  delete static_cast<WIN32_FIND_DATAW*>(data_);
  // Cleared so that closing again finds nothing to free.
  find_ = nullptr;
  data_ = nullptr;
}

}  // namespace korvane::util

#endif
