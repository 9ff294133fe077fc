/*
 * Delivers a finished report text to an open stream or to a file, and gives both kinds of failure
 * the same opening phrase.
 */
#include "render/report.h"

#include <cerrno>

#include "util/osfile.h"

namespace korvane::render {

Expected<void> WriteOutput(std::ostream& out, std::string_view text) {
  // A stream need not set errno when it fails, so a value left by an earlier call would be
  // reported as the cause.
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered text may fail only when it is flushed, so the stream is tested after this.
  out.flush();
  if (out) return {};
  // "broken pipe" rather than "Broken pipe": messages here are lower-case phrases.
  if (errno == 0) return Error("failed to write the report: stream failed");
  return Error("failed to write the report: " + util::ErrnoText(errno));
}

Expected<void> WriteOutputFile(const std::string& path, std::string_view text) {
  util::SaveOptions options;
  options.new_mode = 0644;
  options.regular_only = true;
  if (auto saved = util::SaveFileAtomic(path, text, options); !saved) {
    return saved.error().Wrap("failed to write the report");
  }
  return {};
}

}  // namespace korvane::render
