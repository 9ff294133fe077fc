#include "styles/profile.h"

#include <cctype>
#include <charconv>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace korvane::styles {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool forcedByClicolor(const util::Env& env) {
  const std::string force = env.GetOr("CLICOLOR_FORCE");
  return !force.empty() && force != "0";
}

#ifdef _WIN32
// RtlGetNtVersionNumbers reports the true version even to programs without a manifest.
bool windowsVersion(uint32_t& major, uint32_t& build) {
  using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  // Through the generic function type, which converts to any other without a warning.
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  if (fn == nullptr) return false;
  DWORD maj = 0;
  DWORD minor = 0;
  DWORD bld = 0;
  fn(&maj, &minor, &bld);
  major = maj;
  build = bld & 0xffff;
  return true;
}
#endif

// The output's own capability: the step that differs between platforms.
Profile outputCapability(const util::Env& env) {
#ifdef _WIN32
  uint32_t major = 0;
  uint32_t build = 0;
  if (!windowsVersion(major, build)) major = build = 0;
  return WindowsConsoleProfile(env, major, build);
#else
  return TerminalProfile(env);
#endif
}

}  // namespace

Profile TerminalProfile(const util::Env& env) {
  const std::string term = env.GetOr("TERM");
  // A dumb terminal shows escape sequences as text, whatever else the environment claims.
  if (term == "dumb") return Profile::Plain;
  const std::string colorterm = lower(env.GetOr("COLORTERM"));
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::FullColor;
  if (term.find("256color") != std::string::npos) return Profile::Color256;
  if (term.empty()) return Profile::Plain;
  return Profile::Color16;
}

Profile WindowsConsoleProfile(const util::Env& env, uint32_t major, uint32_t build) {
  if (env.GetOr("ConEmuANSI") == "ON") return Profile::FullColor;
  if (major >= 10 && build >= 10586) {
    return build < 14931 ? Profile::Color256 : Profile::FullColor;
  }
  if (!env.GetOr("ANSICON").empty()) {
    const std::string ver = env.GetOr("ANSICON_VER");
    long long n = 0;
    const char* end = ver.data() + ver.size();
    auto [ptr, ec] = std::from_chars(ver.data(), end, n);
    const bool parsed = !ver.empty() && ec == std::errc() && ptr == end;
    return parsed && n > 180 ? Profile::Color256 : Profile::Color16;
  }
  return Profile::Plain;
}

Profile DetectProfile(const util::Env& env, bool is_terminal) {
  if (!env.GetOr("NO_COLOR").empty()) return Profile::Plain;
  if (env.GetOr("CLICOLOR") == "0" && !forcedByClicolor(env)) return Profile::Plain;
  Profile p = Profile::Plain;
  if (env.GetOr("CI").empty() && is_terminal) p = outputCapability(env);
  if (p == Profile::Plain && forcedByClicolor(env)) return Profile::Color16;
  return p;
}

bool StdoutIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
  return isatty(1) == 1;
#endif
}

bool StderrIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(2) == 1;
#endif
}

void PrepareConsole() {
#ifdef _WIN32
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
#endif
}

}  // namespace korvane::styles
