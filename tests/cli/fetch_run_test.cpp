// `korvane -fetch` from the command line on repositories with local remotes: what a fetch
// brings in, what it may not wait for, and that nothing is written without the flag.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/snapshot.h"
#include "support/testutil.h"

namespace korvane::testing {
namespace {

constexpr const char* kZeroTime = "\"0001-01-01T00:00:00Z\"";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The text of the record named `name` in a -json report, from its opening brace on.
std::string RecordOf(const std::string& json, const std::string& name) {
  const std::string start = "\n    {\n      \"name\": \"" + name + "\"";
  const size_t pos = json.find(start);
  if (pos == std::string::npos) return "";
  const size_t end = json.find("\n    }", pos);
  return json.substr(pos, end - pos);
}

// A top-level member of a record, as written (strings with their quotes, no comma).
std::string Member(const std::string& record, const std::string& key) {
  const std::string marker = "\n      \"" + key + "\": ";
  const size_t pos = record.find(marker);
  if (pos == std::string::npos) return "<absent>";
  const size_t begin = pos + marker.size();
  std::string value = record.substr(begin, record.find('\n', begin) - begin);
  if (!value.empty() && value.back() == ',') value.pop_back();
  return value;
}

// The strings of the list member `key`; empty for null or an empty list.
std::vector<std::string> ListMember(const std::string& record, const std::string& key) {
  std::vector<std::string> items;
  const std::string marker = "\n      \"" + key + "\": [";
  size_t pos = record.find(marker);
  if (pos == std::string::npos) return items;
  const size_t end = record.find("\n      ]", pos);
  const std::string item = "\n        \"";
  for (pos = record.find(item, pos); pos < end; pos = record.find(item, pos)) {
    pos += item.size();
    items.push_back(record.substr(pos, record.find('"', pos) - pos));
  }
  return items;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Executable(const std::string& path, const std::string& script) {
  WriteFile(path, script);
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Whether a process with this id still runs (a zombie counts as gone), after a short wait for
// a killed one to be reaped by its new parent.
bool GoneSoon(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A web server on the loopback interface that answers every request with 401, as a Git host
// does for a repository that needs a password.
class PasswordServer {
 public:
  PasswordServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback interface";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PasswordServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      ++requests_;
      const std::string answer =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"git\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(client, answer.data(), answer.size());
      close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class FetchRunTest : public ::testing::Test {
 protected:
  FetchRunTest() : git(tmp / "home") { MakeDirs(tmp / "home"); }

  // A bare upstream `name`.git with one commit, its clone `work/name` that later commits go
  // through, and the clone `repos/name` that korvane watches.
  std::string Upstream(const std::string& name) {
    const std::string bare = tmp / ("up/" + name + ".git");
    MakeDirs(bare);
    git(bare, {"init", "-q", "--bare", "-b", "main"});
    const std::string work = tmp / ("work/" + name);
    MakeRepo(git, work);
    git(work, {"remote", "add", "origin", bare});
    git(work, {"push", "-q", "-u", "origin", "main"});
    Clone(name, name);
    return bare;
  }

  // Another watched clone `repos/clone` of the upstream `name`.
  void Clone(const std::string& name, const std::string& clone) {
    MakeDirs(tmp / "repos");
    git(tmp / "repos", {"clone", "-q", tmp / ("up/" + name + ".git"), clone});
  }

  // Commits with these subjects land upstream of `name`; their short ids, newest first.
  std::vector<std::string> PushUpstream(const std::string& name,
                                        const std::vector<std::string>& subjects) {
    const std::string work = tmp / ("work/" + name);
    std::vector<std::string> ids;
    for (const std::string& subject : subjects) {
      git(work, {"commit", "-q", "--allow-empty", "-m", subject});
      ids.insert(ids.begin(), Trim(git(work, {"rev-parse", "--short=7", "HEAD"})) + " " + subject);
    }
    git(work, {"push", "-q", "origin", "HEAD"});
    return ids;
  }

  std::string Repo(const std::string& name) const { return tmp / ("repos/" + name); }

  void Configure(const std::string& projects, const std::string& disabled = "") {
    WriteFile(tmp / "repos.ini",
              "[projects]\n" + projects + "\n[disabled_projects]\n" + disabled + "\n");
  }

  std::string Project(const std::string& name) const { return name + " = " + Repo(name) + "\n"; }

  /// korvane with the configuration, `args` and an environment of only `env`, the home
  /// directory, the time zone and PATH (unless `env` names one); started through `launcher`.
  ProcessResult Korvane(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {},
                        const std::vector<std::string>& launcher = {},
                        bool stderr_terminal = false) const {
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "300"};
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    argv.insert(argv.end(), {KorvaneBinary(), "-config", tmp / "repos.ini"});
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = {{"HOME", tmp / "home"}, {"TZ", "UTC"}, {"PATH", "/usr/bin:/bin"}};
    for (const auto& [k, v] : env) options.env[k] = v;
    options.cwd = tmp.path();
    options.stderr_terminal = stderr_terminal;
    return korvane::testing::Run(argv, options);
  }

  std::vector<std::string> RemoteBranches(const std::string& repo) const {
    std::vector<std::string> refs;
    const std::string out = git(repo, {"for-each-ref", "--format=%(refname)", "refs/remotes"});
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      refs.push_back(out.substr(start, end - start));
    }
    return refs;
  }

  TempDir tmp;
  Git git;
};

TEST_F(FetchRunTest, BehindAndIncomingCommitsAfterTheFetch) {
  Upstream("app");
  Configure(Project("app"));
  const std::vector<std::string> incoming = PushUpstream("app", {"second", "third"});

  ProcessResult r = Korvane({"-json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string record = RecordOf(r.out, "app");
  EXPECT_EQ(Member(record, "behind"), "0");
  EXPECT_EQ(Member(record, "incoming_commits"), "null");
  EXPECT_EQ(Member(record, "last_fetch_at"), kZeroTime);
  EXPECT_EQ(Member(record, "fetch_error"), "\"\"");

  // A run started from a git hook has GIT_DIR set; the fetch still goes to the watched clone.
  MakeRepo(git, tmp / "elsewhere");
  r = Korvane({"-fetch", "-json"}, {{"GIT_DIR", tmp / "elsewhere/.git"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  record = RecordOf(r.out, "app");
  EXPECT_EQ(Member(record, "behind"), "2");
  EXPECT_EQ(Member(record, "has_remote_updates"), "true");
  EXPECT_EQ(ListMember(record, "incoming_commits"), incoming);
  EXPECT_NE(Member(record, "last_fetch_at"), kZeroTime);
  EXPECT_TRUE(Exists(Repo("app") + "/.git/FETCH_HEAD"));
  EXPECT_EQ(Member(record, "fetch_error"), "\"\"");
  // fetch_error is the record's last member.
  EXPECT_TRUE(record.ends_with("\n      \"fetch_error\": \"\"")) << record;
  EXPECT_FALSE(Exists(tmp / "elsewhere/.git/FETCH_HEAD"));

  r = Korvane({"-no-color"});
  EXPECT_NE(r.out.find("app   main     ↓2 "), std::string::npos) << r.out;
}

TEST_F(FetchRunTest, BranchDeletedUpstreamIsPruned) {
  Upstream("app");
  git(tmp / "work/app", {"push", "-q", "origin", "main:topic"});
  git(Repo("app"), {"fetch", "-q"});
  Configure(Project("app"));
  ASSERT_EQ(RemoteBranches(Repo("app")),
            (std::vector<std::string>{"refs/remotes/origin/HEAD", "refs/remotes/origin/main",
                                      "refs/remotes/origin/topic"}));
  git(tmp / "work/app", {"push", "-q", "origin", ":topic"});

  ProcessResult r = Korvane({"-json"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(RemoteBranches(Repo("app")).size(), 3u);

  r = Korvane({"-fetch", "-json"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "fetch_error"), "\"\"");
  EXPECT_EQ(RemoteBranches(Repo("app")),
            (std::vector<std::string>{"refs/remotes/origin/HEAD", "refs/remotes/origin/main"}));
}

TEST_F(FetchRunTest, RemoteThatNeedsAPasswordFailsAtOnce) {
  PasswordServer server;
  Upstream("app");
  MakeRepo(git, Repo("locked"));
  git(Repo("locked"), {"remote", "add", "origin", server.Url("locked.git")});
  // Fetched once before the server wanted a password: its commits are on the remote, so that
  // nothing but the failed fetch is shown.
  git(Repo("locked"), {"update-ref", "refs/remotes/origin/main", "HEAD"});
  Configure(Project("app") + Project("locked"));
  PushUpstream("app", {"second"});

  // Past this deadline the fetch would count as hanging, not as refused.
  const std::map<std::string, std::string> env = {{"KORVANE_FETCH_TIMEOUT", "120"}};
  ProcessResult r = Korvane({"-fetch", "-json"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GE(server.requests(), 1);
  const std::string locked = RecordOf(r.out, "locked");
  EXPECT_NE(Member(locked, "fetch_error").find("terminal prompts disabled"), std::string::npos)
      << locked;
  // The repository is inspected all the same, and the other one is fetched.
  EXPECT_EQ(Member(locked, "is_clean"), "true");
  EXPECT_EQ(Member(locked, "error"), "<absent>");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "behind"), "1");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "fetch_error"), "\"\"");

  r = Korvane({"-fetch", "-no-color"}, env);
  EXPECT_NE(r.out.find("locked  main     CLEAN fetch failed  "), std::string::npos) << r.out;

  r = Korvane({"-fetch", "-no-color", "-v"}, env);
  const std::string line = "  └─ Fetch failed: fatal: could not read Username for '" +
                           server.Url("").substr(0, server.Url("").size() - 1) +
                           "': terminal prompts disabled";
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;

  // A fetch failure alone needs no action: compact mode shows only app, which is behind.
  r = Korvane({"-fetch", "-no-color", "-compact"}, env);
  EXPECT_EQ(r.out.find("locked"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("app "), std::string::npos) << r.out;
}

// A password prompt program, named by GIT_ASKPASS, SSH_ASKPASS or the repository's
// core.askPass, is never started: the remote that asks for a password fails at once, as with
// no prompt program at all, instead of waiting for the deadline.
TEST_F(FetchRunTest, PasswordPromptProgramsAreNeverStarted) {
  PasswordServer server;
  MakeRepo(git, Repo("locked"));
  git(Repo("locked"), {"remote", "add", "origin", server.Url("locked.git")});
  Configure(Project("locked"));
  const std::string log = tmp / "askpass.log";
  Executable(tmp / "askpass", "#!/bin/sh\necho \"$*\" >>'" + log + "'\nexec sleep 60\n");

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* config;  // core.askPass of the repository, when set
  };
  const Case cases[] = {
      {"GIT_ASKPASS", {{"GIT_ASKPASS", tmp / "askpass"}}, nullptr},
      {"SSH_ASKPASS", {{"SSH_ASKPASS", tmp / "askpass"}, {"DISPLAY", ":0"}}, nullptr},
      {"core.askPass", {}, "askpass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config != nullptr) git(Repo("locked"), {"config", "core.askPass", tmp / c.config});
    std::map<std::string, std::string> env = c.env;
    env["KORVANE_FETCH_TIMEOUT"] = "20";
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = Korvane({"-fetch", "-json"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    const std::string error = Member(RecordOf(r.out, "locked"), "fetch_error");
    EXPECT_NE(error.find("terminal prompts disabled"), std::string::npos) << error;
    EXPECT_FALSE(Exists(log)) << ReadFile(log);
    std::filesystem::remove(log);
    if (c.config != nullptr) git(Repo("locked"), {"config", "--unset", "core.askPass"});
  }
}

// A transport that writes far more than the output kept before it fails: the fetch error ends
// with git's own reason, the last lines git wrote.
TEST_F(FetchRunTest, FetchErrorKeepsGitsReasonAfterLongChatter) {
  MakeRepo(git, Repo("chatty"));
  git(Repo("chatty"), {"remote", "add", "origin", "ssh://git.example.invalid/chatty.git"});
  Configure(Project("chatty"));
  // 2,000 lines of 50 bytes: 100,000 bytes before git's message.
  Executable(tmp / "chatty-ssh",
             "#!/bin/sh\ni=0\nwhile [ $i -lt 2000 ]; do\n"
             "  printf 'banner line %05d of the chatty transport....\\n' $i >&2\n"
             "  i=$((i+1))\ndone\nexit 255\n");
  const ProcessResult r = Korvane({"-fetch", "-json"}, {{"GIT_SSH_COMMAND", tmp / "chatty-ssh"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string error = Member(RecordOf(r.out, "chatty"), "fetch_error");
  EXPECT_TRUE(
      error.ends_with("fatal: Could not read from remote repository.\\n\\n"
                      "Please make sure you have the correct access rights\\n"
                      "and the repository exists.\""))
      << error.substr(error.size() > 300 ? error.size() - 300 : 0);
  // What is kept begins with a whole line, after a mark saying how much came before.
  EXPECT_TRUE(error.starts_with("\"\u2026("));
  const size_t first_line = error.find("bytes)\\nbanner line ");
  EXPECT_NE(first_line, std::string::npos) << error.substr(0, 100);
  // Each line break is two characters in JSON.
  EXPECT_LE(error.size(), size_t{64 * 1024 + 2000});
}

TEST_F(FetchRunTest, HangingTransportIsKilledAtTheDeadline) {
  Upstream("app");
  PushUpstream("app", {"second"});
  MakeRepo(git, Repo("hangs"));
  git(Repo("hangs"), {"remote", "add", "origin", "ssh://git.example.invalid/hangs.git"});
  Configure(Project("app") + Project("hangs"));
  const std::string pid_file = tmp / "ssh.pid";
  Executable(tmp / "slow-ssh", "#!/bin/sh\necho $$ >'" + pid_file + "'\nexec sleep 60\n");

  const ProcessResult r = Korvane(
      {"-fetch", "-json"}, {{"KORVANE_FETCH_TIMEOUT", "2"}, {"GIT_SSH_COMMAND", tmp / "slow-ssh"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string hangs = RecordOf(r.out, "hangs");
  EXPECT_EQ(Member(hangs, "fetch_error"), "\"git fetch did not finish within 2s\"");
  EXPECT_EQ(Member(hangs, "is_clean"), "true");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "behind"), "1");
  // The transport was killed with its fetch, not left behind.
  const pid_t ssh = std::atoi(ReadFile(pid_file).c_str());
  ASSERT_GT(ssh, 0);
  EXPECT_TRUE(GoneSoon(ssh));
}

// Working trees of one repository share its references: they are fetched once, whatever the
// jobs, and every one of them gets the outcome. Two fetches at once in one repository would
// fail on each other's reference locks.
TEST_F(FetchRunTest, LinkedWorktreesAreFetchedOnce) {
  Upstream("app");
  git(Repo("app"), {"worktree", "add", "-q", "-b", "one", Repo("app-one"), "origin/main"});
  git(Repo("app"), {"worktree", "add", "-q", "-b", "two", Repo("app-two"), "origin/main"});
  for (const char* branch : {"one", "two"}) {
    git(Repo("app"), {"branch", "-q", "--set-upstream-to=origin/main", branch});
  }
  MakeRepo(git, Repo("broken"));
  git(Repo("broken"), {"remote", "add", "origin", tmp / "no-such-upstream.git"});
  git(Repo("broken"), {"worktree", "add", "-q", "-b", "side", Repo("broken-side")});
  Configure(Project("app") + Project("app-one") + Project("app-two") + Project("broken") +
            Project("broken-side") + "again = " + Repo("app") + "/\n");
  PushUpstream("app", {"news"});
  // git as korvane finds it on PATH, noting the directory of every fetch.
  const std::string log = tmp / "fetches.log";
  Executable(tmp / "bin/git", "#!/bin/sh\n[ \"$3\" = fetch ] && echo \"$2\" >>'" + log +
                                  "'\nexec /usr/bin/git \"$@\"\n");

  const ProcessResult r =
      Korvane({"-fetch", "-json", "-jobs", "6"}, {{"PATH", tmp / "bin" + ":/usr/bin:/bin"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string fetches = ReadFile(log);
  EXPECT_EQ(std::count(fetches.begin(), fetches.end(), '\n'), 2) << fetches;
  for (const char* name : {"app", "app-one", "app-two", "again"}) {
    SCOPED_TRACE(name);
    const std::string record = RecordOf(r.out, name);
    EXPECT_EQ(Member(record, "fetch_error"), "\"\"");
    EXPECT_EQ(Member(record, "behind"), "1");
  }
  const std::string failed = Member(RecordOf(r.out, "broken"), "fetch_error");
  EXPECT_NE(failed.find("does not appear to be a git repository"), std::string::npos) << failed;
  EXPECT_EQ(Member(RecordOf(r.out, "broken-side"), "fetch_error"), failed);
}

// The processes of the group `pgid` that still run (zombies, which no reaper may ever collect
// here, do not count).
std::vector<pid_t> GroupMembers(pid_t pgid) {
  std::vector<pid_t> members;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(e.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    // After the command: the state, the parent and the process group.
    char state = 0;
    long parent = 0, group = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld %ld", &state, &parent, &group) != 3) continue;
    if (group == pgid && state != 'Z') members.push_back(std::atoi(name.c_str()));
  }
  return members;
}

// Ctrl-C, SIGTERM or SIGHUP during -fetch: every fetch runs in a session of its own, out of
// reach of the terminal's signals, so korvane ends their process groups itself, then dies of
// the signal as git does. Nothing keeps waiting on a remote that never answers.
TEST_F(FetchRunTest, SignalsEndEveryFetchThenKorvane) {
  MakeRepo(git, Repo("hangs"));
  git(Repo("hangs"), {"remote", "add", "origin", "ssh://git.example.invalid/hangs.git"});
  Configure(Project("hangs"));
  const std::string pid_file = tmp / "ssh.pid";
  Executable(tmp / "slow-ssh", "#!/bin/sh\necho $$ >'" + pid_file + ".new'\nmv '" + pid_file +
                                   ".new' '" + pid_file + "'\nexec sleep 120\n");
  std::vector<std::string> env_strings = EnvStrings({{"HOME", tmp / "home"},
                                                     {"PATH", "/usr/bin:/bin"},
                                                     {"GIT_SSH_COMMAND", tmp / "slow-ssh"},
                                                     {"KORVANE_FETCH_TIMEOUT", "120"}});
  std::vector<char*> envp = CStrings(env_strings);
  std::vector<std::string> args = {KorvaneBinary(), "-config", tmp / "repos.ini", "-fetch",
                                   "-json"};
  std::vector<char*> argv = CStrings(args);

  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove(pid_file);
    const pid_t korvane = fork();
    ASSERT_GE(korvane, 0);
    if (korvane == 0) {
      const int null = open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) dup2(null, fd);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // The transport runs, and with it the fetch's group.
    for (int i = 0; i < 3000 && !Exists(pid_file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t ssh = std::atoi(ReadFile(pid_file).c_str());
    const pid_t group = ssh > 0 ? getpgid(ssh) : -1;
    ASSERT_GT(group, 0) << "the transport never started";
    EXPECT_NE(group, getpgid(korvane));

    ASSERT_EQ(kill(korvane, sig), 0);
    int status = 0;
    pid_t waited = 0;
    for (int i = 0; i < 3000 && (waited = waitpid(korvane, &status, WNOHANG)) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waited == 0) {
      kill(korvane, SIGKILL);
      waitpid(korvane, &status, 0);
      ADD_FAILURE() << "korvane did not end within 30 s";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    std::vector<pid_t> left = GroupMembers(group);
    for (int i = 0; i < 300 && !left.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      left = GroupMembers(group);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the fetch's group remain";
    kill(-group, SIGKILL);
  }
}

TEST_F(FetchRunTest, FiftyRepositoriesWithEightJobs) {
  Upstream("app");
  std::string projects;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "clone" + std::to_string(100 + i);
    Clone("app", name);
    projects += Project(name);
  }
  Configure(projects);
  PushUpstream("app", {"news"});

  const ProcessResult r = Korvane({"-fetch", "-jobs", "8", "-json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 50; ++i) {
    const std::string record = RecordOf(r.out, "clone" + std::to_string(100 + i));
    EXPECT_EQ(Member(record, "behind"), "1") << i;
    EXPECT_EQ(Member(record, "fetch_error"), "\"\"") << i;
  }
  EXPECT_NE(r.out.find("\"behind\": 50,"), std::string::npos);
}

TEST_F(FetchRunTest, WithoutGitOneWarningAndTheReport) {
  Upstream("app");
  PushUpstream("app", {"second"});
  Configure(Project("app"));
  MakeDirs(tmp / "nogit");
  ProcessResult r = Korvane({"-fetch", "-json"}, {{"PATH", tmp / "nogit"}});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Warning: git not found on PATH; not fetching\n");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "behind"), "0");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "fetch_error"), "\"\"");

  r = Korvane({"-fetch", "-no-color"}, {{"PATH", tmp / "nogit"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Warning: git not found on PATH; not fetching\n");
  EXPECT_NE(r.out.find("app   main     CLEAN  "), std::string::npos) << r.out;
}

// cron runs jobs with little or no environment: without PATH, or with an empty one, git is
// looked for in /usr/bin and /bin, as git itself looks for its programs; -v names it.
TEST_F(FetchRunTest, WithoutPathGitIsFoundWhereGitLooks) {
  ASSERT_EQ(access("/usr/bin/git", X_OK), 0) << "the test expects git in /usr/bin";
  Upstream("app");
  Configure(Project("app"));
  PushUpstream("app", {"second"});
  ProcessResult r = Korvane({"-fetch", "-json", "-v"}, {}, {"/usr/bin/env", "-i"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "Fetching with /usr/bin/git\n");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "behind"), "1");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "fetch_error"), "\"\"");

  PushUpstream("app", {"third"});
  r = Korvane({"-fetch", "-json"}, {{"PATH", ""}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "behind"), "2");
}

// Nothing under .git changes without -fetch, whatever the report; with it, only the enabled
// repositories with a remote are fetched.
TEST_F(FetchRunTest, OnlyFetchWritesAndOnlyWhereItShould) {
  Upstream("app");
  Upstream("resting");
  Upstream("outer");
  MakeRepo(git, Repo("lonely"));
  MakeDirs(Repo("outer") + "/inner");
  for (const char* name : {"app", "resting", "outer"}) PushUpstream(name, {"news"});
  Configure(Project("app") + Project("lonely") + "inner = " + Repo("outer") + "/inner\n",
            Project("resting"));

  const std::vector<std::string> names = {"app", "resting", "outer", "lonely"};
  std::map<std::string, std::map<std::string, std::string>> before;
  for (const auto& name : names) before[name] = Snapshot(Repo(name) + "/.git");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-json"}, {"-html"}, {"-v", "-progress"}, {"-compact"}}) {
    const ProcessResult r = Korvane(args);
    EXPECT_EQ(r.exit_code, 0);
    for (const auto& name : names) EXPECT_EQ(Snapshot(Repo(name) + "/.git"), before[name]) << name;
  }

  const ProcessResult r = Korvane({"-fetch", "-json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Snapshot(Repo("app") + "/.git"), before["app"]);
  EXPECT_EQ(Member(RecordOf(r.out, "app"), "behind"), "1");
  // Disabled, without a remote, or a folder inside a repository: never fetched.
  for (const char* name : {"resting", "lonely", "outer"}) {
    EXPECT_EQ(Snapshot(Repo(name) + "/.git"), before[name]) << name;
  }
  EXPECT_EQ(Member(RecordOf(r.out, "inner"), "fetch_error"), "\"\"");
  EXPECT_NE(Member(RecordOf(r.out, "inner"), "error"), "<absent>");
}

TEST_F(FetchRunTest, SshRunsInBatchModeUnlessTheUserChoseOtherwise) {
  const std::string log = tmp / "ssh.log";
  const std::string recorder = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>'" + log +
                               "'\necho 'no such host' >&2\nexit 255\n";
  Executable(tmp / "bin/ssh", recorder);
  Executable(tmp / "repo-ssh", recorder);
  Executable(tmp / "user-ssh", recorder);
  for (const char* name : {"plain", "own"}) {
    MakeRepo(git, Repo(name));
    git(Repo(name),
        {"remote", "add", "origin", std::string("ssh://git.example.invalid/") + name + ".git"});
  }
  git(Repo("own"), {"config", "core.sshCommand", tmp / "repo-ssh"});
  Configure(Project("plain") + Project("own"));
  const std::string path = tmp / "bin" + ":/usr/bin:/bin";

  // The programs called to reach `repo`, each with its arguments.
  const auto calls_for = [&](const std::string& repo) {
    std::vector<std::string> calls;
    const std::string text = ReadFile(log);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string call = text.substr(start, end - start);
      if (call.ends_with(" git-upload-pack '/" + repo + ".git'")) calls.push_back(call);
    }
    return calls;
  };
  const auto batch = [](const std::string& call) {
    return call.find(" -o BatchMode=yes ") != std::string::npos;
  };

  ProcessResult r = Korvane({"-fetch", "-json"}, {{"PATH", path}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> calls = calls_for("plain");
  ASSERT_EQ(calls.size(), 1u) << ReadFile(log);
  EXPECT_TRUE(calls[0].starts_with("ssh ") && batch(calls[0])) << calls[0];
  calls = calls_for("own");
  ASSERT_EQ(calls.size(), 1u) << ReadFile(log);
  EXPECT_TRUE(calls[0].starts_with("repo-ssh ") && !batch(calls[0])) << calls[0];
  EXPECT_NE(Member(RecordOf(r.out, "plain"), "fetch_error").find("no such host"), std::string::npos)
      << r.out;

  // The user's own choice wins over batch mode, and, as git has it, over the repository's.
  std::filesystem::remove(log);
  r = Korvane({"-fetch", "-json"}, {{"PATH", path}, {"GIT_SSH_COMMAND", tmp / "user-ssh"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  calls = calls_for("plain");
  ASSERT_EQ(calls.size(), 1u) << ReadFile(log);
  EXPECT_TRUE(calls[0].starts_with("user-ssh ") && !batch(calls[0])) << calls[0];
  calls = calls_for("own");
  ASSERT_EQ(calls.size(), 1u) << ReadFile(log);
  EXPECT_TRUE(calls[0].starts_with("user-ssh ")) << calls[0];
}

TEST_F(FetchRunTest, ProgressCountsFetchesThenInspections) {
  Upstream("app");
  MakeRepo(git, Repo("lonely"));
  Configure(Project("app") + Project("lonely"));
  const ProcessResult r = Korvane({"-fetch", "-progress", "-jobs", "1", "-no-color"}, {}, {}, true);
  ASSERT_EQ(r.exit_code, 0);
  const std::string clear = "\r" + std::string(60, ' ') + "\r";
  const auto line = [](const std::string& verb, int done, const std::string& name) {
    return "\r" + verb + " [" + std::to_string(done) + "/2] " + name +
           std::string(30 - name.size(), ' ');
  };
  EXPECT_EQ(r.err, line("Fetching", 1, "app") + line("Fetching", 2, "lonely") + clear +
                       line("Scanning", 1, "app") + line("Scanning", 2, "lonely") + clear);
  // In a log or a cron mail, where nobody watches, the line would only be noise.
  EXPECT_EQ(Korvane({"-fetch", "-progress", "-no-color"}).err, "");
}

TEST_F(FetchRunTest, BadFetchTimeoutWarnsAndKeepsTheDefault) {
  Upstream("app");
  Configure(Project("app"));
  for (const std::string value : {"soon", "-1", "99999999999", "0x10"}) {
    ProcessResult r = Korvane({"-fetch", "-json"}, {{"KORVANE_FETCH_TIMEOUT", value}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Warning: KORVANE_FETCH_TIMEOUT=\"" + value +
                         "\" is not a number of seconds from 0 to 31536000; using 60\n");
    EXPECT_TRUE(Exists(Repo("app") + "/.git/FETCH_HEAD"));
    // Read only when fetching.
    r = Korvane({"-json"}, {{"KORVANE_FETCH_TIMEOUT", value}});
    EXPECT_EQ(r.err, "");
  }
}

// A repository the inspection refuses before opening it (a named pipe in place of a file its
// git directory names) is not fetched either, at once: git would wait on the pipe until the
// deadline. The fetch error and the record's error both say why. git also reads every loose
// reference when it fetches, where the inspection reads only those it needs: a named pipe
// among the tags stops the fetch alone, and the inspection goes on.
TEST_F(FetchRunTest, RepositoryRefusedBeforeOpeningIsNotFetched) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> fifo;  // where the named pipe goes
    bool inspection_refuses = true;
  };
  const Case cases[] = {
      {"config", [](const std::string& dir) { return dir + "/.git/config"; }},
      {"pack index",
       [&](const std::string& dir) {
         git(dir, {"gc", "-q"});
         for (const auto& e : std::filesystem::directory_iterator(dir + "/.git/objects/pack")) {
           if (e.path().extension() == ".idx") return e.path().string();
         }
         return dir + "/.git/objects/pack/none.idx";
       }},
      {"included configuration",
       [&](const std::string& dir) {
         git(dir, {"config", "include.path", "extra.conf"});
         return dir + "/.git/extra.conf";
       }},
      {"tag",
       [](const std::string& dir) {
         MakeDirs(dir + "/.git/refs/tags");
         return dir + "/.git/refs/tags/pipe";
       },
       false},
  };
  Upstream("app");
  Configure(Project("app"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Repo("app"));
    Clone("app", "app");
    const std::string fifo = c.fifo(Repo("app"));
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = Korvane({"-fetch", "-json"}, {{"KORVANE_FETCH_TIMEOUT", "20"}});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    const std::string record = RecordOf(r.out, "app");
    EXPECT_EQ(Member(record, "error"),
              c.inspection_refuses ? "\"failed to open repo: " + fifo + ": not a regular file\""
                                   : "<absent>");
    EXPECT_EQ(Member(record, "fetch_error"), "\"" + fifo + ": not a regular file\"");
  }
}

// A parent that ignores SIGCHLD passes that on; the failure of a fetch must not get lost.
TEST_F(FetchRunTest, FailureIsKeptWhenTheParentIgnoresChildren) {
  MakeRepo(git, Repo("app"));
  git(Repo("app"), {"remote", "add", "origin", tmp / "no-such-upstream.git"});
  Configure(Project("app"));
  const ProcessResult r = Korvane({"-fetch", "-json"}, {},
                                  {"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Member(RecordOf(r.out, "app"), "fetch_error").find("does not appear to be a git"),
            std::string::npos)
      << r.out;
}

TEST_F(FetchRunTest, InitNeverFetches) {
  Upstream("app");
  PushUpstream("app", {"second"});
  WriteFile(tmp / "repos.ini", "[projects]\n");
  const auto before = Snapshot(Repo("app") + "/.git");
  ProcessResult r = Korvane({"-fetch", "init", "-dry-run", tmp / "repos"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("app"), std::string::npos) << r.out;
  EXPECT_EQ(Snapshot(Repo("app") + "/.git"), before);

  r = Korvane({"init", "-fetch", tmp / "repos"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -fetch\n", 0), 0u) << r.err;
  EXPECT_EQ(Snapshot(Repo("app") + "/.git"), before);
}

}  // namespace
}  // namespace korvane::testing
