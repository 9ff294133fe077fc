#pragma once
// What the process gets from the system at start-up, the same on every platform: the
// command-line arguments as UTF-8 and standard streams that carry the program's bytes as they
// are.

#include <string>
#include <vector>

namespace korvane::util {

/// The arguments after the program name, in UTF-8. On Windows they are read anew from the
/// UTF-16 command line, since `argv` holds them in the ANSI code page.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

/// On Windows: standard output and error write "\n" as it is (no CR LF translation), and a
/// console shows UTF-8 until the process ends. On POSIX systems a standard stream the process
/// was started without (closed by its parent) is opened on the null device, so that no file
/// the program opens later takes its number. Returns whether standard output was missing: a
/// report written there would be lost.
bool PrepareStandardStreams();

/// On POSIX systems: a closed pipe shows up as a failed write that the reports can see, not as a
/// signal, and children (git, for -fetch) are not reaped behind the program's back by a SIGCHLD
/// ignored by its parent. Nothing to do on Windows.
void PrepareSignals();

}  // namespace korvane::util
