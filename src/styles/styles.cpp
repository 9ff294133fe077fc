#include "styles/styles.h"

namespace korvane::styles {

Palette ChoosePalette(const util::Env& env, bool is_terminal, bool no_color) {
  // -no-color wins over everything the environment says, CLICOLOR_FORCE included.
  if (no_color) return Palette{Profile::Plain, false};
  return Palette{DetectProfile(env, is_terminal), true};
}

}  // namespace korvane::styles
