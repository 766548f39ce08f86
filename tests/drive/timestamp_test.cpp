/*
 * Tests for the drive timestamp helpers. The cases check that timestamp_text prints UTC as ISO
 * text ending in "+00:00", with fixed ones, random dates matched against gmtime_r and strftime,
 * and random pairs whose text order must match their order in time. Further cases check utc_now's
 * shape and hours_before's range limit.
 */
#include "drive/timestamp.h"

#include <gtest/gtest.h>
#include <time.h>

#include <random>
#include <string>

namespace bramblebox::drive {
namespace {

// The fraction shows 3, 6 or 9 digits, the fewest that hold the nanoseconds exactly: 100000000
// keeps ".100", 1000 gives ".000001". Years above 9999 take a "+" sign and years below 0 a "-".
TEST(TimestampText, FractionHasFewestExactDigits) {
  struct Case {
    UtcInstant instant;
    std::string text;
  } cases[] = {
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{1700000000, 0}, "2023-11-14T22:13:20+00:00"},
      {{1700000000, 123000000}, "2023-11-14T22:13:20.123+00:00"},
      {{1700000000, 100000000}, "2023-11-14T22:13:20.100+00:00"},
      {{1700000000, 123456000}, "2023-11-14T22:13:20.123456+00:00"},
      {{1700000000, 1000}, "2023-11-14T22:13:20.000001+00:00"},
      {{1700000000, 123456789}, "2023-11-14T22:13:20.123456789+00:00"},
      {{1700000000, 1}, "2023-11-14T22:13:20.000000001+00:00"},
      {{-1, 999999999}, "1969-12-31T23:59:59.999999999+00:00"},
      {{951782400, 0}, "2000-02-29T00:00:00+00:00"},
      {{253402300799, 0}, "9999-12-31T23:59:59+00:00"},
      {{253402300800, 0}, "+10000-01-01T00:00:00+00:00"},
      {{-62167219200, 0}, "0000-01-01T00:00:00+00:00"},
      {{-62167219201, 0}, "-0001-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp_text(c.instant), c.text) << c.instant.seconds;
}

TEST(TimestampText, DateAgreesWithTheCLibrary) {
  std::mt19937_64 random(7);
  // The bounds are the first second of year 0000 and the last second of 9999, per the table above.
  std::uniform_int_distribution<std::int64_t> seconds(-62167219200, 253402300799);
  for (int i = 0; i < 2000; ++i) {
    time_t t = static_cast<time_t>(seconds(random));
    tm parts{};
    ASSERT_NE(gmtime_r(&t, &parts), nullptr);
    char expected[64];
    strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    std::string year_padded = expected;
    // strftime does not pad years below 1000.
    if (parts.tm_year + 1900 < 1000) year_padded.insert(0, 4 - year_padded.find('-'), '0');
    EXPECT_EQ(timestamp_text({t, 0}), year_padded) << t;
  }
}

TEST(TimestampText, TextOrderFollowsTime) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<std::int64_t> seconds(-62167219200, 253402300799);
  std::uniform_int_distribution<std::uint32_t> nanos(0, 999999999);
  for (int i = 0; i < 2000; ++i) {
    UtcInstant a{seconds(random), nanos(random)}, b{seconds(random), nanos(random)};
    if (i % 3 == 0) b.seconds = a.seconds;  // same second, only the fraction differs
    // Cutting b to whole milliseconds gives a three-digit fraction. This tests ordering across
    // fraction lengths: ".123+" sorts before ".123456789+" because '+' precedes every digit.
    if (i % 5 == 0) b.nanoseconds = a.nanoseconds / 1000000 * 1000000;
    EXPECT_EQ(a < b, timestamp_text(a) < timestamp_text(b)) << timestamp_text(a) << " " << timestamp_text(b);
  }
  // Years outside four digits still sort around the others.
  EXPECT_LT(timestamp_text({-62167219201, 0}), timestamp_text({0, 0}));
}

TEST(TimestampText, NowIsUtcWithOffset) {
  std::string now = timestamp_text(utc_now());
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  // Index 10 is 'T' only when the date is printed with a four-digit year.
  EXPECT_EQ(now[10], 'T');
}

TEST(HoursBefore, CutoffOutOfRangeFails) {
  UtcInstant now{1765000000, 5};
  auto hour = hours_before(now, 1);
  ASSERT_TRUE(hour);
  // One hour moves back 3600 seconds and keeps the nanoseconds unchanged.
  EXPECT_EQ(*hour, (UtcInstant{1765000000 - 3600, 5}));
  auto zero = hours_before(now, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, now);

  // About 228,000 years back still lies in range.
  auto far = hours_before(now, 2000000000);
  ASSERT_TRUE(far);
  EXPECT_TRUE(timestamp_text(*far).starts_with("-2")) << timestamp_text(*far);

  // 2400000000 hours, about 274,000 years, already fails, as does the largest uint32 value.
  for (std::uint32_t hours : {2400000000u, 4294967295u}) {
    auto out = hours_before(now, hours);
    ASSERT_FALSE(out) << hours;
    EXPECT_EQ(out.error(), "Failed to calculate cutoff date");
  }
}

}  // namespace
}  // namespace bramblebox::drive
