/*
 * Reads the shallow file of a common git directory into a set of the commit ids that start its
 * lines.
 */
#include "gitmonitor/formats/shallow.h"

#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

// 41 bytes a commit: more than a million cut commits.
constexpr uint64_t kMaxShallowFileSize = uint64_t{64} << 20;

}  // namespace

Expected<OidSet> readShallowCommits(const std::string& common_dir) {
  auto text = util::ReadWholeFile(common_dir + "shallow", nullptr, kMaxShallowFileSize);
  if (!text) {
    // A missing file gives an empty set; any other failure goes to the caller.
    if (text.error().not_found) return OidSet();
    return text.error();
  }
  return parseShallow(*text);
}

OidSet parseShallow(std::string_view text) {
  OidSet ids;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    git_oid id;
    // The length check keeps the 40-character read within the line; shorter or non-hex lines are
    // skipped.
    if (end - pos >= GIT_OID_HEXSZ &&
        git_oid_fromstrn(&id, text.data() + pos, GIT_OID_HEXSZ) == 0) {
      ids.insert(id);
    }
    pos = end + 1;
  }
  return ids;
}

}  // namespace korvane::gitmonitor
