// Times nothing itself: runs one discovery walk so that hyperfine can compare it with find.
// Usage: discover_bench DIR [DEPTH]   (prints the number of repositories found)

#include <cstdio>
#include <cstdlib>

#include "discover/discover.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [DEPTH]\n", argv[0]);
    return 2;
  }
  const long long max_depth = argc > 2 ? std::atoll(argv[2]) : 4;
  auto found = korvane::discover::Find(argv[1], max_depth);
  if (!found) {
    std::fprintf(stderr, "%s\n", found.error().message.c_str());
    return 1;
  }
  std::printf("%zu\n", found->size());
  return 0;
}
