// The process-wide critical section. On the old system it stopped every
// other thread of the process; here it is one mutex that the threads which
// must not run meanwhile take as well (acquisition threads while they
// write the line buffer, the writer, the detectors, the phasing thread and
// the display feed while they read it, and the error reports).
#pragma once

#include "platform/mutex.h"

// The one section. Recursive, so that an error report raised while the main
// thread already holds the section cannot deadlock it. What it guards is
// marked GUARDED_BY(critSection) and checked by the clang build.
extern RecursiveMutex critSection;
inline RecursiveMutex& Crit_Sec() RETURN_CAPABILITY(critSection) { return critSection; }

// Scoped entry: DosEnterCritSec on construction, DosExitCritSec on exit.
class SCOPED_CAPABILITY CritSecGuard {
 public:
  CritSecGuard() ACQUIRE(critSection) { critSection.lock(); }
  ~CritSecGuard() RELEASE() { critSection.unlock(); }
  CritSecGuard(const CritSecGuard&) = delete;
  CritSecGuard& operator=(const CritSecGuard&) = delete;
};
