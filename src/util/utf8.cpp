/*
 * Steps through UTF-8 with utf8proc: RuneCount repeats DecodeRune to the end of the text, and
 * PadRight pads by that count.
 */
#include "util/utf8.h"

#include <utf8proc.h>

namespace korvane::util {

int32_t DecodeRune(std::string_view text, size_t pos, size_t& len) {
  utf8proc_int32_t cp = -1;
  utf8proc_ssize_t n =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                       static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0 || cp < 0) {
    // A length of 1 moves the caller past the bad byte; with 0, RuneCount would never end.
    len = 1;
    return -1;
  }
  len = static_cast<size_t>(n);
  return cp;
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0, len = 0; pos < text.size(); pos += len, ++count) DecodeRune(text, pos, len);
  return count;
}

std::string PadRight(std::string_view shown, std::string_view plain, size_t width) {
  std::string out(shown);
  const size_t chars = RuneCount(plain);
  // The test also keeps the unsigned subtraction from wrapping, as 3 - 5 would.
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

bool IsSpaceRune(int32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // DecodeRune's -1 for a bad byte lands here and is not white space.
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

}  // namespace korvane::util
