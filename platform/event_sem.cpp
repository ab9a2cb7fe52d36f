/*
 * Builds event semaphores from a mutex and a condition variable, and keeps a table of them by
 * name. A post sets the flag and raises both counters under the semaphore's lock, then wakes the
 * waiters, which check the flag or the generation again after each wake-up. The table has a lock
 * of its own, held only while a name is looked up, added or erased.
 */
#include "platform/event_sem.h"

#include <map>

void Sem_Post(EventSem& sem) {
  {
    LockGuard guard(sem.lock);
    sem.isPosted = true;
    ++sem.postCount;
    ++sem.generation;
  }
  sem.posted.NotifyAll();
}

std::uint64_t Sem_Reset(EventSem& sem) {
  LockGuard guard(sem.lock);
  std::uint64_t count = sem.postCount;
  sem.isPosted = false;
  sem.postCount = 0;
  return count;
}

void Sem_Wait(EventSem& sem) {
  LockGuard guard(sem.lock);
  while (!sem.isPosted) sem.posted.Wait(sem.lock);
}

bool Sem_WaitFor(EventSem& sem, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  LockGuard guard(sem.lock);
  // When the time runs out the flag decides, so a post that lands right at the deadline still
  // counts.
  while (!sem.isPosted)
    if (!sem.posted.WaitUntil(sem.lock, deadline)) return sem.isPosted;
  return true;
}

bool Sem_WaitNextPost(EventSem& sem, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  LockGuard guard(sem.lock);
  // Sem_Reset leaves this counter alone: if it was 7, a post makes it 8 and ends the wait even
  // when the flag is cleared before this thread runs.
  const std::uint64_t seen = sem.generation;
  while (sem.generation == seen)
    if (!sem.posted.WaitUntil(sem.lock, deadline)) return sem.generation != seen;
  return true;
}

bool Sem_IsPosted(EventSem& sem) {
  LockGuard guard(sem.lock);
  return sem.isPosted;
}

namespace {
struct SemRegistry {
  Mutex lock;
  std::map<std::string, std::shared_ptr<EventSem>> byName GUARDED_BY(lock);
};
SemRegistry& Registry() {
  static SemRegistry registry;
  return registry;
}
}  // namespace

std::uint32_t Sem_Create(const std::string& name, std::shared_ptr<EventSem>& out) {
  SemRegistry& reg = Registry();
  LockGuard guard(reg.lock);
  if (reg.byName.count(name) != 0) return 285;  // ERROR_DUPLICATE_NAME
  out = std::make_shared<EventSem>();
  reg.byName[name] = out;
  return 0;
}

std::shared_ptr<EventSem> Sem_Open(const std::string& name) {
  SemRegistry& reg = Registry();
  LockGuard guard(reg.lock);
  auto it = reg.byName.find(name);
  return it == reg.byName.end() ? nullptr : it->second;
}

void Sem_Close(const std::string& name) {
  SemRegistry& reg = Registry();
  LockGuard guard(reg.lock);
  reg.byName.erase(name);
}
