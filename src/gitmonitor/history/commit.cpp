#include "gitmonitor/history/commit.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "util/textencoding.h"

namespace korvane::gitmonitor {
namespace {

constexpr std::string_view kParent = "parent ";
constexpr std::string_view kCommitter = "committer ";
constexpr std::string_view kEncoding = "encoding ";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of the line at the start of `text`, its newline included.
size_t lineLength(std::string_view text) {
  const size_t eol = text.find('\n');
  return eol == std::string_view::npos ? text.size() : eol + 1;
}

// The line without its trailing white space (the newline included).
std::string_view trimmedLine(std::string_view line) {
  while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
  return line;
}

// `message` without the blank lines it starts with.
std::string_view skipBlankLines(std::string_view message) {
  while (!message.empty()) {
    const size_t len = lineLength(message);
    if (!trimmedLine(message.substr(0, len)).empty()) break;
    message.remove_prefix(len);
  }
  return message;
}

// The leading blank lines and the first paragraph of `message`: what its subject is made of.
std::string_view subjectPart(std::string_view message) {
  const std::string_view start = skipBlankLines(message);
  size_t end = message.size() - start.size();
  while (end < message.size()) {
    const size_t len = lineLength(message.substr(end));
    if (trimmedLine(message.substr(end, len)).empty()) break;
    end += len;
  }
  return message.substr(0, end);
}

// Whether two encoding names are spellings of the same UTF encoding ("UTF-8", "utf8").
bool sameUtfEncoding(std::string_view a, std::string_view b) {
  auto skipUtf = [](std::string_view& name) {
    if (name.size() < 3) return false;
    for (size_t i = 0; i < 3; ++i) {
      if ((name[i] | 0x20) != "utf"[i]) return false;
    }
    name.remove_prefix(3);
    if (!name.empty() && name[0] == '-') name.remove_prefix(1);
    return true;
  };
  if (!skipUtf(a) || !skipUtf(b) || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// The text converted from `encoding` as git converts it: by the name given, else by the name
// git falls back to (the official spelling of UTF-8, "ISO-8859-1" for "latin-1").
std::optional<std::string> convert(std::string_view text, std::string_view encoding) {
  if (auto out = util::ConvertToUtf8(text, std::string(encoding))) return out;
  std::string fallback(encoding);
  if (sameUtfEncoding("UTF-8", encoding)) {
    fallback = "UTF-8";
  } else if (encoding.size() == 7) {
    std::string lower;
    for (char c : encoding) lower += static_cast<char>(c | 0x20);
    if (lower == "latin-1") fallback = "ISO-8859-1";
  }
  if (fallback == encoding) return std::nullopt;
  return util::ConvertToUtf8(text, fallback);
}

}  // namespace

Expected<CommitHeader> parseCommitHeader(std::string_view text) {
  CommitHeader commit;
  commit.header = text;  // all of it, when no empty line ends the header
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = lineLength(text.substr(pos));
    std::string_view line = text.substr(pos, len);
    if (line == "\n") {
      commit.header = text.substr(0, pos);
      commit.message = text.substr(pos + 1);
      break;
    }
    pos += len;
    if (line.back() == '\n') line.remove_suffix(1);
    if (line.substr(0, kParent.size()) == kParent) {
      git_oid parent;
      if (line.size() < kParent.size() + GIT_OID_HEXSZ ||
          git_oid_fromstrn(&parent, line.data() + kParent.size(), GIT_OID_HEXSZ) < 0) {
        return Error("bad parent");
      }
      commit.parents.push_back(parent);
    } else if (line.substr(0, kCommitter.size()) == kCommitter) {
      // "committer Name <email> 1700000000 +0100": the time follows the last '>'.
      const size_t gt = line.rfind('>');
      int64_t time = 0;
      for (size_t i = gt == std::string_view::npos ? line.size() : gt + 2;
           i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        if (time > (std::numeric_limits<int64_t>::max() - 9) / 10) break;
        time = time * 10 + (line[i] - '0');
      }
      commit.committer_time = time;
    } else if (line.substr(0, kEncoding.size()) == kEncoding && commit.encoding.empty()) {
      commit.encoding = line.substr(kEncoding.size());
    }
  }
  return commit;
}

std::string commitSubject(std::string_view message) {
  std::string subject;
  std::string_view rest = skipBlankLines(message);
  while (!rest.empty()) {
    const size_t len = lineLength(rest);
    const std::string_view line = trimmedLine(rest.substr(0, len));
    if (line.empty()) break;
    if (!subject.empty()) subject += ' ';
    subject += line;
    rest.remove_prefix(len);
  }
  return subject;
}

std::string messageAsUtf8(std::string_view header, std::string_view message, MessagePart part) {
  const std::string_view needed = part == MessagePart::kSubject ? subjectPart(message) : message;
  std::string_view encoding;
  for (std::string_view rest = header; !rest.empty();) {
    const size_t len = lineLength(rest);
    std::string_view line = rest.substr(0, len);
    rest.remove_prefix(len);
    if (line.back() == '\n') line.remove_suffix(1);
    if (line.substr(0, kEncoding.size()) == kEncoding) {
      encoding = line.substr(kEncoding.size());
      break;
    }
  }
  if (encoding.empty() || sameUtfEncoding(encoding, "UTF-8")) {
    return part == MessagePart::kSubject ? commitSubject(needed) : std::string(needed);
  }
  // git converts the commit as a whole, header and message, so a header that is not valid in
  // the encoding leaves the message as it is too.
  std::string text(header);
  if (!text.empty() && text.back() != '\n') text += '\n';
  const size_t header_lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  text += '\n';
  text += needed;
  std::optional<std::string> converted = convert(text, encoding);
  std::string out(needed);
  if (converted) {
    // The message follows as many lines as the header had, and the blank line.
    size_t at = 0;
    for (size_t i = 0; i <= header_lines && at != std::string::npos; ++i) {
      at = converted->find('\n', at);
      if (at != std::string::npos) ++at;
    }
    if (at != std::string::npos) out = converted->substr(at);
  }
  return part == MessagePart::kSubject ? commitSubject(out) : out;
}

}  // namespace korvane::gitmonitor
