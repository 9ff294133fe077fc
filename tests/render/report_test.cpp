/*
 * Checks that WriteOutput delivers the text and turns a failed stream into an error. The failures
 * come from a stream that is already bad, a buffer that refuses every write, and a pipe without a
 * reader, where the message names the system's cause.
 */
#include "render/report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

namespace korvane::render {
namespace {

TEST(WriteOutput, WritesAndFlushes) {
  std::ostringstream out;
  EXPECT_TRUE(WriteOutput(out, "a\nb\n").ok());
  EXPECT_EQ(out.str(), "a\nb\n");
}

TEST(WriteOutput, BadStreamGetsNothing) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  const Expected<void> st = WriteOutput(out, "text");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "failed to write the report: stream failed");
  EXPECT_TRUE(out.str().empty());
}

// A stream whose every write fails, as a full disk would.
class FailingBuf : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  // Both overrides are needed: a stream may hand over single characters or whole blocks.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(WriteOutput, FailedWriteIsReported) {
  FailingBuf buf;
  std::ostream out(&buf);
  const Expected<void> st = WriteOutput(out, "<p>report</p>\n");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "failed to write the report: stream failed");
}

// Writes to a file descriptor, as standard output does.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
      // A short count makes the stream set badbit, and errno still holds the cause from write.
      if (w <= 0) return done;
      done += w;
    }
    return done;
  }

 private:
  int fd_;
};

TEST(WriteOutput, ClosedPipeIsReported) {
  // The program ignores SIGPIPE, so a closed reader shows up as a failed write.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // With the default action, writing to the closed pipe would kill the test process.
  sigaction(SIGPIPE, &ignore, &previous);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  FdBuf buf(fds[1]);
  std::ostream out(&buf);
  const Expected<void> st = WriteOutput(out, "<p>report</p>\n");
  close(fds[1]);
  // Restored before the assertions, because a failed ASSERT leaves the test at once.
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "failed to write the report: broken pipe");
}

}  // namespace
}  // namespace korvane::render
