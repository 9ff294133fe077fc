/*
 * Works out which git attributes hold for a path and rewrites file content the way git does before
 * storing it. Attribute texts are parsed into frames, one per source, and AttributesOf stacks the
 * frames that concern a path from strongest to weakest, letting the first decision on each
 * attribute stand. ConversionFor reduces the result to a line-ending mode and an ident flag, which
 * convertToGit then applies to the bytes. Frames are loaded on first use and kept for the life of
 * the AttributeRules object, under its mutex. The conversion functions hold no state.
 */
#include "gitmonitor/status/attributes.h"

#include <algorithm>
#include <cstring>

#include "gitmonitor/status/patternfiles.h"
#include "util/osfile.h"

namespace korvane::gitmonitor {
namespace {

constexpr std::string_view kBlank = " \t\r\n";
// git skips a line of an attributes file this long or longer.
constexpr size_t kMaxLineLength = 2048;
constexpr std::string_view kMacroPrefix = "[attr]";
constexpr std::string_view kAttributesFile = ".gitattributes";

// An attribute's state as a line sets it. Values are kept as text; these three stand apart.
const std::string kSet = "\x01set";
const std::string kUnset = "\x01unset";
const std::string kUnspecified = "\x01unspecified";

// One assignment from a line: "-text" gives {text, kUnset}, "eol=lf" gives {eol, "lf"}. The \x01
// in front of the three marks keeps them apart from ordinary values, so "text=unset" is not taken
// for "-text" while lines are resolved.
struct State {
  std::string name;
  std::string value;  // kSet, kUnset, kUnspecified or the text after '='
};

// Called after one leading '-' or '!' has been removed, and for macro names. The empty name and a
// second '-' are refused, so "-" alone or "--text" invalidates the line it stands on.
bool validName(std::string_view name) {
  if (name.empty() || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
                    (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// A C-style quoted pattern ("a b.txt"); false when the quoting does not close.
bool unquote(std::string_view text, std::string* out, size_t* used) {
  std::string result;
  // The caller has checked that text[0] is the opening quote. `used` ends up just past the closing
  // one: for "a b" followed by attributes it is 5. Both outputs stay untouched on failure, which
  // lets parseLine fall back to reading an unquoted word.
  size_t i = 1;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '"') {
      *out = std::move(result);
      *used = i;
      return true;
    }
    if (c != '\\') {
      result += c;
      continue;
    }
    if (i >= text.size()) return false;
    const char e = text[i++];
    switch (e) {
      case 'a':
        result += '\a';
        break;
      case 'b':
        result += '\b';
        break;
      case 'f':
        result += '\f';
        break;
      case 'n':
        result += '\n';
        break;
      case 'r':
        result += '\r';
        break;
      case 't':
        result += '\t';
        break;
      case 'v':
        result += '\v';
        break;
      case '\\':
        result += '\\';
        break;
      case '"':
        result += '"';
        break;
      default:
        // Exactly three octal digits, the first at most 3 so that the value fits a byte: \303 is
        // 3*64 + 0*8 + 3 = 195. Any other escape makes the whole quoting invalid.
        if (e >= '0' && e <= '3' && i + 1 < text.size() && text[i] >= '0' && text[i] <= '7' &&
            text[i + 1] >= '0' && text[i + 1] <= '7') {
          result += static_cast<char>((e - '0') << 6 | (text[i] - '0') << 3 | (text[i + 1] - '0'));
          i += 2;
        } else {
          return false;
        }
    }
  }
  return false;
}

// Counts "$Id$" and "$Id: ... $" (without a line break inside) in `text`.
size_t countIdent(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i++] != '$') continue;
    if (text.size() - i < 3) break;
    // Only the '$' has been consumed here, so the next round looks at the following character: in
    // "$$Id$" the second '$' still starts a keyword.
    if (text.compare(i, 2, "Id") != 0) continue;
    const char c = text[i + 2];
    i += 3;
    if (c == '$') ++count;
    if (c != ':') continue;
    while (i < text.size()) {
      const char d = text[i++];
      if (d == '$') {
        ++count;
        break;
      }
      // A keyword may not span lines. The search for the next '$' resumes after the break.
      if (d == '\n') break;
    }
  }
  return count;
}

// "$Id: anything $" becomes "$Id$", as git stores the keyword.
std::string collapseIdent(std::string_view src) {
  std::string out;
  out.reserve(src.size());
  for (;;) {
    // Each round copies through the next '$' and then decides whether what follows is an expanded
    // keyword. A plain "$Id$" passes through unchanged, and so does everything after the last '$'.
    const size_t dollar = src.find('$');
    if (dollar == std::string_view::npos) break;
    out.append(src.substr(0, dollar + 1));
    src.remove_prefix(dollar + 1);
    if (src.size() > 3 && src.compare(0, 3, "Id:") == 0) {
      const size_t close = src.find('$', 3);
      // No later '$' exists, so no further keyword can close; the rest is appended as it stands.
      if (close == std::string_view::npos) break;
      // A line break inside means this is no keyword. Its '$' is already copied, and the scan goes
      // on from "Id:", so the closing '$' found here can itself start the next keyword.
      if (src.substr(3, close - 3).find('\n') != std::string_view::npos) continue;
      out.append("Id$");
      src.remove_prefix(close + 1);
    }
  }
  out.append(src);
  return out;
}

// Counts over one text. A CR LF pair counts once in `crlf` and in neither lone counter, and
// line-ending characters count as neither printable nor nonprintable. A NUL is in both `nul` and
// `nonprintable`. Bytes from 128 up count as printable, so UTF-8 text does not look binary.
struct TextStats {
  size_t nul = 0, lone_cr = 0, lone_lf = 0, crlf = 0, printable = 0, nonprintable = 0;
};

TextStats gatherStats(std::string_view text) {
  TextStats s;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++s.crlf;
        ++i;
      } else {
        ++s.lone_cr;
      }
      continue;
    }
    if (c == '\n') {
      ++s.lone_lf;
      continue;
    }
    if (c == 127) {
      ++s.nonprintable;
    } else if (c < 32) {
      switch (c) {
        case '\b':
        case '\t':
        case '\033':
        case '\014':
          ++s.printable;
          break;
        case 0:
          ++s.nul;
          ++s.nonprintable;
          break;
        default:
          ++s.nonprintable;
      }
    } else {
      ++s.printable;
    }
  }
  // A DOS end-of-file mark at the very end is not held against the text.
  if (!text.empty() && text.back() == '\032') --s.nonprintable;
  return s;
}

// One nonprintable byte is tolerated per full 128 printable ones: with 300 printable bytes, 300 >>
// 7 is 2, so two pass and a third makes the content binary. Below 128 printable bytes a single one
// is enough. A lone CR or a NUL decides at once.
bool looksBinary(const TextStats& s) {
  return s.lone_cr > 0 || s.nul > 0 || (s.printable >> 7) < s.nonprintable;
}

}  // namespace

// The parsed lines of one attribute source, in file order. Patterns are matched against the path
// with `base` cut off, so a frame for "a/b/" sees "a/b/c.txt" as "c.txt".
struct AttributeRules::Frame {
  // Either a macro definition, where `pattern` stays unset and must not be matched, or a pattern
  // with the states it assigns.
  struct Line {
    bool is_macro = false;
    std::string macro;  // the name a macro line defines
    PathPattern pattern;
    std::vector<State> states;
  };
  std::string base;  // "" or a directory ending in '/'
  std::vector<Line> lines;

  static std::unique_ptr<Frame> Parse(std::string base, std::string_view text, bool macros_ok) {
    auto frame = std::make_unique<Frame>();
    frame->base = std::move(base);
    forEachPatternLine(text, [&](std::string_view line) {
      if (line.size() >= kMaxLineLength) return;
      Line parsed;
      // A line that does not parse is dropped alone; the rest of the file still counts.
      if (parseLine(line, macros_ok, &parsed)) frame->lines.push_back(std::move(parsed));
    });
    return frame;
  }

  static bool parseLine(std::string_view line, bool macros_ok, Line* out) {
    const size_t start = line.find_first_not_of(kBlank);
    if (start == std::string_view::npos || line[start] == '#') return false;
    line.remove_prefix(start);
    std::string name;
    size_t used = 0;
    if (line[0] == '"' && unquote(line, &name, &used)) {
      line.remove_prefix(used);
    } else {
      used = std::min(line.find_first_of(kBlank), line.size());
      name = std::string(line.substr(0, used));
      line.remove_prefix(used);
    }
    // "[attr]name" defines a macro; "[attr]" alone is an ordinary pattern.
    if (name.size() > kMacroPrefix.size() &&
        name.compare(0, kMacroPrefix.size(), kMacroPrefix) == 0) {
      // With macros not allowed the line is discarded, rather than read as a pattern that starts
      // with "[attr]".
      if (!macros_ok) return false;
      out->is_macro = true;
      out->macro = name.substr(kMacroPrefix.size());
    }
    if (out->is_macro && !validName(out->macro)) return false;
    for (;;) {
      const size_t at = line.find_first_not_of(kBlank);
      if (at == std::string_view::npos) break;
      line.remove_prefix(at);
      const size_t len = std::min(line.find_first_of(kBlank), line.size());
      std::string_view word = line.substr(0, len);
      line.remove_prefix(len);
      State state;
      const size_t equals = word.find('=');
      std::string_view attr = word.substr(0, equals);
      if (attr[0] == '-' || attr[0] == '!') {
        state.value = attr[0] == '-' ? kUnset : kUnspecified;
        attr.remove_prefix(1);
      } else if (equals == std::string_view::npos) {
        state.value = kSet;
      } else {
        state.value = std::string(word.substr(equals + 1));
      }
      // One invalid name discards the whole line, including the states already collected from it.
      if (!validName(attr)) return false;
      state.name = std::string(attr);
      out->states.push_back(std::move(state));
    }
    if (out->is_macro) return true;
    // git ignores negative patterns in attribute files.
    return PathPattern::Parse(name, &out->pattern) && !out->pattern.negated;
  }
};

// Nothing is read here. The files are loaded at the first AttributesOf, so `config` has to stay
// valid at least until then.
AttributeRules::AttributeRules(std::string workdir, std::string gitdir, const ConfigTable* config,
                               const StatusConfig& settings, const IndexFile& index)
    : workdir_(std::move(workdir)),
      gitdir_(std::move(gitdir)),
      config_(config),
      settings_(settings),
      index_(index) {}

// Defined here because Frame is complete only in this file, and destroying the owned frames needs
// the complete type.
AttributeRules::~AttributeRules() = default;

// The order of the four pushes is a contract: AttributesOf picks the frames by position, 0 the
// built-in macro, 1 the system's file, 2 the user's, 3 info/attributes.
void AttributeRules::loadBase() {
  base_loaded_ = true;
  base_.push_back(Frame::Parse("", "[attr]binary -diff -merge -text", true));
  // The system's file lies where the library looks for the system configuration.
  base_.push_back(Frame::Parse(
      "", readUserPatternFile(nullptr, nullptr, GIT_CONFIG_LEVEL_SYSTEM, "gitattributes"), true));
  base_.push_back(Frame::Parse(
      "", readUserPatternFile(config_, "core.attributesfile", GIT_CONFIG_LEVEL_XDG, "attributes"),
      true));
  base_.push_back(Frame::Parse("", readPatternFile(gitdir_ + "info/attributes"), true));
}

// The frame of one directory, whose key is "" or ends in '/'. The caller holds mu_, so `blobs`
// runs under that lock as well.
const AttributeRules::Frame* AttributeRules::frameOf(const std::string& dir,
                                                     const BlobReader& blobs) {
  auto found = dirs_.find(dir);
  if (found != dirs_.end()) return found->second.get();
  const std::string rel = dir + std::string(kAttributesFile);
  // In the working tree a link is not followed; a file that cannot be read there is taken
  // from the index, as git does when it reads attributes for a file it is about to store.
  auto text = util::ReadWholeFile(workdir_ + rel, nullptr, kMaxPatternFileSize, false);
  std::string content;
  if (text) {
    content = std::move(*text);
  } else {
    const auto& entries = index_.entries;
    auto at =
        std::lower_bound(entries.begin(), entries.end(), rel,
                         [](const IndexEntry& e, const std::string& p) { return e.path < p; });
    // lower_bound lands on the first entry with this path. A conflicted file has no stage 0 entry
    // and thus supplies no attributes from here.
    if (at != entries.end() && at->path == rel && at->stage() == 0 && !at->sparseDir()) {
      if (auto blob = blobs(at->id); blob && blob->size() <= kMaxPatternFileSize) {
        content = std::move(*blob);
      }
    }
  }
  // Macros may be defined only in the top directory's file. A missing, unreadable or oversized
  // file yields an empty frame, which is cached too, so the directory is not tried again.
  auto frame = Frame::Parse(dir, content, dir.empty());
  // The pointer outlives the move below: the map takes over the unique_ptr, while the Frame stays
  // where it is.
  const Frame* raw = frame.get();
  dirs_.emplace(dir, std::move(frame));
  return raw;
}

std::map<std::string, std::string> AttributeRules::AttributesOf(std::string_view path,
                                                                const BlobReader& blobs) {
  std::lock_guard lock(mu_);
  if (!base_loaded_) loadBase();
  // The stack from strongest to weakest: info/attributes, the directories from the file's own
  // up to the top, the user's file, the system's file, the built-in macro.
  std::vector<const Frame*> stack;
  stack.push_back(base_[3].get());
  std::vector<const Frame*> dirs;
  dirs.push_back(frameOf("", blobs));
  // For "a/b/c.txt" this adds "a/" and "a/b/" after the top directory; the reversed insertion
  // below puts the deepest first.
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    dirs.push_back(frameOf(std::string(path.substr(0, slash + 1)), blobs));
  }
  stack.insert(stack.end(), dirs.rbegin(), dirs.rend());
  stack.push_back(base_[2].get());
  stack.push_back(base_[1].get());
  stack.push_back(base_[0].get());

  // The strongest definition of each macro: the last one in the strongest file.
  std::map<std::string, const Frame::Line*> macros;
  for (const Frame* frame : stack) {
    for (auto it = frame->lines.rbegin(); it != frame->lines.rend(); ++it) {
      // emplace keeps the first definition it meets, so walking strongest to weakest, each file
      // from its end, makes the strongest one stay.
      if (it->is_macro) macros.emplace(it->macro, &*it);
    }
  }
  std::map<std::string, std::string> values;
  // A state is taken only for an attribute that no stronger line decided; a macro set to true
  // then lends its own states, again to the attributes still undecided.
  std::function<void(const std::vector<State>&)> fill = [&](const std::vector<State>& states) {
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
      // States are walked backwards because the last on a line wins: "text binary" ends with text
      // unset through the macro, "binary text" with text set. Recording the name before expanding
      // the macro also ends the recursion when macros refer to each other.
      if (!values.emplace(it->name, it->value).second) continue;
      auto macro = macros.find(it->name);
      if (macro != macros.end() && it->value == kSet) fill(macro->second->states);
    }
  };
  for (const Frame* frame : stack) {
    if (path.size() < frame->base.size()) continue;
    const std::string_view rel = path.substr(frame->base.size());
    for (auto it = frame->lines.rbegin(); it != frame->lines.rend(); ++it) {
      if (!it->is_macro && it->pattern.Matches(rel, false, settings_.ignore_case)) fill(it->states);
    }
  }
  std::map<std::string, std::string> shown;
  for (auto& [name, value] : values) {
    // "!name" had to be recorded while resolving, to block weaker lines; only now is it dropped,
    // so the caller sees the attribute as absent.
    if (value == kUnspecified) continue;
    shown[name] = value == kSet ? "set" : value == kUnset ? "unset" : value;
  }
  return shown;
}

// Settles the mode in order: text, then the older crlf attribute, then eol, then the
// configuration. For example "crlf=input" without a text attribute gives kText.
CheckinConversion AttributeRules::ConversionFor(std::string_view path, const BlobReader& blobs) {
  const auto attrs = AttributesOf(path, blobs);
  auto get = [&](const char* name) -> std::string {
    auto it = attrs.find(name);
    return it == attrs.end() ? std::string() : it->second;
  };
  enum class Action { kUndefined, kBinary, kText, kAuto };
  auto action_of = [](const std::string& value) {
    if (value == "set" || value == "input") return Action::kText;
    if (value == "unset") return Action::kBinary;
    if (value == "auto") return Action::kAuto;
    return Action::kUndefined;
  };
  Action action = action_of(get("text"));
  if (action == Action::kUndefined) action = action_of(get("crlf"));
  // An eol attribute implies text, but does not override "-text", and "text=auto eol=crlf" stays a
  // guess.
  if (action != Action::kBinary && action != Action::kAuto) {
    const std::string eol = get("eol");
    if (eol == "lf" || eol == "crlf") action = Action::kText;
  }
  if (action == Action::kUndefined) {
    action = settings_.auto_crlf == AutoCrlf::kFalse ? Action::kBinary : Action::kAuto;
  }
  CheckinConversion c;
  c.eol = action == Action::kText   ? CheckinConversion::Eol::kText
          : action == Action::kAuto ? CheckinConversion::Eol::kAuto
                                    : CheckinConversion::Eol::kNone;
  c.ident = get("ident") == "set";
  return c;
}

// Content that looks binary answers false even when it holds CR LF pairs.
bool hasTextCrlf(std::string_view content) {
  if (content.find('\r') == std::string_view::npos) return false;
  const TextStats s = gatherStats(content);
  return !looksBinary(s) && s.crlf > 0;
}

// Returns whether `*out` was written; on false the caller goes on using `content`. With ident on,
// true can come with identical bytes, as for content that already holds "$Id$".
bool convertToGit(std::string_view content, const CheckinConversion& conversion,
                  const std::function<bool()>& indexed_has_crlf, std::string* out) {
  bool changed = false;
  std::string converted;
  if (conversion.eol != CheckinConversion::Eol::kNone && !content.empty()) {
    const TextStats s = gatherStats(content);
    bool convert = s.crlf > 0;
    if (conversion.eol == CheckinConversion::Eol::kAuto) {
      // A guess: only text, and never a file whose stored version has CR LF already.
      if (looksBinary(s)) {
        convert = false;
      } else if (convert && indexed_has_crlf && indexed_has_crlf()) {
        convert = false;
      }
    }
    if (convert) {
      // Each pair loses one byte, so this is the exact size in both modes: "a\r\nb\rc\r\n" in
      // kText mode goes from 8 bytes to 6 and keeps its lone CR.
      converted.reserve(content.size() - s.crlf);
      const bool any_cr = conversion.eol == CheckinConversion::Eol::kAuto;
      for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        // A guessed text file has no lone CR, so every CR goes; otherwise only those before LF.
        if (c == '\r' && (any_cr || (i + 1 < content.size() && content[i + 1] == '\n'))) continue;
        converted += c;
      }
      changed = true;
      // From here `content` views `converted`, so the ident step works on the converted line
      // endings. `converted` must stay unchanged until that step is done.
      content = converted;
    }
  }
  if (conversion.ident && countIdent(content) > 0) {
    *out = collapseIdent(content);
    return true;
  }
  if (changed) *out = std::move(converted);
  return changed;
}

}  // namespace korvane::gitmonitor
