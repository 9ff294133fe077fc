#include "cli/logger.h"

#include <fmt/format.h>

#include <ostream>

namespace korvane::cli {

void LogLine(std::ostream& err, const util::Clock& clock, const std::string& message) {
  const util::CivilTime t = util::ToCivil(clock.Now());
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, message);
  if (line.empty() || line.back() != '\n') line += '\n';
  err << line << std::flush;
}

}  // namespace korvane::cli
