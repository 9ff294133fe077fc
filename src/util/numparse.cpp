/*
 * Turns text into integers and booleans, giving an error value when the text does not fit.
 * ParseInt takes off one sign, lets ParseUnsigned find the base and the magnitude, then holds that
 * magnitude to the signed range. Underscores are skipped while digits add up, and UnderscoreOK
 * judges their places afterwards.
 */
#include "util/numparse.h"

namespace korvane::util {

namespace {
// Sets the bit that tells the cases apart; digits already have it and stay as they are.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may stand only between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // The kind of the last character: '^' at the start, '0' a digit or base prefix, '_' an
  // underscore, '!' anything else. So "0x_1" passes and "1__0" fails.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class ParseFailure { kNone, kSyntax, kRange };

// `out` is written only on kNone.
ParseFailure ParseUnsigned(std::string_view s, uint64_t& out) {
  if (s.empty()) return ParseFailure::kSyntax;
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A lone "0" leaves no digits and gives 0; a bare "0x" also lands here and fails on the 'x'.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The smallest `n` whose product with `base` no longer fits in 64 bits.
  const uint64_t cutoff = UINT64_MAX / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return ParseFailure::kSyntax;
    }
    if (d >= base) return ParseFailure::kSyntax;
    if (n >= cutoff) return ParseFailure::kRange;
    n *= base;
    const uint64_t n1 = n + d;
    // The product may fit and the sum still wrap: 18446744073709551616 passes the cutoff, but its
    // last digit brings `n1` to 0.
    if (n1 < n) return ParseFailure::kRange;
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return ParseFailure::kSyntax;
  out = n;
  return ParseFailure::kNone;
}
}  // namespace

Expected<int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return Error(kParseError);
  bool negative = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  switch (ParseUnsigned(s, magnitude)) {
    case ParseFailure::kSyntax:
      return Error(kParseError);
    case ParseFailure::kRange:
      return Error(kRangeError);
    case ParseFailure::kNone:
      break;
  }
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (!negative && magnitude >= kCutoff) return Error(kRangeError);
  if (negative && magnitude > kCutoff) return Error(kRangeError);
  // Subtracting as unsigned lets a magnitude of 2^63 become INT64_MIN without a signed overflow.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

Expected<bool> ParseBool(std::string_view s) {
  for (std::string_view w : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == w) return true;
  }
  for (std::string_view w : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == w) return false;
  }
  return Error(kParseError);
}

}  // namespace korvane::util
