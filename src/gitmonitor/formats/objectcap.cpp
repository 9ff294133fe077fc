#include "gitmonitor/formats/objectcap.h"

#include <git2/sys/odb_backend.h>

#include <new>
#include <vector>

#include "gitmonitor/git/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// The readers the guard asks for headers: the library's, in the order the database asks them.
struct Guard : git_odb_backend {
  std::vector<git_odb_backend*> readers;
};

// Asks the first reader that knows the object for its header, and refuses the object when it
// is too large; otherwise the database goes on to the readers, which read it whole. A header
// that cannot be read is the reader's to report.
int guardRead(void** /*data*/, size_t* /*len*/, git_object_t* /*type*/, git_odb_backend* backend,
              const git_oid* id) {
  const auto& guard = *static_cast<const Guard*>(backend);
  for (git_odb_backend* reader : guard.readers) {
    if (reader->read_header == nullptr) continue;
    size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    const int rc = reader->read_header(&size, &type, reader, id);
    if (rc == GIT_ENOTFOUND || rc == GIT_PASSTHROUGH) continue;
    if (rc == 0 && size > maxObjectSize(type)) {
      try {
        git_error_set_str(GIT_ERROR_ODB, objectTooLarge(oidHex(*id), type).message.c_str());
      } catch (...) {
        git_error_set_str(GIT_ERROR_ODB, "object too large");
      }
      return GIT_ERROR;
    }
    break;
  }
  git_error_clear();
  return GIT_PASSTHROUGH;
}

// The guard knows no header of its own: the database asks the readers.
int guardReadHeader(size_t*, git_object_t*, git_odb_backend*, const git_oid*) {
  return GIT_ENOTFOUND;
}

// Nothing to refresh; present so that the database asks the guard again after it refreshed
// the readers (a pack that appeared meanwhile).
int guardRefresh(git_odb_backend*) { return 0; }

void guardFree(git_odb_backend* backend) { delete static_cast<Guard*>(backend); }

std::string typeName(git_object_t type) {
  const char* name = git_object_type2string(type);
  return name != nullptr && *name != '\0' ? name : "object";
}

}  // namespace

uint64_t maxObjectSize(git_object_t type) {
  switch (type) {
    case GIT_OBJECT_BLOB:
      return kMaxBlobSize;
    case GIT_OBJECT_COMMIT:
    case GIT_OBJECT_TREE:
    case GIT_OBJECT_TAG:
    default:
      return kMaxCommitSize;
  }
}

Error objectTooLarge(const std::string& hex, git_object_t type) {
  return Error("object " + hex + ": " + typeName(type) + " larger than " +
               util::SizeText(maxObjectSize(type)));
}

Expected<void> installObjectSizeGuard(git_odb* odb, int priority) {
  auto* guard = new (std::nothrow) Guard{};
  if (guard == nullptr) return Error("out of memory");
  git_odb_init_backend(guard, GIT_ODB_BACKEND_VERSION);
  guard->read = guardRead;
  guard->read_header = guardReadHeader;
  guard->refresh = guardRefresh;
  guard->free = guardFree;
  if (int rc = git_odb_add_backend(odb, guard, priority); rc < 0) {
    delete guard;
    return gitError(rc);
  }
  // The readers after the guard, in the database's order: its own below `priority`, then
  // those of the alternates. The database owns them all, the guard included.
  const size_t count = git_odb_num_backends(odb);
  for (size_t i = 0; i < count; ++i) {
    git_odb_backend* reader = nullptr;
    if (git_odb_get_backend(&reader, odb, i) < 0) continue;
    if (reader == guard) {
      guard->readers.clear();
      continue;
    }
    guard->readers.push_back(reader);
  }
  git_error_clear();
  return {};
}

}  // namespace korvane::gitmonitor
