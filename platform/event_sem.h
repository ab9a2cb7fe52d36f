// Event semaphores with the old Control Program's semantics: a posted
// semaphore stays posted until it is reset, so several posts between two
// waits count as one; a post wakes every waiter.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mutex.h"

struct EventSem {
  Mutex lock;
  CondVar posted;
  bool isPosted GUARDED_BY(lock) = false;
  std::uint64_t postCount GUARDED_BY(lock) = 0;   // posts since the last reset
  std::uint64_t generation GUARDED_BY(lock) = 0;  // bumped by every post; lets waiters see a post that was reset again
};

// Posts the semaphore and wakes all waiters. Any thread, never blocks.
void Sem_Post(EventSem& sem);
// Resets the semaphore; returns the number of posts since the last reset.
// Any thread, never blocks.
std::uint64_t Sem_Reset(EventSem& sem);
// Waits until the semaphore is posted (returns at once if it is). Does not
// reset it. Any thread; blocks without limit.
void Sem_Wait(EventSem& sem);
// As Sem_Wait, at most `timeout`; true when the semaphore was posted.
bool Sem_WaitFor(EventSem& sem, std::chrono::milliseconds timeout);
// Waits for the next post after the call, even if the semaphore is posted
// already (a line-boundary wait). true when a post came within `timeout`.
bool Sem_WaitNextPost(EventSem& sem, std::chrono::milliseconds timeout);
// True while the semaphore is posted. Any thread.
bool Sem_IsPosted(EventSem& sem);

// Process-wide registry of named semaphores ("\SEM32\KIVO_Control" ...).
// Sem_Create makes the name known (initially reset) and fails with
// ERROR_DUPLICATE_NAME (285) when it exists; Sem_Open finds it; Sem_Close
// forgets it (holders keep their reference). Any thread.
std::uint32_t Sem_Create(const std::string& name, std::shared_ptr<EventSem>& out);
std::shared_ptr<EventSem> Sem_Open(const std::string& name);
void Sem_Close(const std::string& name);
