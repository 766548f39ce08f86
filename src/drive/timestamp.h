#pragma once
#include <cstdint>
#include <string>

#include "drive/result.h"

/// UTC instants as the timestamp text stored in versions, and the retention
/// cutoff. The instant type spans far more than 64-bit nanoseconds do, so a
/// cutoff hundreds of thousands of years back can still be formed and written.
namespace bramblebox::drive {

/// A UTC instant: whole seconds since 1970-01-01T00:00:00 plus nanoseconds
/// (0 to 999,999,999). Leap seconds are not counted, as in Unix time.
struct UtcInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  auto operator<=>(const UtcInstant&) const = default;
};

/// The system clock now.
UtcInstant utc_now();

/// RFC 3339 text: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits (the
/// fewest that show the sub-second part exactly; none when it is 0), then
/// "+00:00". Years 0 to 9999 have four digits; earlier years are written with
/// "-" and later ones with "+" before at least four digits, so the text order
/// still sorts them before (after) every four-digit year.
std::string timestamp_text(UtcInstant instant);

/// `instant` minus `hours` whole hours. Fails with "Failed to calculate cutoff
/// date" (nothing on standard error) when the result lies before the year
/// -262144 or after the year 262143.
Result<UtcInstant> hours_before(UtcInstant instant, std::uint32_t hours);

}  // namespace bramblebox::drive
