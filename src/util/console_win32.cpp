// The console on Windows: its mode, and the version of the system it belongs to.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "util/console.h"

namespace korvane::util {

bool StdoutIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool StderrIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void EnableConsoleEscapes() {
  static const bool done = [] {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    constexpr DWORD kVirtualTerminalProcessing = 0x0004;
    if (GetConsoleMode(out, &mode) && (mode & kVirtualTerminalProcessing) == 0) {
      SetConsoleMode(out, mode | kVirtualTerminalProcessing);
    }
    return true;
  }();
  (void)done;
}

std::optional<WindowsVersion> ConsoleWindowsVersion() {
  // RtlGetNtVersionNumbers reports the true version even to programs without a manifest.
  using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  WindowsVersion version;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return version;
  // Through the generic function type, which converts to any other without a warning.
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  if (fn == nullptr) return version;
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  fn(&major, &minor, &build);
  version.major = major;
  version.build = build & 0xffff;
  return version;
}

}  // namespace korvane::util
