#pragma once
// The packed-refs file of a repository, read and checked line by line as git reads it: git
// refuses a file with a line it does not understand, so a repository with such a file is
// refused too, instead of passing over the line (the Git library's lookup in a sorted file can
// then miss the branch HEAD names, and the repository looks unborn).

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvane::gitmonitor {

/// One reference of a packed-refs file: its name and the object id it holds.
struct PackedRef {
  std::string_view name;
  git_oid id;
};

/// The references of the text of a packed-refs file, in file order. An optional first line
/// "# pack-refs with: ..." names the file's traits; every other line is "<id> <name>" or, right
/// after such a line, "^<id>" (what that annotated tag peels to). Any other line, or a last line
/// without its newline, is the error "unexpected line in packed-refs: <line>" ("unterminated
/// line in ..."), the line shortened and made safe for a terminal. The names point into `text`.
Expected<std::vector<PackedRef>> parsePackedRefs(std::string_view text);

/// The text of the packed-refs file of the common git directory of `repo`; empty when there is
/// none. An error when it is no regular file, cannot be read or is larger than packed-refs
/// files grow.
Expected<std::string> readPackedRefsFile(git_repository* repo);

}  // namespace korvane::gitmonitor
