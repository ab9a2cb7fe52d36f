#include "platform/crit_sec.h"

// Constant-initialised, so it is usable from any other static initialiser.
constinit RecursiveMutex critSection;
