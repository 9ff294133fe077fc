#pragma once
// The colour profile: how much colour the standard output can show. One profile holds for the
// whole process; it is chosen at the first render unless plain text was forced before.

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

/// The process-wide profile. The first call chooses it from the process environment and the
/// standard output, unless ForcePlain or SetProfile came first.
Profile CurrentProfile();

/// Chooses the process-wide profile from the given environment and output, unless one is fixed
/// already (by ForcePlain, SetProfile or an earlier render). For callers that carry their own
/// environment instead of the process's.
void ChooseProfile(const util::Env& env, bool is_terminal);

/// Fixes the process-wide profile (tests, and ForcePlain).
void SetProfile(Profile profile);

/// Forces the plain-text profile for the rest of the run (the -no-color flag).
void ForcePlain();

/// Whether standard output is a terminal (on Windows: a console).
bool StdoutIsTerminal();

/// Once per run, before the first styled output: lets a Windows console interpret escape
/// sequences. Does nothing elsewhere. Failures are ignored.
void PrepareConsole();

}  // namespace korvane::styles
