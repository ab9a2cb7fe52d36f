/*
 * Turns a priority class and delta into a scheduling plan and applies it to the threads listed
 * under /proc/self/task. Class 4 first tries round-robin scheduling; if that is not permitted or
 * fails for some thread, control falls through to the ordinary policy with a nice value.
 * Capability and resource limits decide how far that value is lowered for the classes that accept
 * a clamp.
 */
#include "platform/priority.h"

#include <cerrno>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/return_codes.h"

PriorityPlan Plan_Priority(std::uint8_t priorityClass, std::uint8_t priorityDelta) {
  // Deltas above 31 count as 31. Integer division spreads 0 … 31 over ten nice steps: delta 15
  // gives 15 * 9 / 31 = 4, so class 1 yields nice 15 and class 2 yields −4.
  const int delta = std::min<int>(priorityDelta, 31);
  switch (priorityClass) {
    case 1: return {true, false, false, 19 - delta * 9 / 31, 0};   // idle time: 19 … 10
    case 2: return {true, false, false, -(delta * 9 / 31), 0};     // regular: 0 … −9
    case 3: return {true, false, true, -10 - delta * 9 / 31, 0};   // fixed high: −10 … −19
    case 4: return {true, true, true, -20, 1 + delta / 2};         // time critical
    default: return {false, false, false, 0, 0};
  }
}

namespace {

constexpr int kCapSysNice = 23;

bool Has_CapSysNice() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  unsigned long long effective = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "CapEff: %llx", &effective) == 1) {
      found = true;
      break;
    }
  }
  std::fclose(status);
  // Without /proc or a CapEff line the capability counts as absent, and callers go by the resource
  // limits.
  return found && ((effective >> kCapSysNice) & 1u) != 0;
}

std::vector<pid_t> Process_Threads() {
  std::vector<pid_t> tids;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      const int tid = std::atoi(entry->d_name);
      // atoi gives 0 for "." and "..", which drops them from the list.
      if (tid > 0) tids.push_back(static_cast<pid_t>(tid));
    }
    ::closedir(tasks);
  }
  if (tids.empty()) tids.push_back(0);  // no /proc: the calling thread at least
  return tids;
}

// Linux keeps the policy and the nice value per thread: every thread that
// exists now gets them, and threads started later inherit them from the
// main thread. Returns the first errno, 0 when all went through.
int Set_AllThreads(int policy, int rtPriority, int nice) {
  int failure = 0;
  for (pid_t tid : Process_Threads()) {
    sched_param param{};
    // Linux accepts only priority 0 for SCHED_OTHER.
    param.sched_priority = policy == SCHED_RR ? rtPriority : 0;
    // One refused thread does not end the loop; the remaining threads are still changed and the
    // first errno is kept.
    if (::sched_setscheduler(tid, policy, &param) != 0) {
      if (failure == 0) failure = errno;
      continue;
    }
    if (policy != SCHED_RR && ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && failure == 0)
      failure = errno;
  }
  return failure;
}

int Current_Nice() {
  // −1 is a valid nice value, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  return errno == 0 ? nice : 0;
}

bool RealTime_Permitted(int rtPriority) {
  if (Has_CapSysNice()) return true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTPRIO, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(rtPriority) <= limit.rlim_cur;
}

}  // namespace

int Lowest_PermittedNice() {
  if (Has_CapSysNice()) return -20;
  int lowest = Current_Nice();  // lowering the priority is always allowed, keeping it too
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) == 0) {
    // RLIMIT_NICE n allows nice values down to 20 − n.
    const int floor = limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
    // A limit of 30 gives a floor of −10. A limit of 0 gives 20, and the minimum then keeps the
    // current nice value.
    lowest = std::min(lowest, std::max(-20, floor));
  }
  return lowest;
}

std::uint32_t Apply_ProcessPriority(std::uint8_t priorityClass, std::uint8_t priorityDelta) {
  PriorityPlan plan = Plan_Priority(priorityClass, priorityDelta);
  if (!plan.change) return NO_ERROR;
  if (plan.realTime) {
    const int top = sched_get_priority_max(SCHED_RR);
    const int rt = std::clamp(plan.rtPriority, sched_get_priority_min(SCHED_RR), top > 0 ? top : 1);
    if (RealTime_Permitted(rt) && Set_AllThreads(SCHED_RR, rt, 0) == 0) return NO_ERROR;
  }
  // Larger means weaker: asking for −15 when −10 is the lowest permitted gives −10. Classes 1 and
  // 2 skip this, so their refusal reaches the caller.
  if (plan.clampToLimit) plan.nice = std::max(plan.nice, Lowest_PermittedNice());
  const int failure = Set_AllThreads(SCHED_OTHER, 0, plan.nice);
  return failure == 0 ? NO_ERROR : Os2_FromErrno(failure);
}
