#pragma once
// Who runs the program and on which machine, for the sender of a mail.

#include <string>

#include "util/env.h"

namespace korvane::util {

/// The login name of the user running the process: the system's user database, else the
/// USER, LOGNAME or USERNAME variable, else "korvane" (a user id without an entry, as in some
/// containers, still gets a name).
std::string UserName(const Env& env);

/// The machine's host name, else "localhost".
std::string HostName();

}  // namespace korvane::util
