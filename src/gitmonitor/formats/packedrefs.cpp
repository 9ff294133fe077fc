#include "gitmonitor/formats/packedrefs.h"

#include "gitmonitor/formats/preflight.h"
#include "util/osfile.h"
#include "util/termtext.h"

namespace korvane::gitmonitor {
namespace {

constexpr std::string_view kHeader = "# pack-refs with:";
// What a message quotes of a bad line, as git quotes it.
constexpr size_t kQuotedLine = 75;

// The error for the line starting at `line` of `rest` (the text from there to the end).
Error badLine(std::string_view rest) {
  const size_t eol = rest.find('\n');
  const std::string_view line = rest.substr(0, eol);
  std::string quoted(line.substr(0, kQuotedLine));
  if (line.size() > kQuotedLine) quoted += "...";
  return Error(std::string(eol == std::string_view::npos ? "unterminated" : "unexpected") +
               " line in packed-refs: " + util::TerminalSafe(quoted));
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the id in the first 40 characters of `text`.
bool parseId(std::string_view text, git_oid* out) {
  return text.size() >= GIT_OID_HEXSZ && git_oid_fromstrn(out, text.data(), GIT_OID_HEXSZ) == 0;
}

}  // namespace

Expected<std::vector<PackedRef>> parsePackedRefs(std::string_view text) {
  std::vector<PackedRef> refs;
  std::string_view rest = text;
  if (!rest.empty() && rest[0] == '#') {
    const size_t eol = rest.find('\n');
    if (eol == std::string_view::npos || rest.substr(0, kHeader.size()) != kHeader) {
      return badLine(rest);
    }
    rest.remove_prefix(eol + 1);
  }
  bool after_ref = false;
  while (!rest.empty()) {
    git_oid id;
    if (rest[0] == '^') {
      // What the reference above peels to: only there, and nothing else on the line.
      if (!after_ref || !parseId(rest.substr(1), &id) || rest.size() < GIT_OID_HEXSZ + 2 ||
          rest[GIT_OID_HEXSZ + 1] != '\n') {
        return badLine(rest);
      }
      rest.remove_prefix(GIT_OID_HEXSZ + 2);
      after_ref = false;
      continue;
    }
    if (rest.size() < GIT_OID_HEXSZ + 2 || !parseId(rest, &id) || !isSpace(rest[GIT_OID_HEXSZ])) {
      return badLine(rest);
    }
    const size_t eol = rest.find('\n', GIT_OID_HEXSZ + 1);
    if (eol == std::string_view::npos) return badLine(rest);
    refs.push_back({rest.substr(GIT_OID_HEXSZ + 1, eol - GIT_OID_HEXSZ - 1), id});
    rest.remove_prefix(eol + 1);
    after_ref = true;
  }
  return refs;
}

Expected<std::string> readPackedRefsFile(git_repository* repo) {
  auto text = util::ReadWholeFile(std::string(git_repository_commondir(repo)) + "packed-refs",
                                  nullptr, kMaxPackedRefsSize);
  if (!text && text.error().not_found) return std::string();
  return text;
}

}  // namespace korvane::gitmonitor
