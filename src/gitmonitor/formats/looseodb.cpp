#include "gitmonitor/formats/looseodb.h"

#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "gitmonitor/formats/objectcap.h"
#include "gitmonitor/git/gitutil.h"
#include "util/fd.h"
#include "util/fsys.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// Ahead of libgit2's pack (2) and loose (1) readers: the reader with the higher number is
// asked first, and "not found" passes the question on. The size guard comes between this
// reader, which keeps the cap itself, and the library's.
constexpr int kPriority = 4;
constexpr int kGuardPriority = 3;
// Where the library's pack reader sits in its own database.
constexpr int kPackPriority = 2;
// "commit 18446744073709551615\0" is the longest header that can be valid.
constexpr size_t kMaxHeader = 32;
// The file is read and inflated this many bytes at a time, whatever its size: a sparse file
// of 100 GiB costs two reads when its stream ends early.
constexpr size_t kChunk = 1 << 16;
// A header needs only the first bytes of the stream.
constexpr size_t kHeaderChunk = 512;

Error corruptObject(const std::string& hex) { return Error("object " + hex + " is corrupt"); }

// "<type> <decimal size>" before the NUL that ends a header.
bool parseHeader(std::string_view header, git_object_t& type, size_t& size) {
  const size_t space = header.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view name = header.substr(0, space);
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
  const std::string_view digits = header.substr(space + 1);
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

// Where the inflater takes the compressed bytes from: up to `size` of them into `buffer` at a
// time; 0 at the end.
using ByteSource = std::function<Expected<size_t>(unsigned char* buffer, size_t size)>;

// A zlib stream ended when it goes.
class ZStream {
 public:
  ZStream() : ok_(inflateInit(&z_) == Z_OK) {}
  ~ZStream() {
    if (ok_) inflateEnd(&z_);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_;
};

// Inflates one object from `source` a chunk at a time. The data grows only as it inflates: the
// size the header announces is an upper bound, never an allocation, so neither a file's length
// nor its header can make the reader reserve memory the stream does not fill. Bytes after the
// end of the stream are damage, as they are for git ("garbage at end of loose object").
// A source that gives fewer bytes than asked has given its last: a loose object is read whole
// by one read of a chunk, without asking the file's size first (the stream tells where it ends,
// and its checksum and the header's size that it is whole).
Expected<LooseObject> inflateFrom(const ByteSource& source, const std::string& hex,
                                  bool header_only) {
  ZStream stream;
  if (!stream.ok()) return corruptObject(hex);
  z_stream& z = stream.z();
  const size_t in_size = header_only ? kHeaderChunk : kChunk;
  // One input buffer a thread, kept: a chunk allocated for every object would grow and shrink
  // the thread's heap each time.
  thread_local std::unique_ptr<unsigned char[]> in_buffer;
  if (!in_buffer) in_buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
  unsigned char* const in = in_buffer.get();
  unsigned char out[kChunk];

  LooseObject object;
  std::string header;
  bool header_done = false;
  bool input_ended = false;
  for (;;) {
    if (z.avail_in == 0 && !input_ended) {
      auto n = source(in, in_size);
      if (!n) return n.error();
      input_ended = *n < in_size;
      z.next_in = in;
      z.avail_in = static_cast<uInt>(*n);
    }
    const uInt in_before = z.avail_in;
    z.next_out = out;
    z.avail_out = kChunk;
    // Z_FINISH: an object that fits the chunk is inflated without zlib's 32 KiB window, which
    // it otherwise allocates and fills on every call for the sake of a later one.
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = kChunk - z.avail_out;
    size_t used = 0;
    if (!header_done) {
      const void* nul = std::memchr(out, '\0', produced);
      used = nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - out) + 1 : produced;
      if (header.size() + used > kMaxHeader) return corruptObject(hex);
      header.append(reinterpret_cast<const char*>(out), used);
      if (nul != nullptr) {
        header.pop_back();
        if (!parseHeader(header, object.type, object.size)) return corruptObject(hex);
        header_done = true;
        if (header_only) return object;
        // Past the cap the object is refused by its header, before any of it is inflated.
        if (object.size > maxObjectSize(object.type)) return objectTooLarge(hex, object.type);
      }
    }
    if (header_done) {
      // More data than the header announced is damage; stop before keeping any of it.
      const size_t body = produced - used;
      if (body > object.size - object.data.size()) return corruptObject(hex);
      object.data.append(reinterpret_cast<const char*>(out) + used, body);
    }
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR: the stream goes on and needs more input or more room.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return corruptObject(hex);
    if (produced == 0 && z.avail_in == in_before && (input_ended || z.avail_in != 0)) {
      return corruptObject(hex);  // the stream stops short: the file is truncated
    }
  }
  if (!header_done || object.data.size() != object.size || z.avail_in != 0) {
    return corruptObject(hex);
  }
  // A last read that filled the buffer may have left more behind.
  if (!input_ended) {
    auto n = source(in, 1);
    if (!n) return n.error();
    if (*n != 0) return corruptObject(hex);
  }
  return object;
}

// The objects read last are kept, up to this many of this size: an inspection reads HEAD's
// commit for its facts and again for the counting walk (the library's cache keeps the parsed
// commit, not its bytes), and a commit or tree inflates at great cost for its size.
constexpr size_t kRecentObjects = 4;
constexpr size_t kMaxRecentSize = 64 * 1024;

struct Backend : git_odb_backend {
  std::string objects_dir;  // ends in '/'
  // The database asks its readers one at a time, under its lock.
  std::vector<std::pair<git_oid, LooseObject>> recent;  // oldest first
};

std::string hexOf(const git_oid* id) { return oidHex(*id); }

int fail(const Error& error) {
  git_error_set_str(GIT_ERROR_ODB, error.message.c_str());
  return GIT_ERROR;
}

// The object in its file; not_found when there is no such file. The file is opened without
// blocking and read without asking its size: a named pipe gives nothing at once, a device no
// stream, and whatever is not a regular file is named as such when its reading fails.
Expected<LooseObject> readObjectFile(const Backend& b, const std::string& hex, bool header_only) {
  const std::string path = b.objects_dir + hex.substr(0, 2) + "/" + hex.substr(2);
  auto fd = util::OpenForReading(path);
  if (!fd) return util::OsError("open", path, fd.error().code);
  const ByteSource source = [&](unsigned char* buffer, size_t size) -> Expected<size_t> {
    auto n = util::Read(*fd, buffer, size);
    if (!n) return util::OsError("read", path, n.error().code);
    return *n;
  };
  auto object = inflateFrom(source, hex, header_only);
  if (!object) {
    auto st = util::StatOf(*fd);
    if (!st) return util::OsError("stat", path, st.error().code);
    if (!st->isRegular()) return Error(path + ": not a regular file");
  }
  return object;
}

int readCommon(void** data, size_t* len, git_object_t* type, git_odb_backend* backend,
               const git_oid* id, bool header_only) {
  auto& b = *static_cast<Backend*>(backend);
  const std::string hex = hexOf(id);
  Expected<LooseObject> object = Error("");
  const auto kept = std::find_if(b.recent.begin(), b.recent.end(),
                                 [&](const auto& r) { return git_oid_equal(&r.first, id); });
  if (kept != b.recent.end()) {
    object = kept->second;
  } else {
    object = readObjectFile(b, hex, header_only);
    if (!object) {
      if (object.error().not_found) return GIT_ENOTFOUND;
      return fail(object.error());
    }
    if (!header_only && object->data.size() <= kMaxRecentSize) {
      if (b.recent.size() == kRecentObjects) b.recent.erase(b.recent.begin());
      b.recent.emplace_back(*id, *object);
    }
  }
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
  size_t given = 0;
  const ByteSource source = [&](unsigned char* buffer, size_t size) -> Expected<size_t> {
    const size_t n = std::min(size, compressed.size() - given);
    std::memcpy(buffer, compressed.data() + given, n);
    given += n;
    return n;
  };
  return inflateFrom(source, hex, header_only);
}

namespace {

// The library's pack reader of an objects directory, made the first time a question reaches it:
// making it lists the pack directory and looks for a multi-pack index, which a repository whose
// objects are all loose never needs. The database asks its readers one at a time, under its
// lock, so the reader is made once.
struct LazyPacks : git_odb_backend {
  std::string objects_dir;
  git_odb_backend* packs = nullptr;
  bool failed = false;
};

git_odb_backend* packsOf(git_odb_backend* backend) {
  auto& lazy = *static_cast<LazyPacks*>(backend);
  if (lazy.packs == nullptr && !lazy.failed) {
    if (git_odb_backend_pack(&lazy.packs, lazy.objects_dir.c_str()) < 0) {
      lazy.packs = nullptr;
      lazy.failed = true;
      return nullptr;
    }
    lazy.packs->odb = lazy.odb;
  }
  return lazy.packs;
}

// Without a pack reader (the library could not make one) nothing is found in packs.
int packsRead(void** data, size_t* len, git_object_t* type, git_odb_backend* backend,
              const git_oid* id) {
  git_odb_backend* packs = packsOf(backend);
  if (packs == nullptr) return GIT_ENOTFOUND;
  return packs->read(data, len, type, packs, id);
}

int packsReadPrefix(git_oid* out, void** data, size_t* len, git_object_t* type,
                    git_odb_backend* backend, const git_oid* prefix, size_t prefix_len) {
  git_odb_backend* packs = packsOf(backend);
  if (packs == nullptr || packs->read_prefix == nullptr) return GIT_ENOTFOUND;
  return packs->read_prefix(out, data, len, type, packs, prefix, prefix_len);
}

int packsReadHeader(size_t* len, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  git_odb_backend* packs = packsOf(backend);
  if (packs == nullptr || packs->read_header == nullptr) return GIT_ENOTFOUND;
  return packs->read_header(len, type, packs, id);
}

int packsExists(git_odb_backend* backend, const git_oid* id) {
  git_odb_backend* packs = packsOf(backend);
  if (packs == nullptr || packs->exists == nullptr) return 0;
  return packs->exists(packs, id);
}

int packsExistsPrefix(git_oid* out, git_odb_backend* backend, const git_oid* prefix,
                      size_t prefix_len) {
  git_odb_backend* packs = packsOf(backend);
  if (packs == nullptr || packs->exists_prefix == nullptr) return GIT_ENOTFOUND;
  return packs->exists_prefix(out, packs, prefix, prefix_len);
}

// A refresh before any question has nothing to refresh: the reader, when made, lists the packs
// as they are then.
int packsRefresh(git_odb_backend* backend) {
  auto& lazy = *static_cast<LazyPacks*>(backend);
  if (lazy.packs == nullptr || lazy.packs->refresh == nullptr) return 0;
  return lazy.packs->refresh(lazy.packs);
}

void packsFree(git_odb_backend* backend) {
  auto* lazy = static_cast<LazyPacks*>(backend);
  if (lazy->packs != nullptr) lazy->packs->free(lazy->packs);
  delete lazy;
}

// korvane's loose reader for `objects_dir`, added to `odb`.
Expected<void> addLooseReader(git_odb* odb, std::string objects_dir) {
  auto* backend = new (std::nothrow) Backend{};
  if (backend == nullptr) return Error("out of memory");
  git_odb_init_backend(backend, GIT_ODB_BACKEND_VERSION);
  backend->objects_dir = std::move(objects_dir);
  backend->read = readObject;
  backend->read_header = readHeader;
  backend->exists = objectExists;
  backend->free = freeBackend;
  if (int rc = git_odb_add_backend(odb, backend, kPriority); rc < 0) {
    delete backend;
    return gitError(rc);
  }
  return {};
}

// A database of the library's pack reader for `objects_dir`, made when first asked.
Expected<OdbPtr> lazyPackDatabase(const std::string& objects_dir) {
  git_odb* raw = nullptr;
  if (int rc = git_odb_new(&raw); rc < 0) return gitError(rc);
  OdbPtr odb(raw);
  auto* packs = new (std::nothrow) LazyPacks{};
  if (packs == nullptr) return Error("out of memory");
  git_odb_init_backend(packs, GIT_ODB_BACKEND_VERSION);
  packs->objects_dir = objects_dir;
  packs->read = packsRead;
  packs->read_prefix = packsReadPrefix;
  packs->read_header = packsReadHeader;
  packs->exists = packsExists;
  packs->exists_prefix = packsExistsPrefix;
  packs->refresh = packsRefresh;
  packs->free = packsFree;
  if (int rc = git_odb_add_backend(odb.get(), packs, kPackPriority); rc < 0) {
    delete packs;
    return gitError(rc);
  }
  return odb;
}

}  // namespace

Expected<void> installObjectDatabase(git_repository* repo, const std::string& objects_dir,
                                     bool alternates) {
  Expected<OdbPtr> odb = OdbPtr();
  if (alternates) {
    // The library's database of the directory, with its alternates, behind the readers.
    git_odb* raw = nullptr;
    if (int rc = git_odb_open(&raw, objects_dir.c_str()); rc < 0) return gitError(rc);
    odb = OdbPtr(raw);
  } else {
    odb = lazyPackDatabase(objects_dir);
    if (!odb) return odb.error();
  }
  if (auto added = addLooseReader(odb->get(), objects_dir); !added) return added.error();
  if (auto guarded = installObjectSizeGuard(odb->get(), kGuardPriority); !guarded) {
    return guarded.error();
  }
  if (int rc = git_repository_set_odb(repo, odb->get()); rc < 0) return gitError(rc);
  return {};
}

Expected<void> installObjectReaders(git_repository* repo) {
  git_buf dir = GIT_BUF_INIT;
  int rc = git_repository_item_path(&dir, repo, GIT_REPOSITORY_ITEM_OBJECTS);
  if (rc < 0) return gitError(rc);
  std::string objects_dir(dir.ptr, dir.size);
  git_buf_dispose(&dir);
  if (objects_dir.empty() || objects_dir.back() != '/') objects_dir += '/';

  git_odb* odb = nullptr;
  rc = git_repository_odb(&odb, repo);
  if (rc < 0) return gitError(rc);
  OdbPtr odb_owner(odb);
  if (auto added = addLooseReader(odb, std::move(objects_dir)); !added) return added.error();
  return installObjectSizeGuard(odb, kGuardPriority);
}

}  // namespace korvane::gitmonitor
