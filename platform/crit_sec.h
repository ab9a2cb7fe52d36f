// The process-wide critical section. On the old system it stopped every
// other thread of the process; here it is one mutex that the threads which
// must not run meanwhile take as well (acquisition threads while they
// sample, the writer, the detectors, the phasing thread and the display
// feed while they read the line buffer, and the error reports).
#pragma once

#include <mutex>

// The one mutex. Recursive, so that an error report raised while the main
// thread already holds the section cannot deadlock it.
std::recursive_mutex& Crit_Sec();

// Scoped entry: DosEnterCritSec on construction, DosExitCritSec on exit.
struct CritSecGuard {
  CritSecGuard() { Crit_Sec().lock(); }
  ~CritSecGuard() { Crit_Sec().unlock(); }
  CritSecGuard(const CritSecGuard&) = delete;
  CritSecGuard& operator=(const CritSecGuard&) = delete;
};
