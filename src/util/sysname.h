#pragma once
// The name of the operating system, as git records it where a cache is only good on the system
// that wrote it.

#include <string>

namespace korvane::util {

/// The system's name as uname(2) gives it ("Linux"); "Windows" on Windows, as git for Windows
/// names it.
const std::string& SystemName();

}  // namespace korvane::util
