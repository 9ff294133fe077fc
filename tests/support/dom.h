/*
 * Parse walks the text once, keeping a stack of the open elements and hanging each new node under
 * the innermost one. Text and attribute values pass through DecodeEntities on the way, so the tree
 * holds plain UTF-8. Failure is reported by a null result and a message in err. Tests then query
 * the tree with FindAll, TextContent and Attr; the node pointers these searches return are
 * borrowed, and the root must outlive them.
 */
#pragma once
// A small, strict HTML reader for the report tests: it builds an element tree, decodes the
// entities the report uses and rejects a document whose tags do not nest. It reads the
// report's own output and the DOM that a browser serialises, nothing more general.

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::testing::dom {

// An element or a piece of text, told apart only by whether tag is empty. A node owns its
// children, so dropping the root frees the whole tree.
struct Node {
  std::string tag;  ///< lower-case element name; empty for a text node
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;  ///< decoded text of a text node
  std::vector<std::unique_ptr<Node>> children;

  bool IsText() const { return tag.empty(); }
  /// The attribute's decoded value, or "\x01none" when it is missing.
  std::string Attr(std::string_view name) const {
    // Parse stores names in lower case and the comparison is exact, so ask for them in lower case.
    for (const auto& [k, v] : attrs) {
      if (k == name) return v;
    }
    // An attribute written without a value reads as "", so a missing one needs a text of its own,
    // which HasAttr tests for.
    return "\x01none";
  }
  bool HasAttr(std::string_view name) const { return Attr(name) != "\x01none"; }
  /// The element children, without text nodes.
  std::vector<const Node*> Elements() const {
    std::vector<const Node*> out;
    for (const auto& c : children) {
      if (!c->IsText()) out.push_back(c.get());
    }
    return out;
  }
};

// Picks one to four bytes by the size of the code point and fills them six bits at a time from the
// right. U+00A0 takes two: 0xC0 | 2 gives C2, and 0x80 | 0x20 gives A0.
inline void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// Decodes character references; an unknown or unterminated one is an error.
inline bool DecodeEntities(std::string_view in, std::string& out, std::string& err) {
  // Decoded text is appended to out, which keeps the part already done when an error is returned.
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] != '&') {
      out += in[i++];
      continue;
    }
    const size_t semi = in.find(';', i);
    // At most nine characters may stand between the ampersand and its semicolon; a semicolon
    // further away is taken as unrelated.
    if (semi == std::string_view::npos || semi - i > 10) {
      err = "bare ampersand in " + std::string(in);
      return false;
    }
    const std::string_view name = in.substr(i + 1, semi - i - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name == "nbsp")
      AppendUTF8(out, 0xA0);
    else if (name.size() > 1 && name[0] == '#') {
      // "&#39;" skips one character and reads 39 in base 10; "&#x27;" skips two and reads 27 in
      // base 16. Both give the apostrophe.
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      if (digits.empty()) {
        err = "empty character reference";
        return false;
      }
      AppendUTF8(out, static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
    } else {
      err = "unknown entity &" + std::string(name) + ";";
      return false;
    }
    i = semi + 1;
  }
  return true;
}

// These have no end tag, so Parse never puts them on its stack. Any other element has to be
// closed, by an end tag or by a slash in its start tag.
inline bool IsVoid(std::string_view tag) {
  return tag == "meta" || tag == "br" || tag == "img" || tag == "hr" || tag == "input" ||
         tag == "link" || tag == "wbr";
}

/// Parses `html` into a root node whose children are the top-level nodes. On a malformed
/// document returns nullptr and sets `err`.
inline std::unique_ptr<Node> Parse(std::string_view html, std::string& err) {
  auto root = std::make_unique<Node>();
  // A non-empty tag keeps the root from passing as a text node.
  root->tag = "#root";
  // The pointers stay valid while the tree grows, because each node is allocated on its own and
  // only its unique_ptr moves.
  std::vector<Node*> open{root.get()};
  size_t i = 0;
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  while (i < html.size()) {
    if (html[i] != '<') {
      const size_t end = html.find('<', i);
      const std::string_view raw = html.substr(i, end - i);
      // Tested before decoding, so that a properly written "&gt;" passes.
      if (raw.find('>') != std::string_view::npos) {
        err = "raw '>' in text: " + std::string(raw);
        return nullptr;
      }
      // White space between tags becomes a text node too, which is why Elements exists.
      auto text = std::make_unique<Node>();
      if (!DecodeEntities(raw, text->text, err)) return nullptr;
      open.back()->children.push_back(std::move(text));
      i = end == std::string_view::npos ? html.size() : end;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i);
      if (end == std::string_view::npos) {
        err = "unterminated comment";
        return nullptr;
      }
      i = end + 3;
      continue;
    }
    // Once a '>' is known to follow, html[i + 1] exists. The position itself serves only the
    // document type and end tags: a start tag is scanned anew below, since a quoted value may
    // contain '>'.
    const size_t close = html.find('>', i);
    if (close == std::string_view::npos) {
      err = "unterminated tag";
      return nullptr;
    }
    if (html[i + 1] == '!') {  // the document type
      i = close + 1;
      continue;
    }
    if (html[i + 1] == '/') {
      const std::string tag = lower(std::string(html.substr(i + 2, close - i - 2)));
      // With fewer than two entries only the root is open, and no end tag may close that.
      if (open.size() < 2 || open.back()->tag != tag) {
        err = "end tag </" + tag + "> does not close <" + open.back()->tag + ">";
        return nullptr;
      }
      open.pop_back();
      i = close + 1;
      continue;
    }
    // A start tag: its name, then attributes with quoted, bare or no values.
    auto node = std::make_unique<Node>();
    size_t p = i + 1;
    while (p < html.size() && !std::isspace(static_cast<unsigned char>(html[p])) &&
           html[p] != '>' && html[p] != '/') {
      ++p;
    }
    node->tag = lower(std::string(html.substr(i + 1, p - i - 1)));
    bool self_closed = false;
    for (;;) {
      while (p < html.size() && std::isspace(static_cast<unsigned char>(html[p]))) ++p;
      if (p >= html.size()) {
        err = "unterminated start tag";
        return nullptr;
      }
      if (html[p] == '>') break;
      if (html[p] == '/') {
        self_closed = true;
        ++p;
        continue;
      }
      size_t q = p;
      while (q < html.size() && html[q] != '=' && html[q] != '>' &&
             !std::isspace(static_cast<unsigned char>(html[q]))) {
        ++q;
      }
      std::string name = lower(std::string(html.substr(p, q - p)));
      std::string value;
      p = q;
      // Without an equals sign the value stays empty but the attribute is still recorded.
      if (p < html.size() && html[p] == '=') {
        ++p;
        std::string_view raw;
        if (html[p] == '"' || html[p] == '\'') {
          const size_t end = html.find(html[p], p + 1);
          if (end == std::string_view::npos) {
            err = "unterminated attribute value";
            return nullptr;
          }
          raw = html.substr(p + 1, end - p - 1);
          p = end + 1;
        } else {
          // A bare value runs to white space or '>', so slashes, as in a path, belong to it.
          size_t end = p;
          while (end < html.size() && html[end] != '>' &&
                 !std::isspace(static_cast<unsigned char>(html[end]))) {
            ++end;
          }
          raw = html.substr(p, end - p);
          p = end;
        }
        if (!DecodeEntities(raw, value, err)) return nullptr;
      }
      node->attrs.emplace_back(std::move(name), std::move(value));
    }
    i = p + 1;
    // Taken before the move, which leaves node null.
    Node* raw_node = node.get();
    open.back()->children.push_back(std::move(node));
    if (!IsVoid(raw_node->tag) && !self_closed) open.push_back(raw_node);
  }
  // Only the root may be left; otherwise the message names the innermost element still open.
  if (open.size() != 1) {
    err = "unclosed <" + open.back()->tag + ">";
    return nullptr;
  }
  return root;
}

/// Every element with this tag, in document order.
inline void FindAll(const Node& n, std::string_view tag, std::vector<const Node*>& out) {
  // An element is added before the search goes down into it, which gives document order. The node
  // n itself is not tested.
  for (const auto& c : n.children) {
    if (c->tag == tag) out.push_back(c.get());
    FindAll(*c, tag, out);
  }
}
inline std::vector<const Node*> FindAll(const Node& n, std::string_view tag) {
  std::vector<const Node*> out;
  FindAll(n, tag, out);
  return out;
}

/// The concatenated decoded text below `n`.
inline std::string TextContent(const Node& n) {
  if (n.IsText()) return n.text;
  std::string out;
  for (const auto& c : n.children) out += TextContent(*c);
  return out;
}

}  // namespace korvane::testing::dom
