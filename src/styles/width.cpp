#include "styles/width.h"

#include <utf8proc.h>

#include <algorithm>

#include "util/utf8.h"

namespace korvane::styles {

namespace {

constexpr char kEsc = '\x1b';

// Length of the escape sequence that starts at text[pos] (an ESC byte). An unfinished sequence
// runs to the end of the text.
size_t escapeLength(std::string_view text, size_t pos) {
  size_t i = pos + 1;
  if (i >= text.size()) return 1;
  if (text[i] == '[') {  // CSI: parameters and intermediates, then one final byte
    ++i;
    while (i < text.size()) {
      const auto c = static_cast<unsigned char>(text[i++]);
      if (c >= 0x40 && c <= 0x7e) break;
    }
    return i - pos;
  }
  if (text[i] == ']') {  // OSC: ends with BEL or ESC backslash
    ++i;
    while (i < text.size()) {
      if (text[i] == '\a') return i + 1 - pos;
      if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2 - pos;
      ++i;
    }
    return i - pos;
  }
  return 2;
}

bool isRegionalIndicator(utf8proc_int32_t c) { return c >= 0x1f1e6 && c <= 0x1f1ff; }

// The cells of one code point inside a cluster. Variation selector 16 asks for emoji
// presentation, which terminals draw two cells wide; so do the regional indicators of flags.
int codepointWidth(utf8proc_int32_t c) {
  if (c == 0xfe0f || isRegionalIndicator(c)) return 2;
  return utf8proc_charwidth(c);
}

}  // namespace

std::vector<Segment> Segments(std::string_view text) {
  std::vector<Segment> out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t pos = 0;
  bool in_cluster = false;  // whether the last segment is a cluster that may still grow
  utf8proc_int32_t prev = 0;
  utf8proc_int32_t state = 0;
  while (pos < text.size()) {
    if (text[pos] == kEsc) {
      const size_t len = escapeLength(text, pos);
      out.push_back({text.substr(pos, len), true, false, 0});
      pos += len;
      in_cluster = false;
      continue;
    }
    utf8proc_int32_t c = -1;
    auto len = utf8proc_iterate(bytes + pos, static_cast<utf8proc_ssize_t>(text.size() - pos), &c);
    if (len <= 0) {  // an invalid byte stands alone
      out.push_back({text.substr(pos, 1), false, false, 1});
      pos += 1;
      in_cluster = false;
      continue;
    }
    const auto n = static_cast<size_t>(len);
    if (in_cluster && !utf8proc_grapheme_break_stateful(prev, c, &state)) {
      Segment& seg = out.back();
      seg.bytes = std::string_view(seg.bytes.data(), seg.bytes.size() + n);
      seg.width = std::max(seg.width, codepointWidth(c));
      seg.space = false;
    } else {
      state = 0;
      out.push_back({text.substr(pos, n), false, util::IsSpaceRune(c), codepointWidth(c)});
      in_cluster = true;
    }
    prev = c;
    pos += n;
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

int DisplayWidth(std::string_view text) {
  int widest = 0;
  for (std::string_view line : SplitLines(text)) {
    int w = 0;
    for (const Segment& s : Segments(line)) w += s.width;
    widest = std::max(widest, w);
  }
  return widest;
}

}  // namespace korvane::styles
