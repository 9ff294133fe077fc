#include "gitmonitor/formats/looseodb.h"

#include <git2/sys/odb_backend.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "gitmonitor/git/gitutil.h"
#include "util/fd.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// Ahead of libgit2's pack (2) and loose (1) readers: the reader with the higher number is
// asked first, and "not found" passes the question on.
constexpr int kPriority = 3;
// "commit 18446744073709551615\0" is the longest header that can be valid.
constexpr size_t kMaxHeader = 32;
constexpr size_t kChunk = 1 << 16;

Error corruptObject(const std::string& hex) { return Error("object " + hex + " is corrupt"); }

// "<type> <decimal size>\0" at the start of `out`; npos in `end` when there is no NUL yet.
bool parseHeader(const std::string& out, git_object_t& type, size_t& size, size_t& end) {
  end = out.find('\0');
  if (end == std::string::npos) return out.size() <= kMaxHeader;
  const size_t space = out.find(' ');
  if (space == std::string::npos || space > end) return false;
  const std::string name = out.substr(0, space);
  if (name == "commit") {
    type = GIT_OBJECT_COMMIT;
  } else if (name == "tree") {
    type = GIT_OBJECT_TREE;
  } else if (name == "blob") {
    type = GIT_OBJECT_BLOB;
  } else if (name == "tag") {
    type = GIT_OBJECT_TAG;
  } else {
    return false;
  }
  const std::string digits = out.substr(space + 1, end - space - 1);
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) {
    return false;
  }
  size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    size = size * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

struct Backend : git_odb_backend {
  std::string objects_dir;  // ends in '/'
};

std::string hexOf(const git_oid* id) { return oidHex(*id); }

int fail(const Error& error) {
  git_error_set_str(GIT_ERROR_ODB, error.message.c_str());
  return GIT_ERROR;
}

// The compressed content of the object's file; not_found when there is no such file. Only a
// regular file is read, so a named pipe in the objects directory cannot block the scan.
Expected<std::string> readObjectFile(const Backend& b, const std::string& hex, bool header_only) {
  const std::string path = b.objects_dir + hex.substr(0, 2) + "/" + hex.substr(2);
  auto fd = util::OpenForReading(path);
  if (!fd) return util::OsError("open", path, fd.error().code);
  auto st = util::StatOf(*fd);
  if (!st) return util::OsError("stat", path, st.error().code);
  if (!st->isRegular()) return Error(path + ": not a regular file");
  // A header needs only the first bytes of the stream.
  const auto size = static_cast<size_t>(st->size);
  const size_t want = header_only ? std::min<size_t>(size, 512) : size;
  std::string content;
  content.resize(want);
  size_t got = 0;
  while (got < want) {
    auto n = util::Read(*fd, content.data() + got, want - got);
    if (!n) return util::OsError("read", path, n.error().code);
    if (*n == 0) break;
    got += *n;
  }
  content.resize(got);
  return content;
}

int readCommon(void** data, size_t* len, git_object_t* type, git_odb_backend* backend,
               const git_oid* id, bool header_only) {
  const auto& b = *static_cast<const Backend*>(backend);
  const std::string hex = hexOf(id);
  auto file = readObjectFile(b, hex, header_only);
  if (!file) {
    if (file.error().not_found) return GIT_ENOTFOUND;
    return fail(file.error());
  }
  auto object = inflateLooseObject(*file, hex, header_only);
  if (!object) return fail(object.error());
  *type = object->type;
  *len = object->size;
  if (header_only) return 0;
  // libgit2 frees the buffer; like its own reader, the data ends in a NUL past its length.
  void* buffer = git_odb_backend_data_alloc(backend, object->data.size() + 1);
  if (buffer == nullptr) return fail(Error("out of memory reading object " + hex));
  std::memcpy(buffer, object->data.data(), object->data.size());
  static_cast<char*>(buffer)[object->data.size()] = '\0';
  *data = buffer;
  return 0;
}

// No exception may cross into the library, which holds its object-database lock around these
// calls: whatever is thrown (out of memory for a huge object) is an error for the library.
int readGuarded(void** data, size_t* len, git_object_t* type, git_odb_backend* backend,
                const git_oid* id, bool header_only) {
  try {
    return readCommon(data, len, type, backend, id, header_only);
  } catch (const std::bad_alloc&) {
    return fail(Error("out of memory reading object " + hexOf(id)));
  } catch (...) {
    return fail(Error("failed to read object " + hexOf(id)));
  }
}

int readObject(void** data, size_t* len, git_object_t* type, git_odb_backend* backend,
               const git_oid* id) {
  return readGuarded(data, len, type, backend, id, false);
}

int readHeader(size_t* len, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  return readGuarded(nullptr, len, type, backend, id, true);
}

int objectExists(git_odb_backend* backend, const git_oid* id) {
  const auto& b = *static_cast<const Backend*>(backend);
  const std::string hex = hexOf(id);
  const std::string path = b.objects_dir + hex.substr(0, 2) + "/" + hex.substr(2);
  auto st = util::Stat(path);
  return st && st->isRegular();
}

void freeBackend(git_odb_backend* backend) { delete static_cast<Backend*>(backend); }

}  // namespace

Expected<LooseObject> inflateLooseObject(const std::string& compressed, const std::string& hex,
                                         bool header_only) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return corruptObject(hex);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), UINT32_MAX));
  size_t fed = z.avail_in;

  LooseObject object;
  std::string out;
  size_t header_end = std::string::npos;
  size_t size = 0;
  unsigned char chunk[kChunk];
  bool ended = false;
  bool bad = false;
  while (!bad) {
    if (z.avail_in == 0 && fed < compressed.size()) {
      z.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size() - fed, UINT32_MAX));
      fed += z.avail_in;
    }
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    // Z_FINISH: an object that fits the chunk is inflated without zlib's 32 KiB window, which
    // it otherwise allocates and fills on every call for the sake of a later one.
    const int rc = inflate(&z, Z_FINISH);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    if (header_end == std::string::npos) {
      if (!parseHeader(out, object.type, size, header_end)) bad = true;
      if (header_end != std::string::npos && header_only) break;
    }
    // More data than the header announced is damage; stop before inflating any further.
    if (header_end != std::string::npos && out.size() - header_end - 1 > size) bad = true;
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    // Z_BUF_ERROR with the chunk full means more output is to come; with room left and all
    // input given, the stream ended early: the file is truncated.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
    if (rc != Z_OK) bad = true;
  }
  inflateEnd(&z);
  if (bad || header_end == std::string::npos) return corruptObject(hex);
  object.size = size;
  if (header_only) return object;
  if (!ended || out.size() - header_end - 1 != size) return corruptObject(hex);
  out.erase(0, header_end + 1);
  object.data = std::move(out);
  return object;
}

Expected<void> installLooseReader(git_repository* repo) {
  git_buf dir = GIT_BUF_INIT;
  int rc = git_repository_item_path(&dir, repo, GIT_REPOSITORY_ITEM_OBJECTS);
  if (rc < 0) return gitError(rc);
  std::string objects_dir(dir.ptr, dir.size);
  git_buf_dispose(&dir);
  if (objects_dir.empty() || objects_dir.back() != '/') objects_dir += '/';

  git_odb* odb = nullptr;
  rc = git_repository_odb(&odb, repo);
  if (rc < 0) return gitError(rc);
  GitPtr<git_odb, git_odb_free> odb_owner(odb);
  auto* backend = new (std::nothrow) Backend{};
  if (backend == nullptr) return Error("out of memory");
  git_odb_init_backend(backend, GIT_ODB_BACKEND_VERSION);
  backend->objects_dir = std::move(objects_dir);
  backend->read = readObject;
  backend->read_header = readHeader;
  backend->exists = objectExists;
  backend->free = freeBackend;
  rc = git_odb_add_backend(odb, backend, kPriority);
  if (rc < 0) {
    delete backend;
    return gitError(rc);
  }
  return {};
}

}  // namespace korvane::gitmonitor
