// libFuzzer target for the timer file (KIVO-TIM.LST): every input is read
// from disk as the program reads it at start-up, listed as the dialog lists
// it and asked for its active window at every minute of the day.
//
// Beyond "no crash, no sanitizer report" it checks the file's promises: the
// entry count is the file size divided by 20 whatever the tail holds; no
// entry comes back marked as running; the active window, when there is one,
// is an entry whose start time is a real time of day and whose duration
// covers the minute asked.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stations/timer_entry.h"

namespace {

std::string Scratch_File(const char* suffix) {
  return "/dev/shm/kivo-timer-fuzz-" + std::to_string(::getpid()) + suffix;
}

bool Covers(const TimerEntry& entry, int minute) {
  if (entry.startHour > 23 || entry.startMinute > 59) return false;
  const int start = entry.startHour * 60 + entry.startMinute;
  const int elapsed = (minute - start + 1440) % 1440;
  return static_cast<std::uint32_t>(elapsed) < entry.duration;
}

// The input as a file on disk. A plain write: the temporary file and the
// fsyncs of the program's own rewrite would make each run a hundred times
// slower and are not what is under test here.
bool Put_File(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = Scratch_File(".tim");
  if (!Put_File(path, data, size)) return 0;
  const std::vector<TimerEntry> entries = Read_TimerFile(path);
  if (entries.size() != size / sizeof(TimerEntry)) std::abort();
  for (const TimerEntry& entry : entries) {
    if (entry.running != 0) std::abort();
    if (Timer_ListLine(entry).empty()) std::abort();
  }
  for (int minute = 0; minute < 1440; ++minute) {
    const long active = Timer_FindActive(entries, minute);
    if (active < -1 || active >= static_cast<long>(entries.size())) std::abort();
    if (active >= 0 && !Covers(entries[static_cast<std::size_t>(active)], minute)) std::abort();
  }
  return 0;
}
