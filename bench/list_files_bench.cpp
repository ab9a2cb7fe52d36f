// The user's list files at the largest size that is read (8 MiB): the
// station list as its dialog loads it and the timer schedule as the window's
// creation reads it. Both must be read in one pass; growing the list ten
// entries at a time made such files take minutes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "stations/list_file.h"
#include "stations/station_list.h"
#include "stations/timer_schedule.h"
#include "support/fake_ui.h"

namespace {

// A file of `bytes` bytes of records in a fresh directory, removed at the end.
struct BigList {
  std::string dir;
  std::string path;
  BigList(const char* name, std::size_t bytes, char fill) {
    char tmpl[] = "/tmp/kivo-bench-lists-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, fill);
  }
  ~BigList() { std::filesystem::remove_all(dir); }
};

void BM_LoadStationList_8MiB(benchmark::State& s) {
  const BigList file("KIVO-LST.LST", kMaxRecordFileBytes / sizeof(StationEntry) * sizeof(StationEntry), '\x02');
  Set_StationFilePath(file.path);
  for (auto _ : s) {
    StationArray entries;
    Load_StationList(entries);
    benchmark::DoNotOptimize(entries.items.data());
    s.counters["stations"] = static_cast<double>(entries.items.size());
  }
  Set_StationFilePath("KIVO-LST.LST");
}

void BM_ReadTimerSchedule_8MiB(benchmark::State& s) {
  const BigList file("KIVO-TIM.LST", kMaxRecordFileBytes / sizeof(TimerEntry) * sizeof(TimerEntry), '\0');
  Set_TimerFilePath(file.path);
  for (auto _ : s) {
    Read_TimerSchedule();
    s.counters["windows"] = static_cast<double>(Timer_EntryCount());
  }
  Timer_ClearSchedule();
  Set_TimerFilePath("KIVO-TIM.LST");
}

}  // namespace

BENCHMARK(BM_LoadStationList_8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTimerSchedule_8MiB)->Unit(benchmark::kMillisecond);
