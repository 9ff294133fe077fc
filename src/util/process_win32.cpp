// Start-up on Windows: the arguments read anew from the UTF-16 command line, and standard
// streams switched to binary with a UTF-8 console.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "util/process.h"
#include "util/winpath.h"

namespace korvane::util {

std::vector<std::string> CommandLineArgs(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i], std::wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

namespace {
UINT saved_output_cp = 0;
void restoreOutputCodePage() { SetConsoleOutputCP(saved_output_cp); }
}  // namespace

bool PrepareStandardStreams() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const bool output_missing = output == nullptr || output == INVALID_HANDLE_VALUE;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
      GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    saved_output_cp = GetConsoleOutputCP();
    if (saved_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      std::atexit(restoreOutputCodePage);
    }
  }
  return output_missing;
}

void PrepareSignals() {}

}  // namespace korvane::util
