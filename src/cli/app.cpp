#include "cli/app.h"

#include <cstdio>

namespace korvane::cli {

int Main(int, char**) {
  std::fputs("not available yet\n", stderr);
  return 1;
}

}  // namespace korvane::cli
