#pragma once
// The terminal or console that standard output writes to, as far as colours need to know it.

#include <cstdint>
#include <optional>

namespace korvane::util {

/// Whether standard output is a terminal (on Windows: a console).
bool StdoutIsConsole();

/// Whether standard error is a terminal (on Windows: a console).
bool StderrIsConsole();

/// Makes the console of standard output interpret escape sequences, once per run (Windows'
/// virtual-terminal mode); failures are ignored. Nothing to do elsewhere.
void EnableConsoleEscapes();

/// The major version and build number of Windows, as the system reports them.
struct WindowsVersion {
  uint32_t major = 0;
  uint32_t build = 0;
};

/// On Windows its version (zeros when it cannot be read), whose console decides the colours;
/// nothing elsewhere, where the terminal's environment decides.
std::optional<WindowsVersion> ConsoleWindowsVersion();

}  // namespace korvane::util
