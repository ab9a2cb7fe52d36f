/*
 * Runs one worker thread that sleeps until the next absolute deadline, counts a tick and posts the
 * target semaphore. The control functions change the shared state under the timer's lock, then
 * notify the worker so that it reads that state again. Stopping leaves the thread parked for a
 * later start; only destroying ends it.
 */
#include "platform/line_timer.h"

namespace {
void Serve(LineTimer* timer) {
  LockGuard guard(timer->lock);
  while (!timer->quit) {
    if (!timer->running) {
      timer->changed.Wait(timer->lock);
      continue;
    }
    // Worked out anew on each pass: with a 10 ms period and 3 ticks served, the next deadline is
    // origin + 40 ms. Overdue ticks are therefore served one after another without waiting, not
    // dropped.
    const auto deadline = timer->origin + timer->period * (timer->ticks + 1);
    if (!timer->changed.WaitUntil(timer->lock, deadline) &&
        timer->running && !timer->quit &&
        std::chrono::steady_clock::now() >= deadline) {
      ++timer->ticks;
      // Posting under the timer's lock keeps Timer_Stop's promise: once it
      // holds the lock, no post of an old tick can follow.
      Sem_Post(*timer->target);
    }
  }
}
}  // namespace

void Timer_Start(LineTimer& timer, std::shared_ptr<EventSem> target,
                 std::chrono::milliseconds period) {
  {
    LockGuard guard(timer.lock);
    timer.target = std::move(target);
    timer.period = period.count() > 0 ? period : std::chrono::milliseconds(1);
    timer.origin = std::chrono::steady_clock::now();
    timer.ticks = 0;
    timer.running = true;
    timer.quit = false;
  }
  // A stopped timer still has its worker, so a restart reuses it, and the notification below gets
  // it off its old wait.
  if (!timer.worker.joinable()) timer.worker = std::thread(Serve, &timer);
  timer.changed.NotifyAll();
}

void Timer_Stop(LineTimer& timer) {
  {
    LockGuard guard(timer.lock);
    timer.running = false;
  }
  timer.changed.NotifyAll();
}

void Timer_Destroy(LineTimer& timer) {
  {
    LockGuard guard(timer.lock);
    timer.running = false;
    timer.quit = true;
  }
  timer.changed.NotifyAll();
  // Join only after the lock is released: the worker must take it again to see quit and leave its
  // loop.
  if (timer.worker.joinable()) timer.worker.join();
}

std::uint64_t Timer_Ticks(LineTimer& timer) {
  LockGuard guard(timer.lock);
  return timer.ticks;
}

LineTimer::~LineTimer() { Timer_Destroy(*this); }
