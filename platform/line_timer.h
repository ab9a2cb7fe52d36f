// The periodic line timer of a reception run: at every expiry it posts an
// event semaphore. Deadlines are absolute on the steady clock (start + k ×
// period), so the line rate does not drift however late a tick is served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event_sem.h"

struct LineTimer {
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<EventSem> target;        // posted at every expiry
  std::chrono::milliseconds period{0};
  std::chrono::steady_clock::time_point origin;
  std::uint64_t ticks = 0;                 // expiries since the last start
  bool running = false;
  bool quit = false;
  std::thread worker;                      // serves the deadlines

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
