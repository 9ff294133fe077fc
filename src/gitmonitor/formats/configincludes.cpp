#include "gitmonitor/formats/configincludes.h"

#include <algorithm>
#include <optional>

namespace korvane::gitmonitor {
namespace {

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isKeyChar(int c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '-'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// git's configuration parser (config.c), reduced to what names an included file: it reads the
// text a character at a time, with "\r\n" as "\n" and the end as a last "\n".
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::vector<std::string> Includes() {
    std::vector<std::string> found;
    std::string section;
    bool comment = false;
    for (;;) {
      const int c = next();
      if (c == '\n') {
        if (eof_) return found;
        comment = false;
        continue;
      }
      if (comment || isSpace(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        section.clear();
        if (!sectionName(section)) return found;
        continue;
      }
      if (!isAlpha(c)) return found;
      std::string key(1, lower(c));
      std::optional<std::string> value;
      if (!variable(key, value)) return found;
      const bool include = section == "include" || section.starts_with("includeif.");
      if (include && key == "path" && value) found.push_back(std::move(*value));
    }
  }

 private:
  int next() {
    if (pos_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    const char c = text_[pos_++];
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') return text_[pos_++];
    return static_cast<unsigned char>(c);
  }

  // After '[': "name]" or "name "subsection"]"; the name in lower case, the subsection as it is.
  bool sectionName(std::string& name) {
    for (;;) {
      const int c = next();
      if (eof_) return false;
      if (c == ']') return true;
      if (isSpace(c)) return subsectionName(name, c);
      if (!isKeyChar(c) && c != '.') return false;
      name += lower(c);
    }
  }

  bool subsectionName(std::string& name, int c) {
    while (isSpace(c)) {
      if (c == '\n') return false;
      c = next();
    }
    if (c != '"') return false;
    name += '.';
    for (;;) {
      c = next();
      if (c == '\n') return false;
      if (c == '"') break;
      if (c == '\\') {
        c = next();
        if (c == '\n') return false;
      }
      name += static_cast<char>(c);
    }
    return next() == ']';
  }

  // The rest of a key (its first character read), then " = value" or nothing.
  bool variable(std::string& key, std::optional<std::string>& value) {
    int c;
    for (;;) {
      c = next();
      if (eof_ || !isKeyChar(c)) break;
      key += lower(c);
    }
    while (c == ' ' || c == '\t') c = next();
    if (c == '\n') return true;
    if (c != '=') return false;
    value.emplace();
    return valueText(*value);
  }

  bool valueText(std::string& value) {
    bool quote = false;
    bool comment = false;
    size_t spaces = 0;
    for (;;) {
      int c = next();
      if (c == '\n') return !quote;
      if (comment) continue;
      if (isSpace(c) && !quote) {
        if (!value.empty()) ++spaces;
        continue;
      }
      if (!quote && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      value.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next();
        switch (c) {
          case '\n':
            continue;  // the value goes on on the next line
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'n':
            c = '\n';
            break;
          case '\\':
          case '"':
            break;
          default:
            return false;
        }
        value += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quote = !quote;
        continue;
      }
      value += static_cast<char>(c);
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace

std::vector<std::string> configIncludes(std::string_view text) {
  // Most configurations include nothing: a text without the word, in any letter case, is not
  // parsed at all.
  constexpr std::string_view kWord = "include";
  const auto word = std::search(text.begin(), text.end(), kWord.begin(), kWord.end(),
                                [](char a, char b) { return lower(a) == b; });
  if (word == text.end()) return {};
  return Parser(text).Includes();
}

}  // namespace korvane::gitmonitor
