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

}  // namespace korvane::util
