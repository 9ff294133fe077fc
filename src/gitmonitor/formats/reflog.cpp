#include "gitmonitor/formats/reflog.h"

#include <git2.h>

#include <string>

#include "gitmonitor/git/gitutil.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

constexpr size_t kHexId = GIT_OID_HEXSZ;

bool hexId(std::string_view text) {
  git_oid id;
  return text.size() >= kHexId && gitOk(git_oid_fromstrn(&id, text.data(), kHexId));
}

// Whether `line` (its line break left out) is an entry: "<old id> <new id> <signature>", the
// signature running to a tab (the message follows it) or the end of the line. The signature is
// read by the library's own reader of signatures.
bool entry(std::string_view line) {
  if (!hexId(line) || line.size() < 2 * kHexId + 1 || line[kHexId] != ' ' ||
      !hexId(line.substr(kHexId + 1))) {
    return false;
  }
  std::string_view signature = line.substr(2 * kHexId + 1);
  signature = signature.substr(0, signature.find('\t'));
  // The library's reader takes a C string, where the log's reader knows the signature's end: a
  // NUL byte, neither a bracket nor a digit, reads the same as any other such byte there.
  std::string text(signature);
  for (char& c : text) {
    if (c == '\0') c = 'x';
  }
  git_signature* parsed = nullptr;
  if (!gitOk(git_signature_from_buffer(&parsed, text.c_str()))) return false;
  git_signature_free(parsed);
  return true;
}

}  // namespace

int64_t countReflogEntries(std::string_view text) {
  int64_t count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (entry(text.substr(start, end - start))) ++count;
    start = end + 1;
  }
  return count;
}

int64_t countReflogFileEntries(const std::string& path) {
  auto text = util::ReadWholeFile(path, nullptr, kMaxReflogFileSize);
  return text ? countReflogEntries(*text) : 0;
}

}  // namespace korvane::gitmonitor
