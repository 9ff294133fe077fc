#pragma once
// Runs another program as a child process, bounded by a deadline, with its output collected and
// nothing asked of a person: how -fetch starts git. This header declares; subprocess.cpp holds
// what every platform shares, subprocess_posix.cpp and subprocess_win32.cpp what differs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace korvane::util {

/// A change to the environment a child inherits: the variable set to `value`, or removed when
/// there is no value.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

/// The most bytes of a child's output kept unless the request says otherwise.
inline constexpr size_t kMaxChildOutput = 64 * 1024;

/// Which bytes of a child's output are kept when it writes more than the request keeps.
enum class KeptOutput {
  kFirst,  ///< the beginning
  kLast,   ///< the end, where a program that fails says why
};

struct SubprocessRequest {
  /// The program's full path, then its arguments; no shell and no search are involved.
  std::vector<std::string> argv;
  /// Applied in order to this process's own environment.
  std::vector<EnvChange> env;
  /// How long the child may run; zero means no limit.
  std::chrono::milliseconds deadline{0};
  /// The most bytes of output kept; the rest is read and dropped, so a chatty child never
  /// blocks on a full pipe.
  size_t max_output = kMaxChildOutput;
  /// Which of them.
  KeptOutput kept = KeptOutput::kFirst;
};

struct SubprocessResult {
  int exit_code = -1;           ///< the child's exit status; -1 when it did not exit by itself
  bool timed_out = false;       ///< it was still running at the deadline and was killed
  std::string output;           ///< standard output and standard error, interleaved as written
  uint64_t output_dropped = 0;  ///< bytes of output beyond max_output, read and not kept
};

/// Runs the request's program and waits for it, at most until the deadline. Standard input is
/// the null device. On POSIX systems the child starts a session of its own: it has no
/// controlling terminal to prompt on, and it leads a process group that the deadline kills as a
/// whole (SIGKILL). On Windows the child runs without a console in a job object that the
/// deadline terminates. The child is always reaped; a process it left behind holding the output
/// pipe does not hold up the wait. Fails only when the program could not be started.
Expected<SubprocessResult> RunSubprocess(const SubprocessRequest& request);

/// The full path of the program `name` (on Windows `name` followed by ".exe") in the first of
/// the directories of `search_path` (the value of PATH) that has it as an executable file.
/// Empty entries and relative directories are skipped: the current directory is never searched.
std::optional<std::string> FindProgram(std::string_view name, std::string_view search_path);

/// The directories searched for a program when PATH is unset or empty, as git's own lookup
/// has them: "/usr/bin:/bin" on POSIX systems; none on Windows.
std::string_view DefaultSearchPath();

/// The command line from which a Windows program that splits its arguments by the rules of
/// the Microsoft C runtime (and CommandLineToArgvW) gets exactly `argv` back.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

/// `entries` ("NAME=value" each) with `changes` applied in order; a set variable replaces the
/// entry of that name or is appended. Names compare exactly, or regardless of letter case when
/// `ignore_case` (the Windows rule).
std::vector<std::string> ApplyEnvChanges(std::vector<std::string> entries,
                                         const std::vector<EnvChange>& changes, bool ignore_case);

/// Appends as much of `data` to `out` as keeps `out` at most `limit` bytes long.
void AppendCapped(std::string& out, std::string_view data, size_t limit);

/// A child's output as it is read, kept within `limit` bytes: the first or the last of them,
/// and a count of the others.
class OutputCollector {
 public:
  OutputCollector(size_t limit, KeptOutput kept) : limit_(limit), kept_(kept) {}
  void Append(std::string_view data);
  /// The bytes kept; `dropped` is set to the number of the others.
  std::string Take(uint64_t& dropped);

 private:
  void trimToLimit();

  size_t limit_;
  KeptOutput kept_;
  std::string kept_bytes_;
  uint64_t dropped_ = 0;
};

}  // namespace korvane::util
