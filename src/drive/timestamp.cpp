/*
 * Writes UTC instants as RFC 3339 text and moves an instant back by whole hours. Seconds are split
 * into a day count and a second of the day, and the day count becomes a proleptic Gregorian date.
 * days_from_civil is the inverse conversion, and it fixes the range bounds that hours_before
 * checks. For example, seconds -1 gives day -1 and second 86399, so the text reads
 * 1969-12-31T23:59:59+00:00.
 */
#include "drive/timestamp.h"

#include <time.h>

#include <cstdio>

namespace bramblebox::drive {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (the civil calendar
// counted in 400-year eras, valid for the whole range used here).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the year before and a leap day ends
  // its year. For 1970-01-01 this gives year 1969, era 4, year of era 369 and day of year 306,
  // which add up to the 719468 days the last line removes.
  y -= m <= 2;
  // Rounds the era down for negative years, where plain division would round toward zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year in the March-based count, so one is added
  // back for them.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr std::int64_t kEarliestSeconds = days_from_civil(-262144, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kLatestSeconds = days_from_civil(262144, 1, 1) * kSecondsPerDay - 1;

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).month == 12 && civil_from_days(-1).day == 31);

// Rounds toward negative infinity, so negative seconds still give a second of the day from 0 to
// 86399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

UtcInstant utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

std::string timestamp_text(UtcInstant instant) {
  const std::int64_t days = floor_div(instant.seconds, kSecondsPerDay);
  const std::int64_t second_of_day = instant.seconds - days * kSecondsPerDay;
  const CivilDate date = civil_from_days(days);
  char year[32];
  // Year -1 is written as -0001 and year 10000 as +10000.
  if (date.year >= 0 && date.year <= 9999)
    std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
  else
    std::snprintf(year, sizeof year, "%c%04lld", date.year < 0 ? '-' : '+',
                  static_cast<long long>(date.year < 0 ? -date.year : date.year));
  char text[96];
  int n = std::snprintf(text, sizeof text, "%s-%02u-%02uT%02d:%02d:%02d", year, date.month, date.day,
                        static_cast<int>(second_of_day / 3600), static_cast<int>(second_of_day / 60 % 60),
                        static_cast<int>(second_of_day % 60));
  const std::uint32_t ns = instant.nanoseconds;
  // Nanoseconds stay below 10^9, so this case is only 0. Otherwise 500,000,000 gives .500 and
  // 1,000 gives .000001.
  if (ns % 1000000000 == 0) {
    // whole seconds: no fraction
  } else if (ns % 1000000 == 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%03u", ns / 1000000);
  } else if (ns % 1000 == 0) {
    n += std::snprintf(text + n, sizeof text - n, ".%06u", ns / 1000);
  } else {
    n += std::snprintf(text + n, sizeof text - n, ".%09u", ns);
  }
  std::snprintf(text + n, sizeof text - n, "+00:00");
  return text;
}

Result<UtcInstant> hours_before(UtcInstant instant, std::uint32_t hours) {
  const std::int64_t span = static_cast<std::int64_t>(hours) * 3600;
  // The first test short-circuits, so the subtraction in the second runs only when seconds is at
  // least kEarliestSeconds plus span, and it stays within 64 bits.
  if (instant.seconds < kEarliestSeconds + span || instant.seconds - span > kLatestSeconds)
    return fail("Failed to calculate cutoff date");
  return UtcInstant{instant.seconds - span, instant.nanoseconds};
}

}  // namespace bramblebox::drive
