/*
 * Builds, formats and searches timer windows, and moves them to and from a file of fixed 20-byte
 * records. A window carries its duration from the moment it is made, so the search for the active
 * one needs the start time and that duration but not the stop time. Nothing here keeps state
 * between calls.
 */
#include "stations/timer_entry.h"

#include <cstdio>
#include <cstring>

#include "resources/string_table.h"
#include "stations/list_file.h"

namespace {

constexpr int kMinutesPerDay = 1440;

int Minutes(int hour, int minute) { return hour * 60 + minute; }

bool Schedulable(const TimerEntry& entry) {
  // The fields are unsigned, so upper bounds are enough. The stop time is left out because
  // Timer_FindActive does not use it.
  return entry.startHour < 24 && entry.startMinute < 60 && entry.duration < kMinutesPerDay;
}

}  // namespace

std::uint32_t Timer_Duration(int startHour, int startMinute, int stopHour, int stopMinute) {
  const int start = Minutes(startHour, startMinute);
  const int stop = Minutes(stopHour, stopMinute);
  // 23:50 to 00:20 is 1430 to 20: 20 - 1430 + 1440 = 30 minutes.
  return static_cast<std::uint32_t>(stop >= start ? stop - start : stop - start + kMinutesPerDay);
}

TimerEntry Make_TimerEntry(int startHour, int startMinute, int stopHour, int stopMinute,
                           bool withStartSignal) {
  TimerEntry entry{};
  entry.running = 0;
  entry.withStartSignal = withStartSignal ? 1 : 0;
  entry.startHour = static_cast<std::uint8_t>(startHour);
  entry.startMinute = static_cast<std::uint8_t>(startMinute);
  entry.stopHour = static_cast<std::uint8_t>(stopHour);
  entry.stopMinute = static_cast<std::uint8_t>(stopMinute);
  entry.duration = Timer_Duration(startHour, startMinute, stopHour, stopMinute);
  return entry;
}

std::string Timer_ListLine(const TimerEntry& entry) {
  char line[96];
  std::snprintf(line, sizeof line, "%02d:%02d - %02d:%02d (% 3d Min) %s", entry.startHour, entry.startMinute,
                entry.stopHour, entry.stopMinute, static_cast<int>(entry.duration),
                entry.withStartSignal == 1 ? String_Text(21044) : " ");
  return line;
}

long Timer_FindActive(const std::vector<TimerEntry>& entries, int nowMinutes) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TimerEntry& entry = entries[i];
    if (!Schedulable(entry)) continue;
    const int start = Minutes(entry.startHour, entry.startMinute);
    // At 00:10 a window from 23:50 has run 10 - 1430 + 1440 = 20 minutes, so one of 30 minutes is
    // still active. At 00:20 it is not, since the stop minute no longer counts.
    const int elapsed = nowMinutes >= start ? nowMinutes - start : nowMinutes - start + kMinutesPerDay;
    if (static_cast<std::uint32_t>(elapsed) < entry.duration) return static_cast<long>(i);
  }
  return -1;
}

std::vector<TimerEntry> Read_TimerFile(const std::string& path) {
  std::vector<std::vector<std::uint8_t>> records;
  Read_RecordFile(path, sizeof(TimerEntry), records);
  return Timer_FromRecords(records);
}

std::vector<TimerEntry> Timer_FromRecords(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<TimerEntry> entries;
  entries.reserve(records.size());
  for (const auto& record : records) {
    TimerEntry entry;
    // Copies 20 bytes unchecked, so a shorter record would be read past its end.
    std::memcpy(&entry, record.data(), sizeof entry);
    entry.running = 0;
    entries.push_back(entry);
  }
  return entries;
}

std::uint32_t Write_TimerFile(const std::string& path, const std::vector<TimerEntry>& entries) {
  return Rewrite_RecordFile(path, entries.data(), entries.size() * sizeof(TimerEntry));
}
