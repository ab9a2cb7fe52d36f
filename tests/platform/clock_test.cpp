/*
 * Checks the platform clock in three modes: following the system, held at a set time, and running
 * on from a set time. Both the clock's mode and TZ belong to the whole process, so the fixture
 * restores both after each of its tests, while the two-thread test at the end resets the clock
 * itself. Zone tests call Use() before they read or convert a time, and compare whole times
 * through Ordinal().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/clock.h"

using namespace std::chrono_literals;

namespace {

// Runs a test under a chosen time zone and puts the old one back.
class ClockInZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string because a later setenv may invalidate the pointer from
    // getenv. The flag keeps an unset TZ apart from an empty one.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) ::setenv("TZ", oldTz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    Clock_UseSystem();
  }
  static void Use(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Seconds since an arbitrary origin of the calendar fields, for ordering.
  static std::int64_t Ordinal(const DateTime& d) {
    // timegm takes the fields as UTC, so the process zone has no effect. timeZone and hundredths
    // are left out, so only records of the same zone compare meaningfully.
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hours;
    tm.tm_min = d.minutes;
    tm.tm_sec = d.seconds;
    return static_cast<std::int64_t>(::timegm(&tm));
  }

  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(ClockInZone, UnixTimesBecomeLocalDateTimeRecords) {
  struct Case {
    const char* tz;
    std::int64_t unix;
    DateTime want;
  };
  // timeZone is the minutes to add to local time to reach UTC: 19:30 on 31 December plus 300 gives
  // 00:30 on 1 January. Weekdays count from Sunday as 0.
  const Case cases[] = {
      {"UTC0", 825597296, {12, 34, 56, 0, 29, 2, 1996, 0, 4}},          // leap day, Thursday
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719828000, {12, 0, 0, 0, 1, 7, 2024, -120, 1}},  // summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 825597296, {13, 34, 56, 0, 29, 2, 1996, -60, 4}},
      {"EST5", 1704069000, {19, 30, 0, 0, 31, 12, 2023, 300, 0}},       // the day before in UTC terms
  };
  for (const Case& c : cases) {
    Use(c.tz);
    const DateTime got = Clock_FromUnix(c.unix);
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.unix));
    EXPECT_EQ(got.hours, c.want.hours);
    EXPECT_EQ(got.minutes, c.want.minutes);
    EXPECT_EQ(got.seconds, c.want.seconds);
    EXPECT_EQ(got.hundredths, 0);
    EXPECT_EQ(got.day, c.want.day);
    EXPECT_EQ(got.month, c.want.month);
    EXPECT_EQ(got.year, c.want.year);
    EXPECT_EQ(got.timeZone, c.want.timeZone);
    EXPECT_EQ(got.weekday, c.want.weekday);
  }
}

TEST_F(ClockInZone, NowFollowsTheSystemClockInLocalTime) {
  Use("EST5");
  // The clock the system's own clock reads: time() takes a coarse copy
  // that can still show the second before.
  const auto seconds = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::time_t>(ts.tv_sec);
  };
  // A second may tick over between the calls, so the reading is bracketed rather than compared for
  // equality.
  const std::time_t before = seconds();
  const DateTime now = Clock_Now();
  const std::time_t after = seconds();
  EXPECT_LE(Ordinal(Clock_FromUnix(before)), Ordinal(now));
  EXPECT_GE(Ordinal(Clock_FromUnix(after)), Ordinal(now));
  EXPECT_LT(now.hundredths, 100);
  EXPECT_EQ(now.timeZone, 300);
  EXPECT_EQ(now.weekday, Clock_FromUnix(before).weekday);
}

TEST_F(ClockInZone, FixedClockHoldsAndRunningClockRollsOverMidnight) {
  const DateTime fixed{23, 59, 59, 95, 31, 12, 1999, -60, 5};
  Clock_Set(fixed);
  std::this_thread::sleep_for(30ms);
  DateTime got = Clock_Now();
  // A running clock would have moved about 3 hundredths, to 98, within the same second, so the
  // hundredths check is the one that tells.
  EXPECT_EQ(Ordinal(got), Ordinal(fixed));
  EXPECT_EQ(got.hundredths, 95);
  EXPECT_EQ(got.weekday, 5);

  Clock_Set(fixed, /*running=*/true);
  std::this_thread::sleep_for(100ms);  // at least 5 hundredths pass
  got = Clock_Now();
  EXPECT_EQ(got.year, 2000);
  EXPECT_EQ(got.month, 1);
  EXPECT_EQ(got.day, 1);
  EXPECT_EQ(got.hours, 0);
  EXPECT_EQ(got.minutes, 0);
  EXPECT_EQ(got.weekday, 6);  // Saturday
  EXPECT_EQ(got.timeZone, -60);

  Clock_UseSystem();
  EXPECT_GE(Clock_Now().year, 2024);
}

TEST(Clock, SettingAndReadingFromTwoThreadsIsSafe) {
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    DateTime d{1, 2, 3, 4, 5, 6, 1996, 0, 3};
    for (int i = 0; !stop.load(); ++i) {
      d.minutes = static_cast<std::uint8_t>(i % 60);
      Clock_Set(d, i % 2 == 0);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const DateTime d = Clock_Now();
    ASSERT_LT(d.minutes, 60);
    ASSERT_LT(d.hundredths, 100);
  }
  stop = true;
  setter.join();
  // Only after the join, since a last Clock_Set from the thread would otherwise undo it.
  Clock_UseSystem();
}

}  // namespace
