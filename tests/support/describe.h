#pragma once
// A compact text form of an INI document, so that tests compare whole documents in one line.

#include <string>

#include "config/ini.h"
#include "util/quote.h"

namespace korvane::config::ini {

/// "[name] #comment" per section and "name=value #comment" (with " auto") per key, values and
/// comments in Go-style quotes; sections separated by "|", keys by ",". The default section is
/// left out when it is empty.
inline std::string Describe(const Document& doc) {
  std::string out;
  for (const Section& section : doc.sections()) {
    if (&section == &doc.Default() && section.keys().empty() && section.comment.empty()) continue;
    if (!out.empty()) out += " | ";
    out += "[" + section.name() + "]";
    if (!section.comment.empty()) out += " #" + util::Quote(section.comment);
    for (const Key& key : section.keys()) {
      out += " " + key.name + "=" + util::Quote(key.value);
      if (!key.comment.empty()) out += " #" + util::Quote(key.comment);
      if (key.auto_numbered) out += " auto";
      out += ",";
    }
  }
  if (!doc.trailing_comment.empty()) out += " || #" + util::Quote(doc.trailing_comment);
  return out;
}

}  // namespace korvane::config::ini
