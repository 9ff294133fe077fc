#pragma once
// How large an object may be to be read whole. An object's header says how large it inflates;
// a small damaged or hostile object can announce gigabytes, and a reader that trusts it sizes
// a buffer by it (the library's pack reader does). An object past its kind's cap is refused by
// its header, before anything is inflated.

#include <git2.h>

#include <cstdint>
#include <string>

#include "util/error.h"

namespace korvane::gitmonitor {

/// A commit, tree or tag: git's largest real ones are far smaller.
inline constexpr uint64_t kMaxCommitSize = uint64_t{64} << 20;
/// A blob, read whole only to compare a file's line endings or read attributes from the index:
/// git's core.bigFileThreshold, past which git itself streams a file.
inline constexpr uint64_t kMaxBlobSize = uint64_t{512} << 20;

/// The most bytes an object of `type` may have to be read whole.
uint64_t maxObjectSize(git_object_t type);

/// "object <hex>: commit larger than 64 MiB".
Error objectTooLarge(const std::string& hex, git_object_t type);

/// Registers, ahead of the library's pack and loose readers (and those of alternates), a
/// reader that refuses every object whose header announces more than maxObjectSize and passes
/// the others on. Readers of `priority` and above are korvane's own, which keep the cap
/// themselves.
Expected<void> installObjectSizeGuard(git_odb* odb, int priority);

}  // namespace korvane::gitmonitor
