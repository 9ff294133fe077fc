// Conversion to UTF-8 with iconv, as git converts commit messages.

#include <errno.h>
#include <iconv.h>

#include "util/textencoding.h"

namespace korvane::util {

std::optional<std::string> ConvertToUtf8(std::string_view text, const std::string& encoding) {
  iconv_t conv = iconv_open("UTF-8", encoding.c_str());
  if (conv == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  size_t done = 0;
  bool ok = true;
  while (true) {
    char* at = out.data() + done;
    size_t out_left = out.size() - done;
    const size_t rc = iconv(conv, &in, &in_left, &at, &out_left);
    done = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) break;
    // Only a full buffer goes on: a byte sequence that is invalid, or cut off at the end, is
    // a text that is not in this encoding.
    if (errno != E2BIG) {
      ok = false;
      break;
    }
    out.resize(out.size() + 2 * in_left + 32);
  }
  iconv_close(conv);
  if (!ok) return std::nullopt;
  out.resize(done);
  return out;
}

}  // namespace korvane::util
