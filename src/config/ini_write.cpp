// The INI writer: one fixed layout (normalised comments, aligned " = ", one empty line between
// sections), and the check that every name and value survives it.

#include <algorithm>

#include "config/ini.h"
#include "util/quote.h"
#include "util/termtext.h"

namespace korvane::config::ini {

namespace {

// Encloses names and values that back-quotes cannot hold. It is also searched for inside values,
// because the reader takes such a run as a closing quote.
constexpr std::string_view kTripleQuote = "\"\"\"";

bool Contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

bool ContainsAny(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

enum class NameForm { kBare, kBackQuoted, kTripleQuoted, kAuto };

// Picks the quoting that ReadKey undoes. Double quotes, "=" and ":" are tested first, so a
// triple-quoted name never holds a double quote that could end it early. For example, C:x goes
// between back-quotes, a`b between triple quotes, and ab stays bare.
NameForm NameFormOf(const Key& key) {
  if (key.auto_numbered) return NameForm::kAuto;
  if (ContainsAny(key.name, "\"=:")) return NameForm::kBackQuoted;
  if (Contains(key.name, "`")) return NameForm::kTripleQuoted;
  return NameForm::kBare;
}

// Nothing is escaped between the quotes, so the result reads back only for names that NameProblem
// lets through.
std::string WrittenName(const Key& key) {
  switch (NameFormOf(key)) {
    case NameForm::kAuto:
      return "-";
    case NameForm::kBackQuoted:
      return "`" + key.name + "`";
    case NameForm::kTripleQuoted:
      return std::string(kTripleQuote) + key.name + std::string(kTripleQuote);
    case NameForm::kBare:
      break;
  }
  return key.name;
}

// The width a name takes in the alignment; an auto-numbered key counts by its "#<n>" name.
size_t AlignedLength(const Key& key) {
  // Counts the quotes that WrittenName adds: a=b takes 5 and a`b takes 9. A change to the written
  // forms has to be made here too, or the " = " column shifts.
  switch (NameFormOf(key)) {
    case NameForm::kBackQuoted:
      return key.name.size() + 2;
    case NameForm::kTripleQuoted:
      return key.name.size() + 6;
    default:
      return key.name.size();
  }
}

enum class ValueForm { kBare, kBackQuoted, kTripleQuoted, kDoubleQuoted };

// A value ending in a backslash would read as continuing onto the next line, so it goes
// between back-quotes, which the reader takes verbatim.
ValueForm ValueFormOf(std::string_view value) {
  // Tested first, so the forms below can count on a single line without back-quotes.
  if (ContainsAny(value, "\n`")) return ValueForm::kTripleQuoted;
  // Left bare, the value would be cut at the first of these and the rest taken as a comment: a;b
  // would come back as a.
  if (ContainsAny(value, "#;")) return ValueForm::kBackQuoted;
  const std::string_view trimmed = TrimSpace(value);
  // White space alone trims to nothing, and back() needs at least one character.
  if (!trimmed.empty() && trimmed.back() == '\\') return ValueForm::kBackQuoted;
  // The reader trims a plain value before it strips the quotes, so the outer spaces survive inside
  // them.
  if (trimmed.size() != value.size()) return ValueForm::kDoubleQuoted;
  return ValueForm::kBare;
}

// Copies the value unescaped between the chosen quotes. An empty value puts nothing after the " =
// ", which ReadValue reads as empty.
std::string WrittenValue(const std::string& value) {
  switch (ValueFormOf(value)) {
    case ValueForm::kTripleQuoted:
      return std::string(kTripleQuote) + value + std::string(kTripleQuote);
    case ValueForm::kBackQuoted:
      return "`" + value + "`";
    case ValueForm::kDoubleQuoted:
      return "\"" + value + "\"";
    case ValueForm::kBare:
      break;
  }
  return value;
}

// Comment pieces split at the line break; "#x" and ";  x" become "# x" and "; x", other text
// gets "; " in front (trimmed first for key comments).
void WriteComment(std::string& out, std::string_view comment, bool trim_plain,
                  std::string_view line_break) {
  // An empty comment gives no line, whereas an empty piece within a comment still gives a "; "
  // line.
  if (comment.empty()) return;
  size_t start = 0;
  while (true) {
    // The search resumes behind each match, so line_break must not be empty or start would stand
    // still.
    const size_t end = comment.find(line_break, start);
    std::string_view piece =
        comment.substr(start, end == std::string_view::npos ? end : end - start);
    if (!piece.empty() && (piece[0] == '#' || piece[0] == ';')) {
      out += piece[0];
      out += ' ';
      out.append(TrimSpace(piece.substr(1)));
    } else {
      out += "; ";
      out.append(trim_plain ? TrimSpace(piece) : piece);
    }
    out.append(line_break);
    if (end == std::string_view::npos) break;
    start = end + line_break.size();
  }
}

bool HasSurroundingSpace(std::string_view text) { return TrimSpace(text).size() != text.size(); }

// Why a name would not read back as itself, or nothing.
const char* NameProblem(const Key& key) {
  const std::string& name = key.name;
  // Only "-" is written for such a key; CheckWritable compares its name with the number the reader
  // will assign.
  if (key.auto_numbered) return nullptr;
  if (name.empty()) return "an empty name cannot be written";
  if (Contains(name, "\n")) return "a name cannot hold a line break";
  // ReadKey trims the name even between quotes, so quoting would not keep the spaces.
  if (HasSurroundingSpace(name)) return "a name cannot begin or end with white space";
  if (name[0] == '[') return "a name cannot begin with \"[\"";
  if (ContainsAny(name, "#;")) return "a name cannot hold \"#\" or \";\"";
  // At the very start of a file these bytes would be taken for a byte-order mark.
  if (name.starts_with("\xEF\xBB\xBF") || name.starts_with("\xFE\xFF") ||
      name.starts_with("\xFF\xFE")) {
    return "a name cannot begin with a byte-order mark";
  }
  // Quotes would not help: the reader compares with "-" after taking them off.
  if (name == "-") return "a key named \"-\" reads back as an auto-numbered key";
  // ReadKey ends a quoted name at the first matching quote, so a`=b between back-quotes would be
  // cut to a.
  if (NameFormOf(key) == NameForm::kBackQuoted && Contains(name, "`")) {
    return "a name cannot hold a back-quote together with a double quote, \"=\" or \":\"";
  }
  return nullptr;
}

// Why a value would not read back as itself, or nothing.
const char* ValueProblem(std::string_view value) {
  // Each form loses different values in the reader, so the checks follow the form that
  // WrittenValue will use.
  switch (ValueFormOf(value)) {
    case ValueForm::kTripleQuoted: {
      if (Contains(value, "`") && Contains(value, kTripleQuote)) {
        return "a value cannot hold both a back-quote and three double quotes in a row";
      }
      // Only the last line may hold the closing quote's three double quotes.
      const size_t last_line = value.rfind('\n');
      // The reader stops at the first line holding a closing quote, but takes the last such quote
      // on that line.
      if (last_line != std::string_view::npos &&
          Contains(value.substr(0, last_line), kTripleQuote)) {
        return "a value of several lines can hold three double quotes in a row only on its last "
               "line";
      }
      return nullptr;
    }
    case ValueForm::kBackQuoted:
      // Values with a back-quote or line break already went to the triple quotes, so nothing here
      // can end the quote early.
      return nullptr;
    case ValueForm::kDoubleQuoted:
      if (Contains(value, "\""))
        return "a value with surrounding white space cannot hold a double quote";
      return nullptr;
    case ValueForm::kBare:
      if (value.starts_with(kTripleQuote)) return "a value cannot begin with three double quotes";
      // ReadValue strips one matching pair around a plain value: 'a' would come back as a.
      if (SurroundedBy(value, '"') || SurroundedBy(value, '\'')) {
        return "a value between quotes would lose them";
      }
      return nullptr;
  }
  return nullptr;
}

Error KeyError(const Section& section, const Key& key, const char* problem) {
  return Error("key " + util::Quote(util::Clip(key.name)) + " in section " +
               util::Quote(util::Clip(section.name())) + ": " + problem);
}

// Whether the section's source text still reads as the section: the same comment and the same
// keys with the same values and comments, in order.
bool SourceStillReads(const Section& section) {
  // The parser leaves the source empty when a section's header is repeated, since its keys then
  // come from more than one place.
  if (section.source.empty()) return false;
  Expected<Document> doc = Parse(section.source);
  // The two sections are the default one, which must hold no keys, and the section itself.
  if (!doc || doc->sections().size() != 2 || !doc->Default().keys().empty()) return false;
  const Section& read = doc->sections()[1];
  if (read.name() != section.name() || read.comment != section.comment ||
      read.keys().size() != section.keys().size()) {
    return false;
  }
  for (size_t i = 0; i < read.keys().size(); ++i) {
    const Key& a = read.keys()[i];
    const Key& b = section.keys()[i];
    // The flag counts too: a back-quoted `#1` has the same name as the first auto-numbered key.
    if (a.name != b.name || a.value != b.value || a.comment != b.comment ||
        a.auto_numbered != b.auto_numbered) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Reports no problem itself, so CheckWritable has to accept the document first, as in AddProjects.
std::string Write(const Document& doc, std::string_view line_break) {
  std::string out;
  const auto& sections = doc.sections();
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    const bool is_default = i == 0;
    if (is_default && section.keys().empty()) continue;
    // The source is reused only while it matches the section. Once AddProjects adds a member to a
    // group, the values differ and the section gets the fixed layout.
    if (!is_default && section.keep_layout && SourceStillReads(section)) {
      out += section.source;
      // A section that ended its file without a line feed would otherwise run into what follows.
      if (out.back() != '\n') out.append(line_break);
      if (i + 1 != sections.size()) out.append(line_break);
      continue;
    }
    WriteComment(out, section.comment, false, line_break);
    if (!is_default) {
      out += '[';
      out += section.name();
      out += ']';
      out.append(line_break);
    }
    size_t width = 0;
    for (const Key& key : section.keys()) width = std::max(width, AlignedLength(key));
    for (const Key& key : section.keys()) {
      WriteComment(out, key.comment, true, line_break);
      const std::string name = WrittenName(key);
      out += name;
      // Only an auto-numbered key is written shorter than it is counted: alone in its section, "-"
      // is padded to the two columns of "#1".
      if (name.size() < width) out.append(width - name.size(), ' ');
      out += " = ";
      out += WrittenValue(key.value);
      out.append(line_break);
    }
    if (i + 1 != sections.size()) out.append(line_break);
  }
  WriteComment(out, doc.trailing_comment, true, line_break);
  return out;
}

// Null means the value can be written; otherwise the result is a string literal that the caller
// must not free.
const char* UnwritableValue(std::string_view value) { return ValueProblem(value); }

Expected<void> CheckWritable(const Document& doc) {
  const auto& sections = doc.sections();
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& section = sections[i];
    // The default section is exempt because it gets no header. A "]" in a name is fine, as
    // ReadHeader looks for the last one: [a]b] reads as a]b.
    if (i > 0 && (section.name().empty() || Contains(section.name(), "\n") ||
                  section.name() == kDefaultSection)) {
      return Error("section " + util::Quote(util::Clip(section.name())) +
                   ": the name cannot be written as a header that reads back the same");
    }
    int auto_count = 0;
    for (const Key& key : section.keys()) {
      // The count rises only for auto-numbered keys and restarts in each section, like the
      // reader's counter. With "#1" and "#3" the second would read back as "#2", so it is refused.
      if (key.auto_numbered && key.name != "#" + std::to_string(++auto_count)) {
        return KeyError(section, key,
                        "an auto-numbered key reads back under its position's number");
      }
      if (const char* problem = NameProblem(key)) return KeyError(section, key, problem);
      if (const char* problem = ValueProblem(key.value)) return KeyError(section, key, problem);
    }
  }
  return {};
}

}  // namespace korvane::config::ini
