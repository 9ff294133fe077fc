#include "util/glob.h"

#include <cstdint>

#include "util/utf8.h"

namespace korvane::util {

namespace {

// One character of a pattern or a text. A byte that is not UTF-8 gets a value no code point
// has, so that it matches only itself.
int32_t charAt(std::string_view text, size_t pos, size_t& len) {
  const int32_t cp = DecodeRune(text, pos, len);
  return cp >= 0 ? cp : 0x110000 + static_cast<unsigned char>(text[pos]);
}

// Matches the bracket expression that starts at pattern[pos] (the "[") against `c`. Returns
// false in `closed` when the expression has no closing bracket.
bool matchSet(std::string_view pattern, size_t pos, int32_t c, size_t& end, bool& closed) {
  size_t i = pos + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  size_t len = 0;
  while (i < pattern.size()) {
    if (pattern[i] == ']' && !first) {
      end = i + 1;
      closed = true;
      return matched != negate;
    }
    first = false;
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    const int32_t low = charAt(pattern, i, len);
    i += len;
    int32_t high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
      high = charAt(pattern, i, len);
      i += len;
    }
    if (low <= c && c <= high) matched = true;
  }
  closed = false;
  return false;
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  // Where to go on after the last "*" when what followed it stops matching: the pattern after
  // the star, and the text one character further than last time.
  size_t star_p = std::string_view::npos;
  size_t star_t = 0;
  while (t < text.size()) {
    size_t tlen = 0;
    const int32_t c = charAt(text, t, tlen);
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        t += tlen;
        continue;
      }
      if (pc == '[') {
        size_t end = 0;
        bool closed = false;
        const bool in_set = matchSet(pattern, p, c, end, closed);
        if (closed) {
          if (in_set) {
            p = end;
            t += tlen;
            continue;
          }
        } else if (c == '[') {
          ++p;
          t += tlen;
          continue;
        }
      } else {
        size_t at = p;
        if (pc == '\\' && p + 1 < pattern.size()) ++at;
        size_t plen = 0;
        if (charAt(pattern, at, plen) == c) {
          p = at + plen;
          t += tlen;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    size_t skipped = 0;
    charAt(text, star_t, skipped);
    star_t += skipped;
    t = star_t;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> SplitWords(std::string_view text, std::string_view separators) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      word += c;
      word += text[++i];
      continue;
    }
    if (separators.find(c) != std::string_view::npos) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string UnescapeWord(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) ++i;
    out += word[i];
  }
  return out;
}

std::string EscapeWord(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case ' ':
      case '\t':
      case ',':
      case '\\':
      case '*':
      case '?':
      case '[':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

}  // namespace korvane::util
