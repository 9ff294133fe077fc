#pragma once
// Helpers shared by the tests: temporary directories, files, child processes and git fixtures.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

/// Whether this build runs under AddressSanitizer, whose shadow memory cannot live under an
/// address-space limit: tests that set one run without it there, or are skipped.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

/// A fresh directory under $TMPDIR, removed (with its contents) when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() joined with `rel`.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);  ///< creates parents
std::string ReadFile(const std::string& path);

/// The permission bits of the file at `path` (a failed stat is a test failure).
unsigned ModeOf(const std::string& path);

/// The names in the directory `dir` but "." and "..", sorted.
std::vector<std::string> Entries(const std::string& dir);
void MakeDirs(const std::string& path);

struct ProcessResult {
  int exit_code = -1;  ///< the exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;                         ///< empty: the current directory
  std::map<std::string, std::string> env;  ///< the whole environment of the child
  bool inherit_env = false;                ///< start from the parent's environment
  std::vector<std::string> unset;          ///< removed when inheriting
  std::optional<std::string> stdin_data;
  /// Standard error on a pseudo-terminal in raw mode (bytes pass unchanged) instead of a pipe,
  /// for what a program writes only to a terminal.
  bool stderr_terminal = false;
};

/// "NAME=value" for each variable, as execve takes an environment.
std::vector<std::string> EnvStrings(const std::map<std::string, std::string>& env);

/// Pointers to the strings followed by a null pointer, as execve takes them; valid while
/// `strings` lives unchanged.
std::vector<char*> CStrings(std::vector<std::string>& strings);

/// The text without its CSI escape sequences (ESC [ ... final byte).
std::string StripEscapes(const std::string& text);

/// Runs argv[0] (searched in PATH) and waits for it.
ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// The korvane binary under test.
std::string KorvaneBinary();

/// Runs git with a repeatable environment: HOME=home, no system config, fixed identity and
/// dates (GIT_AUTHOR_DATE/GIT_COMMITTER_DATE from `date`, default 2024-01-02T03:04:05Z).
/// Fails the current test (ADD_FAILURE) when git exits non-zero.
class Git {
 public:
  explicit Git(std::string home) : home_(std::move(home)) {}
  std::string operator()(const std::string& dir, const std::vector<std::string>& args) const;
  ProcessResult Try(const std::string& dir, const std::vector<std::string>& args,
                    std::optional<std::string> input = std::nullopt) const;
  /// Runs git with `input` on its standard input; fails the test when git fails.
  std::string Feed(const std::string& dir, const std::vector<std::string>& args,
                   const std::string& input) const;
  void SetDate(std::string date) { date_ = std::move(date); }
  const std::string& home() const { return home_; }

 private:
  std::string home_;
  std::string date_ = "2024-01-02T03:04:05Z";
};

/// Makes `dir` a repository with one commit of `files` (name -> content) on branch main.
void MakeRepo(const Git& git, const std::string& dir,
              const std::map<std::string, std::string>& files = {{"README.md", "hello\n"}});

/// The file that saving a new configuration writes: the commented template with
/// `project_lines` in [projects] and, with a home directory, the path replacement in [general].
std::string NewConfigText(const std::string& project_lines, const std::string& home);

}  // namespace korvane::testing
