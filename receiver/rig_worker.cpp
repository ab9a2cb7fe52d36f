#include "receiver/rig_worker.h"

#include <chrono>
#include <deque>
#include <thread>

#include "platform/mutex.h"
#include "platform/return_codes.h"

namespace {

struct RigWorkerState {
  Mutex lock;
  CondVar changed;  // a job queued, a job done
  std::deque<RigJob> jobs GUARDED_BY(lock);
  std::vector<RigReport> reports GUARDED_BY(lock);
  bool started GUARDED_BY(lock) = false;
  bool working GUARDED_BY(lock) = false;  // a job taken from the queue is running
  // The worker thread's own:
  RigBinding bound;  // the driver from an opening to its close
};

// Never destroyed: a worker stuck in a driver call at the end of the
// program must not find its state gone, and a thread left running has no
// destructor to terminate the process.
RigWorkerState& Worker() {
  static auto* state = new RigWorkerState;
  return *state;
}

RigReport Run_Job(RigWorkerState& w, RigJob& job) {
  RigReport report;
  report.kind = job.kind;
  report.ticket = job.ticket;
  switch (job.kind) {
    case RIG_JOB_OPEN:
      if (w.bound.module != nullptr) {  // an opening that never saw its close
        Close_Receiver(w.bound);
        Free_Driver(w.bound);
      }
      w.bound = job.binding;
      if (!Open_Receiver(w.bound, job.portNumber)) report.outcome = {false, RIG_STEP_OPEN, Driver_LastError(w.bound)};
      report.record = w.bound.record;
      break;
    case RIG_JOB_SEND: report.outcome = Send_Setting(w.bound, job.setting, job.selector); break;
    case RIG_JOB_QUERY: report.outcome = Query_Tuning(w.bound, report.record); break;
    case RIG_JOB_CLOSE:
      Close_Receiver(w.bound);
      Free_Driver(w.bound);
      break;
    default: report.outcome = {false, RIG_STEP_QUERY, ERROR_INVALID_PARAMETER}; break;
  }
  return report;
}

void Work(RigWorkerState& w) {
  LockGuard<Mutex> hold(w.lock);
  for (;;) {
    while (w.jobs.empty()) w.changed.Wait(w.lock);
    RigJob job = std::move(w.jobs.front());
    w.jobs.pop_front();
    w.working = true;
    hold.Unlock();
    RigReport report = Run_Job(w, job);
    hold.Relock();
    w.working = false;
    w.reports.push_back(report);
    w.changed.NotifyAll();
  }
}

}  // namespace

void RigWorker_Submit(RigJob job) {
  RigWorkerState& w = Worker();
  LockGuard<Mutex> guard(w.lock);
  if (!w.started) {
    // It lives as long as the process and waits on its queue when idle.
    std::thread(Work, std::ref(w)).detach();
    w.started = true;
  }
  w.jobs.push_back(std::move(job));
  w.changed.NotifyAll();
}

std::vector<RigReport> RigWorker_Take() {
  RigWorkerState& w = Worker();
  LockGuard<Mutex> guard(w.lock);
  std::vector<RigReport> taken;
  taken.swap(w.reports);
  return taken;
}

bool RigWorker_Drain(unsigned milliseconds) {
  RigWorkerState& w = Worker();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  LockGuard<Mutex> guard(w.lock);
  while (!w.jobs.empty() || w.working) {
    if (!w.changed.WaitUntil(w.lock, deadline) && std::chrono::steady_clock::now() >= deadline)
      return w.jobs.empty() && !w.working;
  }
  return true;
}
