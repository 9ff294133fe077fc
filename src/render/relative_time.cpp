#include "render/relative_time.h"

#include <fmt/format.h>

namespace korvane::render {

std::string RelativeTime(const util::TimePoint& t, const util::Clock& clock) {
  if (t.IsZero()) return "unknown";
  const double hours = util::HoursBetween(t, clock.Now());
  // The casts cut toward zero, so that 59 minutes is "0h ago" and -3.5 hours "-3h ago".
  if (hours < 24) return fmt::format("{}h ago", static_cast<int64_t>(hours));
  if (hours < 720) return fmt::format("{}d ago", static_cast<int64_t>(hours / 24));
  const util::CivilTime c = util::ToCivil(t);
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

}  // namespace korvane::render
