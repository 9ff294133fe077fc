// The INI reader: a single forward pass over the lines, collecting comments until the header or
// key line they belong to.

#include "config/ini.h"
#include "util/osfile.h"
#include "util/quote.h"
#include "util/termtext.h"

namespace korvane::config::ini {

namespace {

// Hands out the text line by line, each with its line feed. Reading past the end gives empty
// lines; eof() turns true once a line without a line feed (possibly empty) has been handed out.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool eof() const { return eof_; }
  /// The offset of the next line in the text.
  size_t pos() const { return pos_; }
  std::string_view Next() {
    if (eof_) return {};
    const size_t nl = text_.find('\n', pos_);
    size_t end = nl;
    if (nl == std::string_view::npos) {
      eof_ = true;
      end = text_.size();
    } else {
      ++end;
    }
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    return line;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool eof_ = false;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), lines_(text) {}
  Expected<Document> Run();

 private:
  // Ends the source text of the section being read at the end of its last header or key line.
  void CloseSource();

  Expected<void> ReadHeader(std::string_view line);
  Expected<void> ReadKey(std::string_view line);
  Expected<std::string> ReadValue(std::string_view rest);
  Expected<std::string> ReadQuotedLines(std::string_view first, std::string value,
                                        std::string_view quote);
  std::string ReadContinuation(std::string value);

  std::string_view text_;
  LineReader lines_;
  Document doc_;
  Section* section_ = &doc_.Default();
  std::string comment_;  // comment lines collected for the next header or key
  int counter_ = 1;      // the number of the next "-" key in this section
  // Where the line being read starts, and where the comment lines collected began.
  size_t line_start_ = 0;
  size_t comment_start_ = 0;
  // The source text of the section being read runs from source_start_ to content_end_, the
  // end of its last header or key line; a repeated header leaves it without one.
  size_t source_start_ = 0;
  size_t content_end_ = 0;
  bool source_valid_ = false;
};

Expected<Document> Parser::Run() {
  while (!lines_.eof()) {
    line_start_ = lines_.pos();
    std::string_view line = TrimLeftSpace(lines_.Next());
    if (line.empty()) continue;
    Expected<void> status;
    if (line[0] == '#' || line[0] == ';') {
      if (comment_.empty()) comment_start_ = line_start_;
      comment_.append(line);
    } else if (line[0] == '[') {
      status = ReadHeader(line);
    } else {
      status = ReadKey(line);
      content_end_ = lines_.pos();
    }
    if (!status) return status.error();
  }
  CloseSource();
  doc_.trailing_comment = std::string(TrimSpace(comment_));
  return std::move(doc_);
}

void Parser::CloseSource() {
  if (section_ == &doc_.Default()) return;
  section_->source =
      source_valid_ ? std::string(text_.substr(source_start_, content_end_ - source_start_)) : "";
}

Expected<void> Parser::ReadHeader(std::string_view line) {
  const size_t close = line.rfind(']');
  if (close == std::string_view::npos) {
    return Error("unclosed section: " + util::Clip(line));
  }
  const std::string name(line.substr(1, close - 1));
  if (name.empty()) return Error("empty section name");
  const std::string_view after = line.substr(close + 1);
  if (size_t mark = after.find_first_of("#;"); mark != std::string_view::npos) {
    comment_.append(after.substr(mark));
  }
  CloseSource();
  source_valid_ = doc_.FindSection(name) == nullptr;
  source_start_ = comment_.empty() ? line_start_ : comment_start_;
  content_end_ = lines_.pos();
  section_ = &doc_.GetSection(name);
  section_->comment = std::string(TrimSpace(comment_));
  comment_.clear();
  counter_ = 1;
  return {};
}

Expected<void> Parser::ReadKey(std::string_view line) {
  std::string_view quote;
  if (line[0] == '"') {
    quote = line.size() > 6 && line.starts_with("\"\"\"") ? "\"\"\"" : "\"";
  } else if (line[0] == '`') {
    quote = "`";
  }
  std::string name;
  size_t delimiter;
  if (!quote.empty()) {
    const size_t close = line.find(quote, quote.size());
    if (close == std::string_view::npos) {
      return Error("missing closing key quote: " + util::Clip(line));
    }
    delimiter = line.find_first_of("=:", close + quote.size());
    if (delimiter == std::string_view::npos) {
      return Error("key-value delimiter not found: " + util::Clip(line));
    }
    name = TrimSpace(line.substr(quote.size(), close - quote.size()));
  } else {
    delimiter = line.find_first_of("=:");
    if (delimiter == std::string_view::npos) {
      return Error("key-value delimiter not found: " + util::Clip(line));
    }
    if (delimiter == 0) return Error("empty key name: " + util::Clip(line));
    name = TrimSpace(line.substr(0, delimiter));
  }
  const bool auto_numbered = name == "-";
  if (auto_numbered) name = "#" + std::to_string(counter_++);
  Expected<std::string> value = ReadValue(line.substr(delimiter + 1));
  if (!value) return value.error();
  if (name.empty()) return Error("error creating new key: empty key name");
  Key& key = section_->GetKey(name);
  key.value = std::move(*value);
  key.comment = std::string(TrimSpace(comment_));
  key.auto_numbered = auto_numbered;
  comment_.clear();
  return {};
}

Expected<std::string> Parser::ReadValue(std::string_view rest) {
  std::string_view line = TrimLeftSpace(rest);
  if (line.empty()) return std::string();
  std::string_view quote;
  if (line.size() > 3 && line.starts_with("\"\"\"")) {
    quote = "\"\"\"";
  } else if (line[0] == '`') {
    quote = "`";
  }
  if (!quote.empty()) {
    const std::string_view inner = line.substr(quote.size());
    const size_t close = inner.rfind(quote);
    if (close == std::string_view::npos) {
      return ReadQuotedLines(line, std::string(inner), quote);
    }
    return std::string(inner.substr(0, close));
  }
  line = TrimSpace(line);
  if (line.back() == '\\') {
    line.remove_suffix(1);
    return ReadContinuation(std::string(line));
  }
  if (size_t mark = line.find_first_of("#;"); mark != std::string_view::npos) {
    comment_.append(line.substr(mark));
    line = TrimSpace(line.substr(0, mark));
  }
  if (SurroundedBy(line, '\'') || SurroundedBy(line, '"')) {
    line = line.substr(1, line.size() - 2);
  }
  return std::string(line);
}

// A quoted value that the first line does not close: whole lines are taken until one holds the
// closing quote.
Expected<std::string> Parser::ReadQuotedLines(std::string_view first, std::string value,
                                              std::string_view quote) {
  while (true) {
    const std::string_view next = lines_.Next();
    const size_t close = next.rfind(quote);
    if (close != std::string_view::npos) {
      const std::string_view after = TrimSpace(next.substr(close + quote.size()));
      if (after.empty() || after.back() != '\\') {
        value.append(next.substr(0, close));
        if (size_t mark = next.find_first_of("#;", close); mark != std::string_view::npos) {
          comment_.append(TrimSpace(next.substr(mark)));
        }
        return value;
      }
    }
    value.append(next);
    if (lines_.eof()) {
      return Error("missing closing key quote from " + util::Quote(util::Clip(first)) + " to " +
                   util::Quote(util::Clip(next)));
    }
  }
}

// A plain value ending in a backslash goes on with the next lines, joined without separator.
std::string Parser::ReadContinuation(std::string value) {
  while (true) {
    const std::string_view next = TrimSpace(lines_.Next());
    if (next.empty()) break;
    value.append(next);
    if (value.back() != '\\') break;
    value.pop_back();
  }
  return value;
}

}  // namespace

Expected<Document> Parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  } else if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) {
    text.remove_prefix(2);
  }
  return Parser(text).Run();
}

Expected<Document> ReadFile(const std::string& path) {
  bool failed_at_start = false;
  // A configuration file is a few kilobytes; far more is no configuration.
  constexpr uint64_t kMaxConfigBytes = uint64_t{16} << 20;
  Expected<std::string> text = util::ReadWholeFile(path, &failed_at_start, kMaxConfigBytes);
  if (!text) {
    // The byte-order mark is the first thing read, so a file that fails right away (a
    // directory, say) fails there.
    return failed_at_start ? Error("BOM: " + text.error().message) : text.error();
  }
  return Parse(*text);
}

}  // namespace korvane::config::ini
