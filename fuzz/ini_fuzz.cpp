// Fuzz target for the INI dialect. Any text either fails to read or reads into a document; a
// document that passes the writability check must read back from its written form to the
// same names and values, and writing that again must give the same bytes. Inputs holding a NUL
// byte build a document directly from NUL-separated fields (section, name, value, comment), so
// that names and values the reader never produces are checked too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini.h"
#include "util/quote.h"

namespace ini = korvane::config::ini;

namespace {

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s\n%s\n", what, korvane::util::Quote(text).c_str());
  std::abort();
}

bool SameContent(const ini::Document& a, const ini::Document& b) {
  if (a.sections().size() != b.sections().size()) return false;
  for (size_t i = 0; i < a.sections().size(); ++i) {
    const ini::Section& sa = a.sections()[i];
    const ini::Section& sb = b.sections()[i];
    if (sa.name() != sb.name() || sa.keys().size() != sb.keys().size()) return false;
    for (size_t k = 0; k < sa.keys().size(); ++k) {
      const ini::Key& ka = sa.keys()[k];
      const ini::Key& kb = sb.keys()[k];
      if (ka.name != kb.name || ka.value != kb.value || ka.auto_numbered != kb.auto_numbered) {
        return false;
      }
    }
  }
  return true;
}

void CheckRoundTrip(const ini::Document& doc) {
  if (!ini::CheckWritable(doc)) return;
  const std::string once = ini::Write(doc);
  korvane::Expected<ini::Document> again = ini::Parse(once);
  if (!again) Fail(("written document does not read: " + again.error().message).c_str(), once);
  if (!SameContent(doc, *again)) Fail("written document reads back differently", once);
  const std::string twice = ini::Write(*again);
  if (twice != once) Fail("second write differs", once + "\n----\n" + twice);
}

ini::Document BuildFromFields(std::string_view data) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t nul = data.find('\0', start);
    fields.emplace_back(data.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  ini::Document doc;
  for (size_t i = 0; i + 2 < fields.size(); i += 4) {
    ini::Section& section = fields[i].empty() ? doc.Default() : doc.GetSection(fields[i]);
    ini::Key& key = section.GetKey(fields[i + 1]);
    key.value = fields[i + 2];
    if (i + 3 < fields.size()) key.comment = fields[i + 3];
  }
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string_view::npos) {
    CheckRoundTrip(BuildFromFields(text));
    return 0;
  }
  korvane::Expected<ini::Document> doc = ini::Parse(text);
  if (!doc) return 0;
  for (const ini::Section& section : doc->sections()) {
    for (const ini::Key& key : section.keys()) {
      const std::string value = doc->Value(section, key);
      (void)ini::ParseInt(value);
      (void)ini::ParseBool(value);
    }
  }
  CheckRoundTrip(*doc);
  return 0;
}
