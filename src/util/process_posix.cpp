// Start-up on POSIX systems: the arguments are UTF-8 already, and streams carry bytes as they are.

#include "util/process.h"

namespace korvane::util {

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardStreams() {}

}  // namespace korvane::util
