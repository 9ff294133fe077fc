/*
 * Fetches the command-line arguments and sets up the standard output streams, with one
 * implementation for Windows and a plain one for other systems.
 */
#include "util/process.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "util/fsys.h"
#endif

namespace korvane::util {

#ifdef _WIN32

std::vector<std::string> CommandLineArgs(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // A failed split yields an empty list, the same as no arguments.
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i], std::wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

namespace {
// Kept at namespace scope because an atexit handler takes no arguments.
UINT saved_output_cp = 0;
void restoreOutputCodePage() { SetConsoleOutputCP(saved_output_cp); }
}  // namespace

void PrepareStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DWORD mode = 0;
  // One stream may be redirected while the other still shows on the console, so either is enough.
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
      GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
    saved_output_cp = GetConsoleOutputCP();
    // The restore is registered only if the code page was really changed.
    if (saved_output_cp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
      std::atexit(restoreOutputCodePage);
    }
  }
}

#else

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  // With an argc of 0 there is no program name to skip, and the range stays empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardStreams() {}

#endif

}  // namespace korvane::util
