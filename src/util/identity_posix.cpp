// The user and host as a POSIX system reports them.

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "util/identity.h"

namespace korvane::util {

namespace {
std::string fromEnvironment(const Env& env) {
  for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
    const std::string value = env.GetOr(name);
    if (!value.empty()) return value;
  }
  return "korvane";
}
}  // namespace

std::string UserName(const Env& env) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, so that case and sizes above 1 MiB fall back
  // to 16 KiB.
  if (size <= 0 || size > (1 << 20)) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with `found` still null means the user id has no entry. That case and a lookup
  // error, such as a buffer too small, both go on to the environment.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return fromEnvironment(env);
}

std::string HostName() {
  utsname names{};
  if (uname(&names) == 0 && names.nodename[0] != '\0') return names.nodename;
  return "localhost";
}

std::vector<uint32_t> OwnUserIds(const Env& env) {
  const uid_t euid = geteuid();
  std::vector<uint32_t> ids = {static_cast<uint32_t>(euid)};
  if (euid != 0) return ids;
  const std::string sudo = env.GetOr("SUDO_UID");
  // Ten digits at most keep the sum below 10^10, so `uid` cannot overflow while it is built.
  if (sudo.empty() || sudo.size() > 10) return ids;
  uint64_t uid = 0;
  for (char c : sudo) {
    if (c < '0' || c > '9') return ids;
    uid = uid * 10 + static_cast<uint64_t>(c - '0');
  }
  // The cast to uid_t and back drops a number that uid_t cannot hold.
  if (uid <= UINT32_MAX && static_cast<uint64_t>(static_cast<uid_t>(uid)) == uid) {
    ids.push_back(static_cast<uint32_t>(uid));
  }
  return ids;
}

}  // namespace korvane::util
