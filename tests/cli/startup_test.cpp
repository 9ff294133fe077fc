// The start-up of a status run: the Git library must not parse the system's certificate
// bundle, the largest part of its start-up, which korvane never needs.

#include <gtest/gtest.h>

#include <string>

#include "support/testutil.h"

namespace korvane::testing {
namespace {

// The dynamic linker's account (LD_DEBUG=bindings) of where the Git library's call to
// mbedTLS's certificate-file reader goes: to korvane itself, whose stand-in loads nothing.
TEST(StartUp, TheCertificateReaderIsKorvanesOwn) {
#ifndef KORVANE_SKIP_CA_BUNDLE
  GTEST_SKIP() << "the Git library of this build does not read certificates through mbedTLS";
#else
  TempDir tmp;
  Git git(tmp / "home");
  MakeDirs(git.home());
  MakeRepo(git, tmp / "repo");
  WriteFile(tmp / "repos.ini", "[projects]\nrepo = " + (tmp / "repo") + "\n");
  ProcessOptions opts;
  opts.env = {{"HOME", git.home()}, {"PATH", "/usr/bin:/bin"}, {"LD_DEBUG", "bindings"}};
  const ProcessResult run = testing::Run({KorvaneBinary(), "-config", tmp / "repos.ini", "-json"}, opts);
  ASSERT_EQ(run.exit_code, 0) << run.err.substr(0, 2000);
  const std::string symbol = "`mbedtls_x509_crt_parse_file'";
  size_t at = run.err.find(symbol);
  if (at == std::string::npos) GTEST_SKIP() << "the dynamic linker reported no bindings";
  bool bound = false;
  for (; at != std::string::npos; at = run.err.find(symbol, at + 1)) {
    const size_t line = run.err.rfind('\n', at) + 1;
    const std::string text = run.err.substr(line, at - line);
    if (text.find("libgit2") == std::string::npos) continue;
    bound = true;
    // "binding file .../libgit2.so.1.5 [0] to .../korvane [0]: normal symbol `...'"
    EXPECT_NE(text.find(" to " + KorvaneBinary() + " "), std::string::npos) << text;
  }
  EXPECT_TRUE(bound) << "the Git library's call to the certificate reader was not bound";
#endif
}

}  // namespace
}  // namespace korvane::testing
