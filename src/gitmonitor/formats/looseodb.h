#pragma once
// korvane's own reader of loose objects, placed in front of libgit2's so that a damaged object
// file ends in an error instead of an endless inflate loop or a read of the whole of a huge
// file: the file is read and inflated a chunk at a time, and an object past its size cap is
// refused by its header. Packs and alternates stay libgit2's, behind the size guard.

#include <git2.h>

#include <string>

#include "util/error.h"

namespace korvane::gitmonitor {

/// Registers the loose-object reader for the objects directory of `repo`, ahead of the
/// library's own loose and pack readers, and the guard that holds those to the object size
/// caps (objectcap.h).
Expected<void> installObjectReaders(git_repository* repo);

/// Gives `repo` an object database of its own for the objects directory `objects_dir` (ending
/// in '/'): the loose-object reader, the size guard, and the library's pack reader, made when an
/// object is first not found loose (the library's own database lists the pack directory and
/// looks for a multi-pack index and alternates when it is made). With `alternates` (the
/// directory has an alternates file), the library's database of the directory behind the two.
Expected<void> installObjectDatabase(git_repository* repo, const std::string& objects_dir,
                                     bool alternates);

/// Inflates the loose object file content `compressed` of object `hex`: its type and data, or
/// the error "object <hex> is corrupt" (exposed for tests). A stream that stops short, holds
/// more or less data than its header says, or is followed by any byte is corrupt; with
/// `header_only`, only the header is inflated and checked. An object whose header announces
/// more than its kind's cap is refused by it: "object <hex>: commit larger than 64 MiB".
struct LooseObject {
  git_object_t type = GIT_OBJECT_INVALID;
  size_t size = 0;   ///< the size the header announces
  std::string data;  ///< empty when only the header was read
};
Expected<LooseObject> inflateLooseObject(const std::string& compressed, const std::string& hex,
                                         bool header_only = false);

}  // namespace korvane::gitmonitor
