#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <utility>

#include "util/fsys.h"
#include "util/paths.h"
#include "util/subprocess.h"
#include "util/winpath.h"

namespace korvane::util {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a child terminated at its deadline may take to end, and how long the output reader
// may go on after the child has ended, before each is given up.
constexpr DWORD kEndLimitMs = 5000;
constexpr DWORD kReaderLimitMs = 2000;

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// "<op> <what>: <the system's text>", in lower case and without its final full stop.
Error windowsError(const std::string& op, const std::string& what, DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = n > 0 && text != nullptr ? Narrow(text, n) : "";
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "error " + std::to_string(code);
  if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Error(op + " " + what + ": " + reason, code == ERROR_FILE_NOT_FOUND);
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    entries.push_back(Narrow(p, std::wcslen(p)));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

// The block CreateProcessW takes: the entries sorted by name regardless of letter case, each
// ended by a NUL, and one more NUL at the end.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  for (const std::string& e : entries) wide.push_back(Widen(e));
  const auto name_of = [](const std::wstring& e) {
    std::wstring name = e.substr(0, e.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  std::stable_sort(wide.begin(), wide.end(), [&](const std::wstring& a, const std::wstring& b) {
    return name_of(a) < name_of(b);
  });
  std::wstring block;
  for (const std::wstring& e : wide) {
    block += e;
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// What the output reader thread owns; shared, so that a reader that cannot be stopped never
// writes into memory that is gone.
struct OutputReader {
  explicit OutputReader(const SubprocessRequest& request)
      : output(request.max_output, request.kept) {}
  HANDLE pipe = nullptr;
  OutputCollector output;
  ~OutputReader() {
    if (pipe != nullptr) CloseHandle(pipe);
  }
};

DWORD WINAPI readOutput(void* param) {
  auto* state = static_cast<std::shared_ptr<OutputReader>*>(param);
  std::shared_ptr<OutputReader> reader = std::move(*state);
  delete state;
  char buffer[16384];
  DWORD n = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    reader->output.Append(std::string_view(buffer, n));
  }
  return 0;
}

}  // namespace

namespace {

// The child's handles: the process and its main thread, the job that holds everything it
// starts, and whether the process is in that job.
struct Child {
  Handle process;
  Handle thread;
  Handle job;
  bool in_job = false;
};

// Ends the child and everything in its job, and waits a bounded time for it.
void endChild(Child& child) {
  if (child.in_job) TerminateJobObject(child.job.get(), 1);
  TerminateProcess(child.process.get(), 1);
  WaitForSingleObject(child.process.get(), kEndLimitMs);
}

// Starts the program with NUL as standard input and `output` as standard output and error,
// suspended until it sits in a job object (so that the deadline ends all it starts), then lets
// it run. Only those two handles are inherited, so that a child started at the same time by
// another thread cannot keep this pipe open.
Expected<void> startChild(const SubprocessRequest& request, Handle& output, Child& child) {
  const std::string& program = request.argv.front();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return windowsError("start", program, GetLastError());
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_memory(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return windowsError("start", program, GetLastError());
  }
  HANDLE inherited[2] = {nul.get(), output.get()};
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(list);
    return windowsError("start", program, code);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = output.get();
  startup.lpAttributeList = list;

  child.job.reset(CreateJobObjectW(nullptr, nullptr));
  if (child.job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
  }
  const std::wstring application = Widen(program);
  std::wstring command_line = Widen(WindowsCommandLine(request.argv));
  std::wstring environment =
      environmentBlock(ApplyEnvChanges(currentEnvironment(), request.env, true));
  PROCESS_INFORMATION info{};
  // No console: nothing the child starts can prompt on one.
  const BOOL started =
      CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                         CREATE_NO_WINDOW,
                     environment.data(), nullptr, &startup.StartupInfo, &info);
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  // The child holds its own copies now; the pipe ends when it and all it started are done.
  output.reset();
  if (!started) return windowsError("start", program, start_error);
  child.process.reset(info.hProcess);
  child.thread.reset(info.hThread);
  child.in_job = child.job.valid() && AssignProcessToJobObject(child.job.get(), info.hProcess);
  ResumeThread(child.thread.get());
  return {};
}

// Waits for the child within the request's deadline (ending it past that) and collects what
// the reader thread gathered.
SubprocessResult waitForChild(const SubprocessRequest& request, Child& child,
                              const std::shared_ptr<OutputReader>& reader, Handle& reader_thread) {
  SubprocessResult result;
  DWORD wait_ms = INFINITE;
  if (request.deadline.count() > 0) {
    wait_ms = static_cast<DWORD>(
        std::min<int64_t>(request.deadline.count(), static_cast<int64_t>(INFINITE) - 1));
  }
  if (WaitForSingleObject(child.process.get(), wait_ms) == WAIT_OBJECT_0) {
    DWORD code = 0;
    result.exit_code = GetExitCodeProcess(child.process.get(), &code) ? static_cast<int>(code) : -1;
  } else {
    result.timed_out = true;
    endChild(child);
  }
  // Whatever the child left running in its job ends with it, which closes the pipe; a reader
  // still blocked after that is interrupted.
  child.job.reset();
  if (WaitForSingleObject(reader_thread.get(), kReaderLimitMs) != WAIT_OBJECT_0) {
    CancelSynchronousIo(reader_thread.get());
    if (WaitForSingleObject(reader_thread.get(), kReaderLimitMs) != WAIT_OBJECT_0) {
      return result;  // the reader keeps its own state alive until it ends
    }
  }
  result.output = reader->output.Take(result.output_dropped);
  return result;
}

}  // namespace

Expected<SubprocessResult> RunSubprocess(const SubprocessRequest& request) {
  if (request.argv.empty()) return Error("start process: no program given");
  const std::string& program = request.argv.front();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    return windowsError("start", program, GetLastError());
  }
  auto reader = std::make_shared<OutputReader>(request);
  reader->pipe = read_end;
  Handle writing(write_end);
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  Child child;
  if (auto started = startChild(request, writing, child); !started) return started.error();
  auto* param = new std::shared_ptr<OutputReader>(reader);
  Handle reader_thread(CreateThread(nullptr, 0, readOutput, param, 0, nullptr));
  if (!reader_thread.valid()) {
    const DWORD code = GetLastError();
    delete param;
    // Without a reader the child could block on a full pipe; it is ended at once.
    endChild(child);
    return windowsError("start", program, code);
  }
  return waitForChild(request, child, reader, reader_thread);
}

std::optional<std::string> FindProgram(std::string_view name, std::string_view search_path) {
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(';', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string dir(search_path.substr(start, end - start));
    start = end + 1;
    // An entry may be quoted: "C:\Program Files\Git\cmd".
    std::erase(dir, '"');
    if (dir.empty() || !IsAbsPath(dir)) continue;
    if (!IsSeparator(dir.back())) dir += '\\';
    const std::string candidate = dir + std::string(name) + ".exe";
    const DWORD attributes = GetFileAttributesW(WidePath(candidate).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::string_view DefaultSearchPath() { return ""; }

}  // namespace korvane::util
