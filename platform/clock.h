// Date and time, with a clock that tests can set.
#pragma once

#include <cstdint>

// The old system's date-time record.
struct DateTime {
  std::uint8_t hours;
  std::uint8_t minutes;
  std::uint8_t seconds;
  std::uint8_t hundredths;
  std::uint8_t day;
  std::uint8_t month;
  std::uint16_t year;      // full year, e.g. 1996
  std::int16_t timeZone;   // minutes from UTC: UTC minus local time, as the old
                           // system counted (CET -60, EST 300); -1 = undefined
  std::uint8_t weekday;    // 0 = Sunday
};

// The current local date and time, or the set time when a test clock is in
// force. Any thread; never blocks beyond a short lock.
DateTime Clock_Now();
// Makes Clock_Now return `fixed` (plus the time passed since the call when
// running is true) until Clock_UseSystem. Any thread.
void Clock_Set(const DateTime& fixed, bool running = false);
void Clock_UseSystem();
// The date-time of a Unix time (seconds since 1970-01-01 UTC) in local time,
// hundredths 0. Any thread.
DateTime Clock_FromUnix(std::int64_t seconds);

// The system clock's timer interval in tenths of a millisecond, as the old
// system reported it. Linux timers have no coarse tick that user code could
// see, so this is the old system's usual 32 ms: the step of the line-start
// buttons is taken from it, and users expect a press to move the picture as
// far as it always did. Any thread.
std::uint32_t Clock_TimerIntervalTenths();
