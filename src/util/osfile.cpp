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

std::string SizeText(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

Error FileTooLarge(const std::string& path, uint64_t max_bytes) {
  return Error(path + ": file larger than " + SizeText(max_bytes));
}

Expected<std::string> ReadOpenFile(const Fd& fd, const std::string& path, bool* failed_at_start,
                                   uint64_t max_bytes, const FileStat* st) {
  const auto too_large = [&] { return FileTooLarge(path, max_bytes); };
  if (failed_at_start != nullptr) *failed_at_start = false;
  std::string content;
  // The size a regular file had when opened: a read that brings exactly that much and stops
  // short of what was asked has met the end, and the read that would say so is spared.
  uint64_t expected = 0;
  if (st != nullptr) {
    if (!st->isRegular() && !st->isDir()) return Error(path + ": not a regular file");
    if (st->size > 0 && static_cast<uint64_t>(st->size) > max_bytes) return too_large();
    if (st->size > 0) content.reserve(static_cast<size_t>(st->size));
    if (st->isRegular() && st->size > 0) expected = static_cast<uint64_t>(st->size);
  }
  char buffer[1 << 16];
  while (true) {
    auto n = Read(fd, buffer, sizeof buffer);
    if (!n) {
      if (failed_at_start != nullptr) *failed_at_start = content.empty();
      return OsError("read", path, n.error().code);
    }
    if (*n == 0) break;
    // The size seen at the start does not bind a file that grows while it is read.
    if (*n > max_bytes - content.size()) return too_large();
    content.append(buffer, *n);
    if (*n < sizeof buffer && content.size() == expected) break;
  }
  return content;
}

Expected<std::string> ReadWholeFile(const std::string& path, bool* failed_at_start,
                                    uint64_t max_bytes, bool follow_link) {
  if (failed_at_start != nullptr) *failed_at_start = false;
  // Opening a named pipe returns at once; it is then refused below.
  auto fd = OpenForReading(path, follow_link);
  if (!fd) return OsError("open", path, fd.error().code);
  auto st = StatOf(*fd);
  return ReadOpenFile(*fd, path, failed_at_start, max_bytes, st ? &*st : nullptr);
}

namespace {

size_t LastSeparator(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

// The directory part of a path, untouched (no cleaning: ".." after a linked directory must stay).
std::string RawDir(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  // "/file" lies in the root, and "C:\file" in "C:\", not in the current directory of drive C.
  if (slash == VolumeLength(path)) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string RawBase(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~TempFile() {
    fd_.reset();
    if (!path_.empty()) (void)RemoveFile(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const Fd& fd() const { return fd_; }
  Expected<void, SysError> Close() { return CloseFile(fd_); }
  void Release() { path_.clear(); }

 private:
  Fd fd_;
  std::string path_;
};

// Created new with 0666, so that the umask applies as for any newly created file.
Expected<Fd> CreateTemp(const std::string& dir, const std::string& base, std::string& tmp_path) {
  std::random_device seed;
  std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ seed());
  int err = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp_path = dir + "/." + base + ".tmp" + std::to_string(rng() % 1000000000);
    auto fd = CreateNew(tmp_path, 0666);
    if (fd) return std::move(*fd);
    err = fd.error().code;
    if (err != EEXIST) break;
  }
  return Error("create temporary file in " + dir + ": " + ErrnoText(err));
}

}  // namespace

Expected<void> MakeDirs(const std::string& dir, unsigned mode) {
  if (auto st = Stat(dir)) {
    if (st->isDir()) return {};
    return OsError("mkdir", dir, ENOTDIR);
  }
  const std::string parent = RawDir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto status = MakeDirs(parent, mode); !status) return status;
  }
  if (auto made = MakeDir(dir, mode); !made) {
    // Another process may have made it in the meantime.
    if (made.error().code == EEXIST) {
      if (auto st = Stat(dir); st && st->isDir()) return {};
    }
    return OsError("mkdir", dir, made.error().code);
  }
  return {};
}

Expected<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    auto st = LinkStat(current);
    if (!st || !st->isLink()) return current;
    auto link = ReadLink(current, static_cast<size_t>(st->size > 0 ? st->size : 4096) + 1);
    if (!link) return OsError("readlink", current, link.error().code);
    std::string target = std::move(*link);
    if (target.empty() || IsAbsPath(target)) {
      current = target;
    } else {
      const size_t slash = LastSeparator(current);
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  return OsError("open", path, ELOOP);
}

Expected<void> SaveFileAtomic(const std::string& path, std::string_view content,
                              const SaveOptions& options) {
  Expected<std::string> resolved = ResolveLinks(path);
  if (!resolved) return resolved.error();
  const std::string& target = *resolved;

  const auto existing = Stat(target);
  const bool exists = existing.ok();
  if (exists && options.regular_only && !existing->isRegular()) {
    if (existing->isDir()) return OsError("open", target, EISDIR);
    return Error(target + ": not a regular file");
  }
  // Writing in place would fail on a file we may not write; renaming over it would not, so
  // ask first rather than replace a file its owner has made read-only.
  if (exists) {
    if (auto writable = CheckWritable(target); !writable) {
      return OsError("open", target, writable.error().code);
    }
  }

  std::string tmp_path;
  Expected<Fd> fd = CreateTemp(RawDir(target), RawBase(target), tmp_path);
  if (!fd) return fd.error();
  TempFile tmp(std::move(*fd), tmp_path);

  if (exists) {
    // Keeping the owner only works with the rights to do so; the mode matters more.
    if (auto kept = KeepOwnerAndMode(tmp.fd(), *existing); !kept) {
      return OsError("chmod", tmp_path, kept.error().code);
    }
  } else if (options.new_mode != 0) {
    if (auto set = SetPermissions(tmp.fd(), options.new_mode); !set) {
      return OsError("chmod", tmp_path, set.error().code);
    }
  }
  if (auto written = WriteAll(tmp.fd(), content.data(), content.size()); !written) {
    return OsError("write", tmp_path, written.error().code);
  }
  if (auto synced = SyncFile(tmp.fd()); !synced) {
    return OsError("sync", tmp_path, synced.error().code);
  }
  if (auto closed = tmp.Close(); !closed) return OsError("close", tmp_path, closed.error().code);
  if (auto renamed = RenameOver(tmp_path, target); !renamed) {
    return Error("rename " + tmp_path + " " + target + ": " + renamed.error().text());
  }
  tmp.Release();
  // The rename itself reaches the disk with the directory; failing here loses nothing.
  SyncDirectory(RawDir(target));
  return {};
}

}  // namespace korvane::util
