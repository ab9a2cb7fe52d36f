// The periodic line timer of a reception run: at every expiry it posts an
// event semaphore. Deadlines are absolute on the steady clock (start + k ×
// period), so the line rate does not drift however late a tick is served.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/event_sem.h"
#include "platform/mutex.h"

struct LineTimer {
  Mutex lock;
  CondVar changed;
  std::shared_ptr<EventSem> target GUARDED_BY(lock);  // posted at every expiry
  std::chrono::milliseconds period GUARDED_BY(lock){0};
  std::chrono::steady_clock::time_point origin GUARDED_BY(lock);
  std::uint64_t ticks GUARDED_BY(lock) = 0;  // expiries since the last start
  bool running GUARDED_BY(lock) = false;
  bool quit GUARDED_BY(lock) = false;
  std::thread worker;  // serves the deadlines; started and joined by the main thread only

  LineTimer() = default;
  LineTimer(const LineTimer&) = delete;
  LineTimer& operator=(const LineTimer&) = delete;
  ~LineTimer();  // ends the serving thread
};

// Starts (or restarts with a new period) the timer: first expiry one period
// from now. period must be > 0. Main thread; returns at once.
void Timer_Start(LineTimer& timer, std::shared_ptr<EventSem> target,
                 std::chrono::milliseconds period);
// Stops the timer; no post happens after it returns. Main thread.
void Timer_Stop(LineTimer& timer);
// Ends the serving thread; the record may then be destroyed. Main thread.
void Timer_Destroy(LineTimer& timer);
// Expiries since the last start. Any thread.
std::uint64_t Timer_Ticks(LineTimer& timer);
