// One window of the timer schedule as it is kept in memory and in
// "KIVO-TIM.LST", and the rules that need no schedule state: its duration,
// its list line, which window is active, reading and writing the file.
// Everything here is for any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One window of the schedule, 20 bytes, the same layout in memory and in
// the file. Times are minutes of the local clock.
struct TimerEntry {
  std::uint8_t unused[4];         // not significant
  std::int32_t running;           // 1 while the timer started this window's run and has not ended it
  std::int32_t withStartSignal;   // 1: automatic start, waits for the start signal (413); 0: manual (401)
  std::uint8_t startHour;         // 0..23
  std::uint8_t startMinute;       // 0..59
  std::uint8_t stopHour;          // 0..23
  std::uint8_t stopMinute;        // 0..59
  std::uint32_t duration;         // minutes from start to stop, past midnight when stop < start; 0 = never
};
static_assert(sizeof(TimerEntry) == 20);
static_assert(offsetof(TimerEntry, running) == 4);
static_assert(offsetof(TimerEntry, withStartSignal) == 8);
static_assert(offsetof(TimerEntry, startHour) == 12);
static_assert(offsetof(TimerEntry, startMinute) == 13);
static_assert(offsetof(TimerEntry, stopHour) == 14);
static_assert(offsetof(TimerEntry, stopMinute) == 15);
static_assert(offsetof(TimerEntry, duration) == 16);

// Minutes from start to stop: stop − start, plus 1440 when the stop time is
// earlier (the window runs past midnight); 0 for equal times.
std::uint32_t Timer_Duration(int startHour, int startMinute, int stopHour, int stopMinute);

// A new window: not running, duration computed.
TimerEntry Make_TimerEntry(int startHour, int startMinute, int stopHour, int stopMinute,
                           bool withStartSignal);

// The dialog's list line, UTF-8: "06:05 - 06:35 ( 30 Min) " and, with start
// signal, "… Min) mit Startsignal".
std::string Timer_ListLine(const TimerEntry& entry);

// The window active at `nowMinutes` (0..1439): the first entry, in list
// order, whose elapsed time since its start (taken past midnight when
// needed) is below its duration; -1 when none. An entry no dialog can make
// (a start hour over 23 or minute over 59, a duration of a whole day or
// more: a damaged file) is never active, so it cannot start a reception at
// a time the list does not show.
long Timer_FindActive(const std::vector<TimerEntry>& entries, int nowMinutes);

// The records of the timer file `path` (size ÷ 20 of them, a shorter tail
// ignored) with their `running` marks cleared: a run the file remembers
// belongs to an earlier session, and a kept mark would stop that window
// from starting. A missing or unreadable file gives no entries.
std::vector<TimerEntry> Read_TimerFile(const std::string& path);
// The same for records read already (each sizeof(TimerEntry) bytes).
std::vector<TimerEntry> Timer_FromRecords(const std::vector<std::vector<std::uint8_t>>& records);

// Rewrites `path` with `entries` in order, 20 bytes each, `running` as it
// stands. Returns 0 or the system return code; the old file stays whole on
// failure.
std::uint32_t Write_TimerFile(const std::string& path, const std::vector<TimerEntry>& entries);

