// The process priority: the old system's class (1 idle, 2 regular,
// 3 fixed-high, 4 time-critical) and delta (0 … 31, higher runs first)
// mapped onto Linux scheduling.
//
//   class 1: nice 19 … 10 by the delta
//   class 2: nice 0 … −9 by the delta; raising needs the right to do so,
//            and a refusal is reported to the caller
//   class 3: nice −10 … −19 by the delta, but never beyond what the user
//            may set (RLIMIT_NICE, or anything with CAP_SYS_NICE): the
//            highest priority within reach
//   class 4: the round-robin real-time class (priority 1 + delta ÷ 2,
//            capped by RLIMIT_RTPRIO) where permitted, else as class 3
//            with nice −20
// Every class but 4 takes the process out of the real-time class again.
//
// Threads: main thread (at window creation and when the settings change).
#pragma once

#include <cstdint>

// What a class and delta ask for. Classes outside 1 … 4 (an unset profile
// value) change nothing.
struct PriorityPlan {
  bool change;        // false: leave the process as it is
  bool realTime;      // try SCHED_RR first (class 4)
  bool clampToLimit;  // a nice value out of reach becomes the nearest one within reach
  int nice;           // -20 … 19, used when not real time (or as its fallback)
  int rtPriority;     // SCHED_RR priority for realTime
};
PriorityPlan Plan_Priority(std::uint8_t priorityClass, std::uint8_t priorityDelta);

// The lowest nice value (highest priority) this process may set now,
// -20 with CAP_SYS_NICE. Any thread.
int Lowest_PermittedNice();

// Applies Plan_Priority to every thread of the process. Returns 0, or the
// system return code of the refusal (5 when a regular-class delta asks for
// more than an unprivileged user may set); the process then keeps its
// priority. Blocks for a few system calls per thread.
std::uint32_t Apply_ProcessPriority(std::uint8_t priorityClass, std::uint8_t priorityDelta);
