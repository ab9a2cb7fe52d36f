// Clang's thread-safety attributes, so that the compiler checks which lock
// guards what (-Wthread-safety; the clang build of the core turns its
// findings into errors). Other compilers see nothing.
//
//   CAPABILITY(name)     a lock type
//   SCOPED_CAPABILITY    a guard that holds a lock for its scope
//   GUARDED_BY(lock)     a field or variable read and written only under lock
//   PT_GUARDED_BY(lock)  what a pointer points to, only under lock
//   REQUIRES(lock)       the caller holds lock
//   EXCLUDES(lock)       the caller must not hold lock (the function takes it)
//   ACQUIRE / RELEASE    a function that takes / gives back a lock
//   RETURN_CAPABILITY    a function that returns the lock named
#pragma once

#if defined(__clang__)
#define KIVO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KIVO_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KIVO_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KIVO_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KIVO_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KIVO_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) KIVO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KIVO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KIVO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KIVO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KIVO_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KIVO_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KIVO_THREAD_ATTRIBUTE(no_thread_safety_analysis)
