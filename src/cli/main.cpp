#include "cli/app.h"

int main(int argc, char** argv) { return korvane::cli::Main(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// libgit2 1.5 does not free pcre2's match data when a configuration pattern does not match,
// which its submodule code does on every status computed through libgit2's diff. Only the
// sanitizer builds read this list.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
#endif
