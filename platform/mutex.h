// The program's locks: std::mutex and std::recursive_mutex with the
// thread-safety attributes the standard library's own types lack, and a
// scoped guard for them. lock()/unlock() keep the standard names so that
// std::unique_lock and condition variables work with them too (those uses
// are not checked by the compiler).
//
// Threads: any thread, as the standard types.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex m_;
};

class CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// Holds `m` from construction to the end of the scope. Unlock/Relock let
// a thread give the lock up around slow work (a device read, a sleep)
// while the compiler still follows which state it may touch.
template <typename M>
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~LockGuard() RELEASE() {
    if (held_) m_.unlock();
  }
  void Unlock() RELEASE() {
    m_.unlock();
    held_ = false;
  }
  void Relock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& m_;
  bool held_ = true;
};

// A condition variable for Mutex. Waits take the mutex the caller holds and
// have no predicate: the caller loops (`while (!ready) cv.Wait(m);`), so the
// guarded state is read where the compiler can see the lock is held.
class CondVar {
 public:
  void Wait(Mutex& m) REQUIRES(m) {
    std::unique_lock<std::mutex> held(m.m_, std::adopt_lock);
    cv_.wait(held);
    held.release();
  }
  // false when the deadline passed without a notification.
  template <typename Clock, typename Duration>
  bool WaitUntil(Mutex& m, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(m) {
    std::unique_lock<std::mutex> held(m.m_, std::adopt_lock);
    const bool notified = cv_.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return notified;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};
