// The process priority: the old system's class (1 idle, 2 regular,
// 3 fixed-high, 4 time-critical) and delta (0 … 31, higher runs first)
// mapped onto Linux scheduling.
//
// Threads: main thread (at window creation and when the settings change).
#pragma once

#include <cstdint>

// What a class and delta become: a nice value for the whole process, or
// (time-critical, where the system permits it) the round-robin real-time
// class. Classes outside 1 … 4 (an unset profile value) change nothing.
struct PriorityPlan {
  bool change;        // false: leave the process as it is
  bool realTime;      // try SCHED_RR first
  int nice;           // -20 … 19, used when not real time (or as its fallback)
};
PriorityPlan Plan_Priority(std::uint8_t priorityClass, std::uint8_t priorityDelta);

// Applies Plan_Priority to every thread of the process. Returns 0, or the
// system return code of the refusal (5 when raising needs privileges the
// user lacks: an unprivileged process may lower its priority, never raise
// it); the process then keeps its priority. A real-time class that is
// refused falls back to the plan's nice value.
std::uint32_t Apply_ProcessPriority(std::uint8_t priorityClass, std::uint8_t priorityDelta);
