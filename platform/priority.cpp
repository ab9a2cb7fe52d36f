#include "platform/priority.h"

#include <cerrno>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/return_codes.h"

PriorityPlan Plan_Priority(std::uint8_t priorityClass, std::uint8_t priorityDelta) {
  const int delta = std::min<int>(priorityDelta, 31);
  switch (priorityClass) {
    case 1: return {true, false, 19 - delta * 9 / 31};   // idle time: 19 … 10
    case 2: return {true, false, -(delta * 9 / 31)};     // regular: 0 … −9
    case 3: return {true, false, -10 - delta * 9 / 31};  // fixed high: −10 … −19
    case 4: return {true, true, -20};                    // time critical
    default: return {false, false, 0};
  }
}

namespace {

// Linux keeps the nice value per thread: every thread that exists now gets
// it, and threads started later inherit it from the main thread.
int Set_NiceAllThreads(int nice) {
  int failure = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      const int tid = std::atoi(entry->d_name);
      if (tid <= 0) continue;
      if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && failure == 0) failure = errno;
    }
    ::closedir(tasks);
  } else if (::setpriority(PRIO_PROCESS, 0, nice) != 0) {
    failure = errno;
  }
  return failure;
}

}  // namespace

std::uint32_t Apply_ProcessPriority(std::uint8_t priorityClass, std::uint8_t priorityDelta) {
  const PriorityPlan plan = Plan_Priority(priorityClass, priorityDelta);
  if (!plan.change) return NO_ERROR;
  if (plan.realTime) {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (::sched_setscheduler(0, SCHED_RR, &param) == 0) return NO_ERROR;
  }
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && current == plan.nice) return NO_ERROR;
  const int failure = Set_NiceAllThreads(plan.nice);
  return failure == 0 ? NO_ERROR : Os2_FromErrno(failure);
}
