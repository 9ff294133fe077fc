#pragma once
// The commit parser of the inspection: what it reads of a commit object's text (parents, the
// committer date, the "encoding" header, the message or only its subject), read no further
// than what is asked needs, and the message shown in UTF-8 as `git log` shows it.

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvane::gitmonitor {

/// The header of a commit object's text and where its message starts.
struct CommitHeader {
  std::vector<git_oid> parents;
  int64_t committer_time = 0;
  std::string_view encoding;  ///< the value of the "encoding" header; empty without one
  std::string_view header;    ///< the header lines, each with its newline
  std::string_view message;   ///< everything after the blank line that ends the header
};

/// The header of the commit text `text`: its lines up to the first empty one. A parent line
/// without an id is the error "bad parent". The views point into `text`.
Expected<CommitHeader> parseCommitHeader(std::string_view text);

/// The subject of a message as `git log --format=%s` prints it: its first paragraph after any
/// blank lines, each line without its trailing white space, the lines joined by spaces.
std::string commitSubject(std::string_view message);

enum class MessagePart { kWhole, kSubject };

/// The message of a commit with header `header` (its raw header lines) and raw message
/// `message`, or only its subject, in UTF-8 as `git log` shows it: a commit that names another
/// encoding in its header is converted from it, the header and the part asked for together; a
/// commit without one, or one whose encoding the system does not know or whose text is not
/// valid in it, keeps its bytes as they are.
std::string messageAsUtf8(std::string_view header, std::string_view message, MessagePart part);

}  // namespace korvane::gitmonitor
