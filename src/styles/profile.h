#pragma once
// The colour profile: how much colour an output can show, judged from the environment and
// whether the output is a terminal.

#include <cstdint>

#include "util/env.h"

namespace korvane::styles {

enum class Profile {
  FullColor,  ///< 24-bit colour; palette colours render as in Color256
  Color256,   ///< the 256-colour palette
  Color16,    ///< the sixteen basic colours
  Plain,      ///< no escape sequence at all
};

/// The profile for an output, from the environment and whether the output is a terminal
/// (on Windows: a console). NO_COLOR, CLICOLOR, CLICOLOR_FORCE and CI apply on every platform.
Profile DetectProfile(const util::Env& env, bool is_terminal);

/// What a terminal can show judging by TERM and COLORTERM (the capability on POSIX systems).
Profile TerminalProfile(const util::Env& env);

/// What a Windows console can show, from ConEmuANSI, ANSICON, ANSICON_VER and the system's major
/// version and build number. Pure, so that it is testable on every platform.
Profile WindowsConsoleProfile(const util::Env& env, uint32_t major, uint32_t build);

/// Whether standard output is a terminal (on Windows: a console).
bool StdoutIsTerminal();

/// Whether standard error is a terminal (on Windows: a console).
bool StderrIsTerminal();

/// Once per run, before the first styled output: lets a Windows console interpret escape
/// sequences. Does nothing elsewhere. Failures are ignored.
void PrepareConsole();

}  // namespace korvane::styles
