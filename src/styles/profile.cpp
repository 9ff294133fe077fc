/*
 * Chooses a colour profile in layers: environment switches that turn colour off come first, then
 * the capability of the output, then a forced minimum. DetectProfile runs these layers and asks
 * for the capability only when the output is a terminal and CI is empty. The capability comes from
 * the Windows version when one is reported, otherwise from TERM and COLORTERM. The remaining
 * functions pass straight through to the console utilities.
 */
#include "styles/profile.h"

#include <cctype>
#include <charconv>
#include <string>

#include "util/console.h"

namespace korvane::styles {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool forcedByClicolor(const util::Env& env) {
  const std::string force = env.GetOr("CLICOLOR_FORCE");
  return !force.empty() && force != "0";
}

// The output's own capability: Windows' console, or the terminal the environment describes.
Profile outputCapability(const util::Env& env) {
  if (const auto windows = util::ConsoleWindowsVersion()) {
    return WindowsConsoleProfile(env, windows->major, windows->build);
  }
  return TerminalProfile(env);
}

}  // namespace

Profile TerminalProfile(const util::Env& env) {
  const std::string term = env.GetOr("TERM");
  // A dumb terminal shows escape sequences as text, whatever else the environment claims.
  if (term == "dumb") return Profile::Plain;
  const std::string colorterm = lower(env.GetOr("COLORTERM"));
  if (colorterm == "truecolor" || colorterm == "24bit") return Profile::FullColor;
  // Matches anywhere in the name, as in "xterm-256color".
  if (term.find("256color") != std::string::npos) return Profile::Color256;
  if (term.empty()) return Profile::Plain;
  return Profile::Color16;
}

Profile WindowsConsoleProfile(const util::Env& env, uint32_t major, uint32_t build) {
  if (env.GetOr("ConEmuANSI") == "ON") return Profile::FullColor;
  // Builds 10586 to 14930 give Color256 and later ones FullColor; lower builds fall through to the
  // ANSICON check.
  if (major >= 10 && build >= 10586) {
    return build < 14931 ? Profile::Color256 : Profile::FullColor;
  }
  if (!env.GetOr("ANSICON").empty()) {
    const std::string ver = env.GetOr("ANSICON_VER");
    long long n = 0;
    const char* end = ver.data() + ver.size();
    auto [ptr, ec] = std::from_chars(ver.data(), end, n);
    // The whole string must be a number: "181" gives Color256, while "180", "181x" and an empty
    // value give Color16.
    const bool parsed = !ver.empty() && ec == std::errc() && ptr == end;
    return parsed && n > 180 ? Profile::Color256 : Profile::Color16;
  }
  return Profile::Plain;
}

Profile DetectProfile(const util::Env& env, bool is_terminal) {
  // Tested first, so a non-empty NO_COLOR wins even over CLICOLOR_FORCE.
  if (!env.GetOr("NO_COLOR").empty()) return Profile::Plain;
  if (env.GetOr("CLICOLOR") == "0" && !forcedByClicolor(env)) return Profile::Plain;
  Profile p = Profile::Plain;
  if (env.GetOr("CI").empty() && is_terminal) p = outputCapability(env);
  // Forcing only lifts Plain to Color16, for instance when output goes to a pipe; a richer
  // detected profile is kept.
  if (p == Profile::Plain && forcedByClicolor(env)) return Profile::Color16;
  return p;
}

bool StdoutIsTerminal() { return util::StdoutIsConsole(); }

bool StderrIsTerminal() { return util::StderrIsConsole(); }

void PrepareConsole() { util::EnableConsoleEscapes(); }

}  // namespace korvane::styles
