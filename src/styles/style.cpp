#include "styles/style.h"

#include <algorithm>
#include <vector>

#include "styles/color.h"
#include "styles/width.h"

namespace korvane::styles {

namespace {

constexpr std::string_view kCSI = "\x1b[";
constexpr std::string_view kReset = "\x1b[0m";

// Tabs become four spaces and CRLF a bare line feed, so that every line has a known width.
std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') {
      out += "    ";
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Piece {
  std::string bytes;
  bool escape = false;
  bool space = false;
  int width = 0;
};

bool isSGR(const std::string& esc) {
  return esc.size() >= 3 && esc.starts_with(kCSI) && esc.ends_with('m');
}

bool isReset(const std::string& esc) { return esc == "\x1b[m" || esc == kReset; }

// The graphics sequences in force after the pieces, as one string to replay on a new line.
std::string activeGraphics(const std::vector<Piece>& pieces) {
  std::string active;
  for (const Piece& p : pieces) {
    if (!p.escape || !isSGR(p.bytes)) continue;
    if (isReset(p.bytes)) {
      active.clear();
    } else {
      active += p.bytes;
    }
  }
  return active;
}

int widthOf(const std::vector<Piece>& pieces) {
  int w = 0;
  for (const Piece& p : pieces) w += p.width;
  return w;
}

}  // namespace

std::string ForegroundParameters(int palette_index, Profile profile) {
  if (profile == Profile::Plain || palette_index < 0 || palette_index > 255) return "";
  int basic = palette_index;
  if (palette_index >= 16) {
    if (profile != Profile::Color16) return "38;5;" + std::to_string(palette_index);
    basic = NearestBasicColor(palette_index);
  }
  return std::to_string(basic < 8 ? 30 + basic : 90 + (basic - 8));
}

std::string WrapLine(std::string_view line, int limit) {
  if (limit <= 0) return std::string(line);
  std::vector<std::vector<Piece>> lines;
  std::vector<Piece> cur;

  // Ends the current line with `head` and starts the next one with `tail`, carrying colours
  // that are still open across the break.
  auto breakLine = [&](std::vector<Piece> head, std::vector<Piece> tail) {
    // Spaces at the end of a broken line would only be padding inside its colour.
    for (size_t i = head.size(); i > 0; --i) {
      if (head[i - 1].escape) continue;
      if (!head[i - 1].space) break;
      head.erase(head.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
    const std::string active = activeGraphics(head);
    if (!active.empty()) head.push_back({std::string(kReset), true, false, 0});
    lines.push_back(std::move(head));
    cur.clear();
    if (!active.empty()) cur.push_back({active, true, false, 0});
    for (Piece& p : tail) cur.push_back(std::move(p));
  };

  for (const Segment& seg : Segments(line)) {
    Piece piece{std::string(seg.bytes), seg.escape, seg.space, seg.width};
    if (piece.escape) {
      cur.push_back(std::move(piece));
      continue;
    }
    bool dropped = false;
    while (widthOf(cur) > 0 && widthOf(cur) + piece.width > limit) {
      if (piece.space) {  // the break falls on this space: it ends the line and vanishes
        breakLine(cur, {});
        dropped = true;
        break;
      }
      // Break at the last space that has visible text before it, dropping that space.
      size_t at = cur.size();
      int before = 0;
      for (size_t i = 0; i < cur.size(); ++i) {
        if (cur[i].space && before > 0) at = i;
        before += cur[i].width;
      }
      if (at == cur.size()) {
        breakLine(cur, {});
      } else {
        std::vector<Piece> head(cur.begin(), cur.begin() + static_cast<std::ptrdiff_t>(at));
        std::vector<Piece> tail(cur.begin() + static_cast<std::ptrdiff_t>(at) + 1, cur.end());
        breakLine(std::move(head), std::move(tail));
      }
    }
    if (!dropped) cur.push_back(std::move(piece));
  }
  lines.push_back(std::move(cur));

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    for (const Piece& p : lines[i]) out += p.bytes;
  }
  return out;
}

std::string Style::sgrParameters(Profile profile) const {
  std::vector<std::string> params;
  if (bold_) params.emplace_back("1");
  if (underline_) params.emplace_back("4");
  if (std::string fg = ForegroundParameters(foreground_, profile); !fg.empty()) {
    params.push_back(std::move(fg));
  }
  // The underline parameter comes again after the colour ("1;4;4" for a heading). Repeating it
  // changes nothing on screen, and the table's output is pinned byte for byte, so it stays.
  if (underline_) params.emplace_back("4");
  std::string joined;
  for (const std::string& p : params) {
    if (!joined.empty()) joined += ';';
    joined += p;
  }
  return joined;
}

std::string Style::styleLine(std::string_view line, Profile profile) const {
  if (profile == Profile::Plain || !hasEscapes()) return std::string(line);
  const std::string params = sgrParameters(profile);
  std::string out;
  if (!underline_) {
    out.append(kCSI).append(params).append("m").append(line).append(kReset);
    return out;
  }
  // Underlined text is styled cluster by cluster, spaces underlined but not bold, so that the
  // underline runs unbroken under the whole text.
  for (const Segment& seg : Segments(line)) {
    if (seg.escape) {
      out.append(seg.bytes);
    } else if (seg.space) {
      out.append(kCSI).append("4m").append(seg.bytes).append(kReset);
    } else {
      out.append(kCSI).append(params).append("m").append(seg.bytes).append(kReset);
    }
  }
  return out;
}

std::string Style::Render(std::string_view text, Profile profile) const {
  // The console learns escape sequences before the first styled text, whatever the profile.
  if (*this != Style()) PrepareConsole();
  std::string normalized = normalize(text);
  if (width_ > 0 && width_ - padding_right_ > 0) {
    const int limit = width_ - padding_right_;
    std::string wrapped;
    bool first = true;
    for (std::string_view line : SplitLines(normalized)) {
      if (!first) wrapped += '\n';
      first = false;
      if (DisplayWidth(line) > limit) {
        wrapped += WrapLine(line, limit);
      } else {
        wrapped.append(line);
      }
    }
    normalized = std::move(wrapped);
  }

  std::vector<std::string> lines;
  for (std::string_view line : SplitLines(normalized)) {
    lines.push_back(styleLine(line, profile) + std::string(std::max(padding_right_, 0), ' '));
  }
  if (width_ > 0 || lines.size() > 1) {
    int target = width_;
    for (const std::string& l : lines) target = std::max(target, DisplayWidth(l));
    for (std::string& l : lines) l.append(static_cast<size_t>(target - DisplayWidth(l)), ' ');
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace korvane::styles
