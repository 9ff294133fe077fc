#pragma once
// Who runs the program and on which machine, for the sender of a mail.

#include <cstdint>
#include <string>
#include <vector>

#include "util/env.h"

namespace korvane::util {

/// The login name of the user running the process: the system's user database, else the
/// USER, LOGNAME or USERNAME variable, else "korvane" (a user id without an entry, as in some
/// containers, still gets a name).
std::string UserName(const Env& env);

/// The machine's host name, else "localhost".
std::string HostName();

/// The owners whose files count as the process user's own when a repository's ownership is
/// checked, as git counts them: the effective user, and under sudo (running as root) the user
/// SUDO_UID names, written as plain digits. Empty where a file's status carries no owner
/// number (Windows): the check cannot be made from a status there.
std::vector<uint32_t> OwnUserIds(const Env& env);

}  // namespace korvane::util
