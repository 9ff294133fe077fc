// The terminal on POSIX systems: a tty, which interprets escape sequences by itself.

#include <unistd.h>

#include "util/console.h"

namespace korvane::util {

bool StdoutIsConsole() { return isatty(1) == 1; }

bool StderrIsConsole() { return isatty(2) == 1; }

void EnableConsoleEscapes() {}

std::optional<WindowsVersion> ConsoleWindowsVersion() { return std::nullopt; }

}  // namespace korvane::util
