#include "stations/timer_schedule.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "output/picture_state.h"
#include "platform/beep.h"
#include "platform/event_sem.h"
#include "platform/mutex.h"
#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/ui.h"
#include "stations/growable_array.h"
#include "stations/list_file.h"

namespace {

constexpr int kCommandManualStart = 401;
constexpr int kCommandStop = 402;
constexpr int kCommandAutoStart = 413;
constexpr int kCommandTimerStart = 416;
constexpr int kCommandTimerStop = 420;
constexpr auto kTickPeriod = std::chrono::milliseconds(1000);

struct TimerState {
  // Guarded by `lock`: the schedule and the running entry (by position).
  Mutex lock;
  GrowableArray<TimerEntry> entries GUARDED_BY(lock);
  long runningEntry GUARDED_BY(lock) = -1;

  // Main thread only: the thread object and the file name.
  std::thread thread;
  std::string filePath = "KIVO-TIM.LST";
  ListFileGuard fileGuard;  // the file could not be read: ask before replacing it

  // Shared without the lock.
  std::atomic<bool> switchedOn{false};
  std::atomic<std::uint64_t> ticks{0};
  EventSem wake;  // posted by Timer_Wake, Stop_Timer and Start_Timer

  // A program that ends without Timer_Shutdown must not die in the thread
  // object's destructor: end the thread first (it is never blocked for long).
  ~TimerState() {
    switchedOn.store(false, std::memory_order_release);
    Sem_Post(wake);
    if (thread.joinable()) thread.join();
  }
};

TimerState& State() {
  static TimerState state;
  return state;
}

// The window at `index` becomes the running one.
void StartWindow(TimerState& state, long index) REQUIRES(state.lock) {
  if (state.runningEntry >= 0 && state.runningEntry != index) {
    // An overlapping window takes over the run the earlier one started; the
    // earlier one is idle again, so it starts again tomorrow.
    if (TimerEntry* earlier = Array_At(state.entries, static_cast<std::size_t>(state.runningEntry))) {
      earlier->running = 0;
    }
  }
  state.runningEntry = index;
  TimerEntry& entry = state.entries.items[static_cast<std::size_t>(index)];
  if (entry.running == 1) return;
  entry.running = 1;
  Dos_Beep(1000, 100);
  Post_Command(entry.withStartSignal == 1 ? kCommandAutoStart : kCommandManualStart, 0);
}

// The running window is over.
void EndWindow(TimerState& state, const DateTime& now) REQUIRES(state.lock) {
  TimerEntry* entry = Array_At(state.entries, static_cast<std::size_t>(state.runningEntry));
  if (entry == nullptr) {
    state.runningEntry = -1;
    return;
  }
  if (entry->withStartSignal == 1) {
    // A picture that is still coming in is not cut off: the window is
    // stretched (its shown stop time follows the clock) until the stop
    // signal. A run that waits for a start signal has nothing to finish.
    const bool pictureArriving = receptionState.runActive.load(std::memory_order_relaxed) != 0 &&
                                 receptionState.pictureActive.load(std::memory_order_relaxed) != 0 &&
                                 receptionState.stopSeen.load(std::memory_order_relaxed) == 0;
    if (pictureArriving) {
      entry->stopHour = now.hours;
      entry->stopMinute = now.minutes;
      return;
    }
  }
  entry->running = 0;
  state.runningEntry = -1;
  Post_Command(kCommandStop, 0);
}

void TimerThread() {
  TimerState& state = State();
  while (state.switchedOn.load(std::memory_order_acquire)) {
    Sem_WaitFor(state.wake, kTickPeriod);
    Sem_Reset(state.wake);
    if (!state.switchedOn.load(std::memory_order_acquire)) break;
    Timer_Tick(Clock_Now());
  }
}

void JoinThread(TimerState& state) {
  state.switchedOn.store(false, std::memory_order_release);
  Sem_Post(state.wake);
  if (state.thread.joinable()) state.thread.join();
}

}  // namespace

void Set_TimerFilePath(const std::string& path) { State().filePath = path; }
const std::string& Timer_FilePath() { return State().filePath; }

void Read_TimerSchedule() {
  std::vector<std::vector<std::uint8_t>> records;
  Read_ListFile(Timer_FilePath(), sizeof(TimerEntry), records, State().fileGuard);
  const std::vector<TimerEntry> read = Timer_FromRecords(records);
  TimerState& state = State();
  LockGuard guard(state.lock);
  Array_Clear(state.entries);
  state.runningEntry = -1;
  try {
    state.entries.items.reserve(read.size());
  } catch (const std::exception&) {
    // Array_Append below stops at the shortage.
  }
  for (const TimerEntry& entry : read) {
    if (Array_Append(state.entries, entry) != kArrayNoError) break;
  }
}

int Save_TimerSchedule() {
  if (!List_MayReplace(Timer_FilePath(), Timer_EntryCount(), State().fileGuard)) return 0;
  return Dos_Error_Report(Write_TimerFile(Timer_FilePath(), Timer_Entries())) == 0 ? 1 : 0;
}

std::vector<TimerEntry> Timer_Entries() {
  TimerState& state = State();
  LockGuard guard(state.lock);
  return state.entries.items;
}

std::size_t Timer_EntryCount() {
  TimerState& state = State();
  LockGuard guard(state.lock);
  return Array_Count(state.entries);
}

std::int32_t Timer_AddEntry(const TimerEntry& entry) {
  TimerState& state = State();
  LockGuard guard(state.lock);
  return Array_Append(state.entries, entry);
}

std::int32_t Timer_RemoveEntry(std::size_t index) {
  TimerState& state = State();
  LockGuard guard(state.lock);
  if (Array_Remove(state.entries, index) == nullptr) return state.entries.lastError;
  // The thread holds the running window by position: keep it pointing at
  // the same window, or forget it when that window is the one deleted.
  const long removed = static_cast<long>(index);
  if (state.runningEntry == removed) {
    state.runningEntry = -1;
  } else if (state.runningEntry > removed) {
    --state.runningEntry;
  }
  return kArrayNoError;
}

void Timer_ClearSchedule() {
  TimerState& state = State();
  LockGuard guard(state.lock);
  Array_Clear(state.entries);
  state.runningEntry = -1;
}

void Timer_RestoreEntries(const std::vector<TimerEntry>& entries) {
  TimerState& state = State();
  LockGuard guard(state.lock);
  TimerEntry running{};
  const TimerEntry* now = state.runningEntry >= 0 ? Array_At(state.entries, static_cast<std::size_t>(state.runningEntry))
                                                  : nullptr;
  if (now != nullptr) running = *now;
  Array_Clear(state.entries);
  state.runningEntry = -1;
  for (TimerEntry entry : entries) {
    entry.running = 0;
    const bool same = now != nullptr && state.runningEntry < 0 && entry.withStartSignal == running.withStartSignal &&
                      entry.startHour == running.startHour && entry.startMinute == running.startMinute &&
                      entry.stopHour == running.stopHour && entry.stopMinute == running.stopMinute &&
                      entry.duration == running.duration;
    if (same) {
      entry.running = running.running;
      state.runningEntry = static_cast<long>(Array_Count(state.entries));
    }
    Array_Append(state.entries, entry);
  }
}

void Timer_Tick(const DateTime& now) {
  TimerState& state = State();
  {
    LockGuard guard(state.lock);
    const long active = Timer_FindActive(state.entries.items, now.hours * 60 + now.minutes);
    if (active >= 0) {
      StartWindow(state, active);
    } else if (state.runningEntry >= 0) {
      EndWindow(state, now);
    }
  }
  state.ticks.fetch_add(1, std::memory_order_release);
}

int Timer_Command(int command) {
  if (command == kCommandTimerStart) pictureSaved = false;
  Start_Timer();
  return Timer_IsOn() ? 1 : 0;
}

int Start_Timer() {
  TimerState& state = State();
  if (state.thread.joinable()) {
    Stop_Timer();
    return 0;
  }
  state.switchedOn.store(true, std::memory_order_release);
  Sem_Reset(state.wake);
  try {
    state.thread = std::thread(TimerThread);
  } catch (const std::system_error&) {
    state.switchedOn.store(false, std::memory_order_release);
    return 0;
  }
  Sem_Post(state.wake);  // the first look at the clock comes at once
  Menu_Enable(kCommandTimerStop, true);
  Menu_Enable(kCommandTimerStart, false);
  return 1;
}

void Stop_Timer() {
  TimerState& state = State();
  JoinThread(state);
  {
    LockGuard guard(state.lock);
    for (TimerEntry& entry : state.entries.items) entry.running = 0;
    state.runningEntry = -1;
  }
  Stop_Run();
  Menu_Enable(kCommandTimerStart, true);
  Menu_Enable(kCommandTimerStop, false);
}

void Timer_Shutdown() { JoinThread(State()); }

bool Timer_IsOn() { return State().switchedOn.load(std::memory_order_acquire); }

void Timer_UpdateMenu() { Menu_Enable(kCommandTimerStart, Timer_EntryCount() > 0); }

const char* Timer_PaneText(bool acquisitionAlive) {
  const bool on = Timer_IsOn();
  if (!acquisitionAlive) return String_Text(on ? 21046 : 21047);
  const char* text = nullptr;
  if (receptionState.pictureActive.load(std::memory_order_relaxed) != 0) {
    text = String_Text(on ? 21045 : 21047);
  }
  if (receptionState.stopSeen.load(std::memory_order_relaxed) != 0) {
    text = String_Text(on ? 21046 : 21047);
  }
  return text;
}

void Timer_Wake() { Sem_Post(State().wake); }

std::uint64_t Timer_TickCount() { return State().ticks.load(std::memory_order_acquire); }
