#pragma once

namespace korvane::cli {

/// The whole program: parses the command line, runs one road and returns the exit status.
int Main(int argc, char** argv);

}  // namespace korvane::cli
