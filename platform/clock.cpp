#include "platform/clock.h"

#include <chrono>
#include <ctime>

#include "platform/mutex.h"

namespace {

// The test clock. Tests set it from their own thread while workers stamp
// pictures, so every access goes through the lock.
struct TestClock {
  Mutex lock;
  bool active GUARDED_BY(lock) = false;
  bool running GUARDED_BY(lock) = false;
  DateTime fixed GUARDED_BY(lock){};
  std::chrono::steady_clock::time_point setAt GUARDED_BY(lock);
};

TestClock& Test_Clock() {
  static TestClock clock;
  return clock;
}

DateTime FromTm(const std::tm& tm, int hundredths, std::int16_t timeZone) {
  DateTime dt{};
  dt.hours = static_cast<std::uint8_t>(tm.tm_hour);
  dt.minutes = static_cast<std::uint8_t>(tm.tm_min);
  // A leap second (tm_sec 60) is shown as the last second of the minute.
  dt.seconds = static_cast<std::uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  dt.hundredths = static_cast<std::uint8_t>(hundredths);
  dt.day = static_cast<std::uint8_t>(tm.tm_mday);
  dt.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
  dt.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  dt.timeZone = timeZone;
  dt.weekday = static_cast<std::uint8_t>(tm.tm_wday);
  return dt;
}

DateTime Local(std::time_t seconds, int hundredths) {
  std::tm tm{};
  if (!::localtime_r(&seconds, &tm)) {
    DateTime none{};
    none.timeZone = -1;
    return none;
  }
  // The old record counts UTC minus local time: west of Greenwich positive.
  return FromTm(tm, hundredths, static_cast<std::int16_t>(-tm.tm_gmtoff / 60));
}

// The fixed time moved on by `elapsed`. The fields are treated as a plain
// calendar (no daylight-saving jumps), which is all a test clock needs.
DateTime Advance(const DateTime& fixed, std::chrono::steady_clock::duration elapsed) {
  std::tm tm{};
  tm.tm_year = fixed.year - 1900;
  tm.tm_mon = fixed.month - 1;
  tm.tm_mday = fixed.day;
  tm.tm_hour = fixed.hours;
  tm.tm_min = fixed.minutes;
  tm.tm_sec = fixed.seconds;
  const std::int64_t startCs = static_cast<std::int64_t>(::timegm(&tm)) * 100 + fixed.hundredths;
  const std::int64_t nowCs =
      startCs + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 10;
  const std::time_t seconds = static_cast<std::time_t>(nowCs / 100);
  std::tm out{};
  ::gmtime_r(&seconds, &out);
  return FromTm(out, static_cast<int>(nowCs % 100), fixed.timeZone);
}

}  // namespace

DateTime Clock_Now() {
  {
    TestClock& clock = Test_Clock();
    LockGuard guard(clock.lock);
    if (clock.active) {
      if (!clock.running) return clock.fixed;
      return Advance(clock.fixed, std::chrono::steady_clock::now() - clock.setAt);
    }
  }
  std::timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Local(ts.tv_sec, static_cast<int>(ts.tv_nsec / 10'000'000));
}

void Clock_Set(const DateTime& fixed, bool running) {
  TestClock& clock = Test_Clock();
  LockGuard guard(clock.lock);
  clock.active = true;
  clock.running = running;
  clock.fixed = fixed;
  clock.setAt = std::chrono::steady_clock::now();
}

void Clock_UseSystem() {
  TestClock& clock = Test_Clock();
  LockGuard guard(clock.lock);
  clock.active = false;
}

DateTime Clock_FromUnix(std::int64_t seconds) {
  return Local(static_cast<std::time_t>(seconds), 0);
}

std::uint32_t Clock_TimerIntervalTenths() { return 320; }
