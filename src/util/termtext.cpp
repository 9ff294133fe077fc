#include "util/termtext.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace korvane::util {
namespace {

// The length of the valid UTF-8 character at `pos` and its code point, or 0 for a byte that
// does not start one.
size_t decode(std::string_view text, size_t pos, int32_t& cp) {
  utf8proc_int32_t c = -1;
  const utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
  if (n <= 0 || c < 0) return 0;
  cp = c;
  return static_cast<size_t>(n);
}

bool steersTerminal(int32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {  // the common case: printable ASCII
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    int32_t cp = 0;
    const size_t len = decode(text, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", byte);
      ++i;
      continue;
    }
    if (!steersTerminal(cp)) {
      out.append(text.substr(i, len));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x80) {
      out += fmt::format("\\x{:02x}", cp);
    } else {
      out += fmt::format("\\u{:04x}", cp);
    }
    i += len;
  }
  return out;
}

std::string Clip(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Back up to the start of a character so the cut never splits one.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}\u2026({} more bytes)", text.substr(0, cut), text.size() - cut);
}

std::string ClipEnd(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // Move forward to the start of a character so the cut never splits one.
  size_t cut = text.size() - max_bytes;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return fmt::format("({} earlier bytes)\u2026{}", cut, text.substr(cut));
}

}  // namespace korvane::util
