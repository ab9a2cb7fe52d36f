// The rig worker: the one thread that calls the receiver driver, so that
// the window never waits for a rig (a silent network peer, a rig switched
// off, the pauses after a mode change). The receiver dialog hands it the
// bound driver with an opening, queues sends and queries, and takes the
// reports back on its own timer; the jobs run one after the other in the
// order they came, so the driver is called from one thread at a time, also
// when a closing dialog's last jobs still run while a new one opens.
//
// Every job carries the ticket of the dialog's opening that queued it; a
// report of an older opening is of no interest to a newer one.
//
// Threads: the functions below may be called from any thread (in practice
// the main thread); none blocks except RigWorker_Drain, for at most its
// bound.
#pragma once

#include <cstdint>
#include <vector>

#include "config/records.h"
#include "receiver/receiver_control.h"
#include "receiver/rig_binding.h"

enum RigJobKind : int {
  RIG_JOB_OPEN = 0,  // take the binding over and call RigOpen
  RIG_JOB_SEND,      // Send_Setting with the job's setting and selector
  RIG_JOB_QUERY,     // Query_Tuning
  RIG_JOB_CLOSE,     // RigClose and free the library
};

struct RigJob {
  int kind = RIG_JOB_QUERY;
  std::uint64_t ticket = 0;
  RigBinding binding;            // RIG_JOB_OPEN: the driver, bound on the main thread
  std::uint8_t portNumber = 0;   // RIG_JOB_OPEN: COM<portNumber>
  ReceiverSetting setting{};     // RIG_JOB_SEND
  int selector = SEND_NOTHING;   // RIG_JOB_SEND
};

struct RigReport {
  int kind = RIG_JOB_QUERY;
  std::uint64_t ticket = 0;
  RigOutcome outcome;
  RigRecord record{};            // RIG_JOB_OPEN: RigOpen's; RIG_JOB_QUERY: RigQueryStatus's
};

// Queues `job` (starting the thread the first time). A job for a driver
// that is not open (after a failed RigOpen) still goes to the driver, which
// refuses it through its results.
void RigWorker_Submit(RigJob job);

// The reports that came in since the last call, oldest first.
std::vector<RigReport> RigWorker_Take();

// Waits until every queued job has run, at most `milliseconds`; true when
// the worker is idle. For the end of the program, so that the receiver is
// closed before the process goes; a driver that hangs is left to itself.
bool RigWorker_Drain(unsigned milliseconds);
