/*
 * Checks how many colours the output may use. The tests go from TERM and COLORTERM alone, through
 * overriding variables such as NO_COLOR and CLICOLOR_FORCE and the version of a Windows console,
 * to the palette that text is rendered with. The first three are tables run in a loop. Each case
 * hands its own variables over in a util::MapEnv instead of setting them in the process.
 */
#include "styles/profile.h"

#include <gtest/gtest.h>

#include "styles/styles.h"
#include "util/env_internal.h"

namespace korvane::styles {
namespace {

using Vars = std::map<std::string, std::string>;

// A terminal's own capability comes from TERM and COLORTERM on POSIX systems. On Windows it is
// the console's, from the system's version, which a test cannot choose (WindowsConsoleProfile
// below covers that rule); there the answers resting on it are left out.
#ifdef _WIN32
constexpr bool kTermDecides = false;
#else
constexpr bool kTermDecides = true;
#endif

// Gives a failing comparison words to print. EXPECT_EQ on two const char* compares the pointers,
// not the characters, so both sides of a comparison must come from this function.
const char* name(Profile p) {
  switch (p) {
    case Profile::FullColor:
      return "full colour";
    case Profile::Color256:
      return "256 colours";
    case Profile::Color16:
      return "16 colours";
    case Profile::Plain:
      return "plain";
  }
  return "?";
}

// COLORTERM is matched without regard to case, and a value such as "yes" adds nothing:
// screen-256color stays at 256 colours. A dumb terminal stays plain even with COLORTERM=truecolor,
// and an empty TERM counts like a missing one.
TEST(TerminalProfile, FromTermAndColorterm) {
  struct Case {
    Vars env;
    Profile want;
  } cases[] = {
      {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, Profile::FullColor},
      {{{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, Profile::FullColor},
      {{{"TERM", "xterm"}, {"COLORTERM", "TrueColor"}}, Profile::FullColor},
      {{{"TERM", "xterm-256color"}}, Profile::Color256},
      {{{"TERM", "screen-256color"}, {"COLORTERM", "yes"}}, Profile::Color256},
      {{{"TERM", "xterm"}}, Profile::Color16},
      {{{"TERM", "linux"}}, Profile::Color16},
      {{{"TERM", "dumb"}}, Profile::Plain},
      {{{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, Profile::Plain},
      {{}, Profile::Plain},
      {{{"TERM", ""}}, Profile::Plain},
  };
  for (const Case& c : cases) {
    util::MapEnv env(c.env);
    EXPECT_EQ(name(TerminalProfile(env)), name(c.want))
        << "TERM=" << env.GetOr("TERM") << " COLORTERM=" << env.GetOr("COLORTERM");
  }
}

// The rows fix an order of precedence. A non-empty NO_COLOR beats CLICOLOR_FORCE, and
// CLICOLOR_FORCE, unless it is 0, beats CLICOLOR=0, CI, a pipe and a dumb terminal. Forcing
// guarantees 16 colours at least: a pipe with TERM=xterm-256color gets 16, while a terminal with
// the same TERM keeps its 256.
TEST(DetectProfile, EnvironmentRules) {
  const Vars term = {{"TERM", "xterm-256color"}};
  auto with = [&](Vars extra) {
    Vars v = term;
    // Assignment, not insert, so an extra variable replaces one of the same name in the base.
    for (auto& [k, val] : extra) v[k] = val;
    return v;
  };
  struct Case {
    const char* what;
    Vars env;
    bool terminal;
    Profile want;
  } cases[] = {
      {"terminal", term, true, Profile::Color256},
      {"pipe", term, false, Profile::Plain},
      {"NO_COLOR", with({{"NO_COLOR", "1"}}), true, Profile::Plain},
      {"empty NO_COLOR does not count", with({{"NO_COLOR", ""}}), true, Profile::Color256},
      {"NO_COLOR wins over CLICOLOR_FORCE", with({{"NO_COLOR", "x"}, {"CLICOLOR_FORCE", "1"}}),
       false, Profile::Plain},
      {"CLICOLOR=0", with({{"CLICOLOR", "0"}}), true, Profile::Plain},
      {"CLICOLOR=0 with CLICOLOR_FORCE=0", with({{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "0"}}), true,
       Profile::Plain},
      {"CLICOLOR=0 with CLICOLOR_FORCE=1", with({{"CLICOLOR", "0"}, {"CLICOLOR_FORCE", "1"}}), true,
       Profile::Color256},
      {"CLICOLOR=1", with({{"CLICOLOR", "1"}}), true, Profile::Color256},
      {"CI", with({{"CI", "true"}}), true, Profile::Plain},
      {"CI with CLICOLOR_FORCE", with({{"CI", "true"}, {"CLICOLOR_FORCE", "1"}}), true,
       Profile::Color16},
      {"pipe with CLICOLOR_FORCE", with({{"CLICOLOR_FORCE", "1"}}), false, Profile::Color16},
      {"pipe with CLICOLOR_FORCE=0", with({{"CLICOLOR_FORCE", "0"}}), false, Profile::Plain},
      {"dumb terminal with CLICOLOR_FORCE",
       {{"TERM", "dumb"}, {"CLICOLOR_FORCE", "yes"}},
       true,
       Profile::Color16},
      {"forcing never lowers a terminal's colours",
       with({{"CLICOLOR_FORCE", "1"}, {"COLORTERM", "truecolor"}}), true, Profile::FullColor},
  };
  for (const Case& c : cases) {
    // On Windows a coloured answer for a terminal rests on the real console, so those rows are
    // skipped. Rows for a pipe, and those that end up plain, still run there.
    if (!kTermDecides && c.terminal && c.want != Profile::Plain) continue;
    EXPECT_EQ(name(DetectProfile(util::MapEnv(c.env), c.terminal)), name(c.want)) << c.what;
  }
}

// The version is an argument, so these rows run on every platform. ConEmuANSI=ON gives full colour
// even on version 6, and build 14931 is where 256 colours become full colour. ANSICON needs
// version 181 for 256 colours; an older, unreadable or missing version still gives 16.
TEST(WindowsConsoleProfile, VersionsAndAnsicon) {
  struct Case {
    const char* what;
    Vars env;
    uint32_t major, build;
    Profile want;
  } cases[] = {
      {"ConEmu", {{"ConEmuANSI", "ON"}}, 6, 7601, Profile::FullColor},
      {"ConEmu off", {{"ConEmuANSI", "OFF"}}, 6, 7601, Profile::Plain},
      {"Windows 10 first ANSI build", {}, 10, 10586, Profile::Color256},
      {"Windows 10 last 256 build", {}, 10, 14930, Profile::Color256},
      {"Windows 10 true colour", {}, 10, 14931, Profile::FullColor},
      {"Windows 11", {}, 10, 22631, Profile::FullColor},
      {"Windows 10 too old", {}, 10, 10240, Profile::Plain},
      {"ANSICON recent", {{"ANSICON", "1"}, {"ANSICON_VER", "181"}}, 6, 7601, Profile::Color256},
      {"ANSICON 180", {{"ANSICON", "1"}, {"ANSICON_VER", "180"}}, 6, 7601, Profile::Color16},
      {"ANSICON bad version", {{"ANSICON", "1"}, {"ANSICON_VER", "x"}}, 6, 7601, Profile::Color16},
      {"ANSICON without version", {{"ANSICON", "1"}}, 6, 7601, Profile::Color16},
      {"old console", {}, 6, 7601, Profile::Plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name(WindowsConsoleProfile(util::MapEnv(c.env), c.major, c.build)), name(c.want))
        << c.what;
  }
}

// The last argument is the flag. It beats CLICOLOR_FORCE on a real terminal, and it drops bold and
// underline along with the colours, as the unchanged header text shows.
TEST(ChoosePalette, NoColorFlagWinsOverEverything) {
  const util::MapEnv forced(Vars{{"TERM", "xterm-256color"}, {"CLICOLOR_FORCE", "1"}});
  const Palette off = ChoosePalette(forced, true, true);
  EXPECT_EQ(name(off.profile), name(Profile::Plain));
  EXPECT_FALSE(off.coloured);
  EXPECT_EQ(off.Render(CleanStyle, "ok"), "ok");
  EXPECT_EQ(off.Render(HeaderStyle, "A B"), "A B");
}

TEST(ChoosePalette, FollowsTheEnvironmentAndTheTerminal) {
  const util::MapEnv term(Vars{{"TERM", "xterm-256color"}});
  const Palette tty = ChoosePalette(term, true, false);
  if (kTermDecides) {
    EXPECT_EQ(name(tty.profile), name(Profile::Color256));
    EXPECT_EQ(tty.Render(CleanStyle, "ok"), "\x1b[92mok\x1b[0m");
  }
  // Stands outside the kTermDecides block because it holds whatever profile the console yields; of
  // the palettes here, only the one made with the flag has coloured off.
  EXPECT_TRUE(tty.coloured);
  // Not a terminal: plain text in the table, yet the HTML report keeps its colours.
  const Palette piped = ChoosePalette(term, false, false);
  EXPECT_EQ(name(piped.profile), name(Profile::Plain));
  EXPECT_TRUE(piped.coloured);
  // With a terminal and no flag, NO_COLOR alone must bring the profile down to plain.
  EXPECT_EQ(name(ChoosePalette(util::MapEnv(Vars{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}),
                               true, false)
                     .profile),
            name(Profile::Plain));
}

}  // namespace
}  // namespace korvane::styles
