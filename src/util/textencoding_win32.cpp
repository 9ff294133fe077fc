// Conversion to UTF-8 with the code-page functions of Windows, which has no iconv: the
// encoding's name is looked up in a table of the names iconv and git users write.

#include <windows.h>

#include <cctype>
#include <climits>
#include <iterator>

#include "util/textencoding.h"
#include "util/winpath.h"

namespace korvane::util {
namespace {

struct CodePage {
  const char* name;  // lower case
  UINT page;
};

// Several names may share one page, as "latin1" and "iso-8859-1" both give 28591. Every name here
// has to be in lower case, because the lookup folds only the caller's spelling before an exact
// comparison; an entry with a capital would never match.
constexpr CodePage kCodePages[] = {
    {"iso-8859-1", 28591},  {"iso8859-1", 28591},  {"latin1", 28591},      {"latin-1", 28591},
    {"l1", 28591},          {"iso-8859-2", 28592}, {"latin2", 28592},      {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"iso-8859-5", 28595}, {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},  {"iso-8859-9", 28599}, {"latin5", 28599},      {"iso-8859-13", 28603},
    {"iso-8859-15", 28605}, {"latin-9", 28605},    {"windows-1250", 1250}, {"cp1250", 1250},
    {"windows-1251", 1251}, {"cp1251", 1251},      {"windows-1252", 1252}, {"cp1252", 1252},
    {"windows-1253", 1253}, {"cp1253", 1253},      {"windows-1254", 1254}, {"cp1254", 1254},
    {"windows-1255", 1255}, {"cp1255", 1255},      {"windows-1256", 1256}, {"cp1256", 1256},
    {"windows-1257", 1257}, {"cp1257", 1257},      {"windows-1258", 1258}, {"cp1258", 1258},
    {"cp437", 437},         {"cp850", 850},        {"cp852", 852},         {"cp866", 866},
    {"koi8-r", 20866},      {"koi8-u", 21866},     {"shift_jis", 932},     {"shift-jis", 932},
    {"sjis", 932},          {"cp932", 932},        {"windows-31j", 932},   {"euc-jp", 20932},
    {"gbk", 936},           {"gb2312", 936},       {"cp936", 936},         {"euc-cn", 936},
    {"gb18030", 54936},     {"big5", 950},         {"cp950", 950},         {"euc-kr", 949},
    {"cp949", 949},         {"us-ascii", 20127},   {"ascii", 20127},       {"tis-620", 874},
    {"cp874", 874},         {"windows-874", 874},  {"iso-2022-jp", 50220},
};

UINT codePageOf(const std::string& encoding) {
  std::string lower;
  // The cast matters for bytes above 0x7F: where char is signed they are negative, and
  // std::tolower is undefined for negative values other than EOF.
  for (char c : encoding) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const CodePage& cp : kCodePages) {
    if (lower == cp.name) return cp.page;
  }
  // Zero marks an unknown name. It must not reach MultiByteToWideChar, where 0 is CP_ACP, the
  // system's own ANSI page, and the text would be decoded by whatever that happens to be.
  return 0;
}

}  // namespace

std::optional<std::string> ConvertToUtf8(std::string_view text, const std::string& encoding) {
  const UINT page = codePageOf(encoding);
  // A page listed in the table may still not be installed on this system, so both are checked.
  if (page == 0 || !IsValidCodePage(page)) return std::nullopt;
  // MultiByteToWideChar fails on a length of zero, which would look like invalid text. Coming
  // after the page check, this still leaves empty text in an unknown encoding as nullopt.
  if (text.empty()) return std::string();
  // The API takes the length as an int, so a larger size would be mangled by the cast below.
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  // The ISO-2022 pages refuse the flag that makes invalid input an error.
  const DWORD flags = page == 50220 ? 0 : MB_ERR_INVALID_CHARS;
  const int size = static_cast<int>(text.size());
  // With no output buffer the call only measures, returning the count of UTF-16 units; 0 means
  // failure, including invalid bytes when the flag is set. The second call must use the same page
  // and flags to fill exactly that many.
  const int wide_size = MultiByteToWideChar(page, flags, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  if (MultiByteToWideChar(page, flags, text.data(), size, wide.data(), wide_size) != wide_size) {
    return std::nullopt;
  }
  return Narrow(wide.data(), wide.size());
}

}  // namespace korvane::util
