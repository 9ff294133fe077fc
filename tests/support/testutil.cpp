/*
 * Gives tests a temporary directory, file helpers, a child process runner and git fixtures. Run is
 * the core: it builds an environment, forks, feeds standard input and collects both output streams
 * and the exit code. Git adds a fixed environment on top of Run, with Try as the one path to it;
 * Feed and the call operator turn a non-zero exit into a test failure, and MakeRepo builds on the
 * call operator.
 */
#include "support/testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace korvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvane-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolved through symbolic links, so that path_ equals what a program prints after resolving
  // its own paths, even where the base directory is a link.
  path_ = fs::canonical(buf.data()).string();
}

TempDir::~TempDir() {
  // KORVANE_KEEP_TEMP=1 keeps the directory for a look at what a failing test built.
  if (const char* keep = std::getenv("KORVANE_KEEP_TEMP"); keep && *keep == '1') {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  // Every filesystem call below takes this error code, so a failed removal does not throw out of
  // the destructor.
  std::error_code ec;
  // Give back rights that a test took away, so that everything can be removed: each directory
  // gets them when it is visited, before the walk tries to enter it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the symlink check a link to a directory outside the
    // tree would have its target's permissions changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> EnvStrings(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string StripEscapes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // Skips to the final byte, and the loop's own ++i then drops it: in ESC [ 3 1 m r e d, i
      // stops at m (0x6d) and "red" remains. A sequence with no final byte swallows the rest of
      // the text.
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  if (options.inherit_env) {
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      // Split at the first '=', so a value may itself contain '='.
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& u : options.unset) env.erase(u);
  }
  // Applied last, so these values win over inherited ones and even over a name listed in unset.
  for (const auto& [k, v] : options.env) env[k] = v;
  if (!env.count("PATH")) {
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  }
  // env_strings and args own the bytes that envp and argp point into; neither may change or go
  // away before the fork.
  std::vector<std::string> env_strings = EnvStrings(env);
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = CStrings(args);

  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.stderr_terminal) {
    // The terminal takes the pipe's place: the child writes to its side, this process reads
    // the other, which reports an error (EIO) once every writer has closed it, as a pipe ends.
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    termios tio{};
    tcgetattr(err_pipe[1], &tio);
    // Without raw mode the terminal would turn each "\n" of the output into "\r\n".
    cfmakeraw(&tio);
    tcsetattr(err_pipe[1], TCSANOW, &tio);
  }
  // Resolve the program in the child's PATH before forking.
  std::string program = argv.at(0);
  // A name with a slash is used as it is. A name found in no PATH directory stays bare, and execve
  // then takes it relative to the child's working directory.
  if (program.find('/') == std::string::npos) {
    std::istringstream dirs(env["PATH"]);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      std::string candidate = dir + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The copies on 0, 1 and 2 are enough. If the child kept in_pipe[1], it would hold its own
    // standard input open and never read its end.
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argp.data(), envp.data());
    // Reached only when execve fails; 127 is the shell's code for a command not found. _exit skips
    // the exit handlers and stream buffers copied from the test process.
    _exit(127);
  }
  // The parent drops the child's ends; while it held a write end itself, the reads below would
  // never see the end of the output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stdin_data) {
    const std::string& data = *options.stdin_data;
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(in_pipe[1], data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  // Closed with or without stdin_data, so a child given no input reads an immediate end of file.
  close(in_pipe[1]);
  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  // Runs until both streams end, not until the child exits: a background process that inherited
  // one of them keeps this loop waiting.
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      // A stream closed with nothing left to read may report POLLHUP without POLLIN; ignoring that
      // would make the loop spin.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[k].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[k].fd = -1;
        --open_fds;
      } else {
        (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  // Waiting comes after the draining, since a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed by SIGKILL (9) gives 137, as in a shell.
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

std::string KorvaneBinary() { return KORVANE_BIN; }

// Leaves the exit code to the caller, for commands that are expected to fail. The child gets only
// the variables below and the PATH that Run adds, so the developer's own git settings stay out,
// and fixed names and dates keep commit ids repeatable.
ProcessResult Git::Try(const std::string& dir, const std::vector<std::string>& args,
                       std::optional<std::string> input) const {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions opts;
  opts.env = {
      {"HOME", home_},
      {"XDG_CONFIG_HOME", home_ + "/.config"},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_AUTHOR_NAME", "Test Author"},
      {"GIT_AUTHOR_EMAIL", "author@example.com"},
      {"GIT_COMMITTER_NAME", "Test Committer"},
      {"GIT_COMMITTER_EMAIL", "committer@example.com"},
      {"GIT_AUTHOR_DATE", date_},
      {"GIT_COMMITTER_DATE", date_},
      {"GIT_TERMINAL_PROMPT", "0"},
      {"LC_ALL", "C"},
      {"TZ", "UTC"},
  };
  opts.stdin_data = std::move(input);
  return Run(argv, opts);
}

std::string Git::Feed(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& input) const {
  ProcessResult r = Try(dir, args, input);
  if (r.exit_code != 0) ADD_FAILURE() << "git fed input in " << dir << " failed: " << r.err;
  return r.out;
}

std::string Git::operator()(const std::string& dir, const std::vector<std::string>& args) const {
  ProcessResult r = Try(dir, args);
  if (r.exit_code != 0) {
    std::string cmd = "git";
    for (const auto& a : args) cmd += " " + a;
    // ADD_FAILURE does not stop the test: the caller goes on with whatever output git gave.
    ADD_FAILURE() << cmd << " in " << dir << " failed (" << r.exit_code << "): " << r.err;
  }
  return r.out;
}

// Naming the branch avoids depending on git's default, and --allow-empty still makes the commit
// when `files` is empty.
void MakeRepo(const Git& git, const std::string& dir,
              const std::map<std::string, std::string>& files) {
  MakeDirs(dir);
  git(dir, {"init", "-q", "-b", "main"});
  for (const auto& [name, content] : files) WriteFile(dir + "/" + name, content);
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "--allow-empty", "-m", "initial"});
}

// `projects` must end with its own newline to keep the blank line after it. An empty `home` leaves
// [general] without entries.
std::string NewConfigText(const std::string& projects, const std::string& home) {
  std::string general;
  if (!home.empty()) general = "replace_path_prefix = " + home + "\nreplace_with        = ~\n";
  return "# Repositories to watch: name = absolute path.\n"
         "# Add more with `korvane init <dir>` or by hand.\n"
         "[projects]\n" +
         projects +
         "\n"
         "# Shorten paths in the output: replace_path_prefix is shown as replace_with.\n"
         "[general]\n" +
         general +
         "\n"
         "[settings]\n"
         "column_name_width = 25\n"
         "show_summary      = true\n"
         "# true = only list repositories that need action\n"
         "compact_mode      = false\n"
         "\n"
         "# Move a project here to stop watching it without forgetting it.\n"
         "[disabled_projects]\n";
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file type but keeps the setuid, setgid and sticky bits: 0100644 gives 0644. After a
  // failed stat the zeroed struct gives 0.
  return st.st_mode & 07777;
}

// A directory that cannot be opened gives an empty list, like an empty one. Sorting is needed
// because readdir promises no order.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace korvane::testing

#if defined(__SANITIZE_ADDRESS__)
// libgit2 1.5 does not free pcre2's match data when a configuration pattern does not match,
// which its submodule code does on every status computed through libgit2's diff. Every test
// binary links this file; only the sanitizer builds read this list.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\n"; }
#endif
