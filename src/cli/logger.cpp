#include "cli/logger.h"

#include <fmt/format.h>

#include <ostream>

#include "util/termtext.h"

namespace korvane::cli {

void LogLine(std::ostream& err, const util::Clock& clock, const std::string& message) {
  const util::CivilTime t = util::ToCivil(clock.Now());
  // Messages carry outside text (paths, names, library errors): everything but the closing
  // line feed is shown escaped, so one message is one line and cannot steer the terminal.
  std::string_view body = message;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, util::TerminalSafe(body));
  err << line << std::flush;
}

}  // namespace korvane::cli
