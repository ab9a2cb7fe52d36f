#include "platform/event_sem.h"

#include <map>

void Sem_Post(EventSem& sem) {
  {
    std::lock_guard<std::mutex> guard(sem.lock);
    sem.isPosted = true;
    ++sem.postCount;
    ++sem.generation;
  }
  sem.posted.notify_all();
}

std::uint64_t Sem_Reset(EventSem& sem) {
  std::lock_guard<std::mutex> guard(sem.lock);
  std::uint64_t count = sem.postCount;
  sem.isPosted = false;
  sem.postCount = 0;
  return count;
}

void Sem_Wait(EventSem& sem) {
  std::unique_lock<std::mutex> guard(sem.lock);
  sem.posted.wait(guard, [&] { return sem.isPosted; });
}

bool Sem_WaitFor(EventSem& sem, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(sem.lock);
  return sem.posted.wait_for(guard, timeout, [&] { return sem.isPosted; });
}

bool Sem_WaitNextPost(EventSem& sem, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(sem.lock);
  const std::uint64_t seen = sem.generation;
  return sem.posted.wait_for(guard, timeout, [&] { return sem.generation != seen; });
}

bool Sem_IsPosted(EventSem& sem) {
  std::lock_guard<std::mutex> guard(sem.lock);
  return sem.isPosted;
}

namespace {
struct SemRegistry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<EventSem>> byName;
};
SemRegistry& Registry() {
  static SemRegistry registry;
  return registry;
}
}  // namespace

std::uint32_t Sem_Create(const std::string& name, std::shared_ptr<EventSem>& out) {
  SemRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  if (reg.byName.count(name) != 0) return 285;  // ERROR_DUPLICATE_NAME
  out = std::make_shared<EventSem>();
  reg.byName[name] = out;
  return 0;
}

std::shared_ptr<EventSem> Sem_Open(const std::string& name) {
  SemRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  auto it = reg.byName.find(name);
  return it == reg.byName.end() ? nullptr : it->second;
}

void Sem_Close(const std::string& name) {
  SemRegistry& reg = Registry();
  std::lock_guard<std::mutex> guard(reg.lock);
  reg.byName.erase(name);
}
