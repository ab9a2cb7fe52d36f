// A reception run: one start-to-stop reception with its worker threads.
//
// Threads: everything here is for the main thread. Workers end a run only
// by posting command 402 (shell/ui.h); they never call Stop_Run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/records.h"
#include "engine/reception_state.h"

// A worker's thread procedure. It runs until its keep-running flag (or
// runActive) is cleared and its semaphore posted; it must not return before
// it has waited on the start gate once.
using WorkerProc = void (*)(const std::shared_ptr<RunContext>& run);

// Which thread procedure serves which role. Filled with the real workers;
// an entry that is null means no such worker exists, and a run that needs
// it fails to start (beep, idle again). Tests may swap entries.
struct WorkerTable {
  WorkerProc lineClock;
  WorkerProc acquisition[6];   // by converter type 1 … 5 (index 0 unused)
  WorkerProc display;
  WorkerProc writer2;          // two-level writer
  WorkerProc writer16;         // 4 × 4 dither writer
  WorkerProc writer64;         // 8 × 8 dither writer
  WorkerProc writer256;        // 16 × 16 dither writer
  WorkerProc writerGrey;       // grey writer (the eight-bit grey depth)
  WorkerProc toneDetector;     // the program decodes start and stop
  WorkerProc lineDetector;     // the interface signals on modem-status lines
  WorkerProc streamDetector;   // the interface signals in the data stream
  WorkerProc phasing;
};
extern WorkerTable workerTable;
// The table as the program fills it (for tests that swapped entries).
WorkerTable Default_WorkerTable();

// The per-line order is a chain: the line-clock thread passes every tick of
// "\SEM32\KIVO_Control" to the acquisition thread ("\SEM32\KIVO_Input"),
// and the acquisition, once the tick's line is in the line buffer, wakes the
// readers with Post_LineReaders. A reader therefore always sees this tick's
// line, live exactly as in a stepped run, whatever the converter.
void LineClock_Thread(const std::shared_ptr<RunContext>& run);
// Wakes the readers of a line: the writer, in modes 2 to 4 also the
// detector and the phasing thread, and the spectrum while it is open.
// Acquisition thread; never blocks.
void Post_LineReaders(const RunContext& run);

// Creates the seven named semaphores and the start gate (at main window
// creation); Close_RunSemaphores forgets them (at its close). Returns 0 or
// the code of the failed creation.
std::uint32_t Create_RunSemaphores();
void Close_RunSemaphores();
// The semaphores of the process (empty pointers before creation).
const RunSemaphores& Run_Semaphores();

// The context (buffers, semaphores) of the run in progress, or null when no
// run exists. A holder keeps the buffers alive after the run ends. Main
// thread.
std::shared_ptr<RunContext> Current_Run();

// Pixels per line for a sample rate and drum speed: rate × 60 ÷ lpm.
inline std::uint32_t Pixels_PerLine(std::uint32_t sampleRate, std::int32_t drumSpeed) {
  return drumSpeed > 0 ? sampleRate * 60u / static_cast<std::uint32_t>(drumSpeed) : 0u;
}
// Line period in milliseconds: 60000 ÷ lpm (integer division).
inline std::uint32_t Line_PeriodMs(std::int32_t drumSpeed) {
  return drumSpeed > 0 ? 60000u / static_cast<std::uint32_t>(drumSpeed) : 0u;
}

// The pieces of a run's start that Start_Run, the line-step driver and the
// tests' fixtures share, so that a run begins the same way however it is
// driven. Main thread (or the thread driving a stepped run).

// Whether a run exists: from Begin_Run until Stop_Run has ended it, also
// after an acquisition thread that lost its port has cleared runActive (its
// workers still run, and a second start would overwrite them).
bool Run_Exists();

// The reception state a run in start mode `mode` (1 … 4) begins with, as
// the start command sets it: a new, unsaved picture; startMode; pictureActive
// 1 in modes 1 and 2; stopSeen, phasingActive, polarityDecided, toneCount
// and rowCounter 0; rasterOp kRopCopy; runActive and every keep-running
// flag 0 (each is set as its part starts). Mode 0 gives the idle state
// without touching the picture. phaseOffset and doubleRows are left alone:
// the control bar sets them and they carry over from run to run. No worker
// may run.
void Reset_RunState(std::uint8_t mode);

// Makes a new context — `portRecord`, `sems`, no buffers yet — the current
// run. From here on a run exists and Stop_Run ends it.
std::shared_ptr<RunContext> Begin_Run(const SerialPortSettings& portRecord, const RunSemaphores& sems);

// Erases the picture (lineCount 0), allocates the current run's buffers from
// imageStore.width and, for converter types 1 to 3, opens its port and sends
// the modulation byte. false after a reported failure (the caller runs
// Stop_Run then).
bool Open_Run();

// What every run sets before its first line: zoom 1, the display width
// (pixels per line of the current drum speed), activeCorrection and
// runActive 1.
void Begin_RunLines();

// Takes the run's start time (Clock_Now) and the display origin of the view;
// returns the time for the time pane.
DateTime Stamp_RunStart();

// Allocates the five work buffers from the sample rate into `run`; false
// (reported with the DOS error report) when memory runs out.
bool Allocate_RunBuffers(RunContext& run, std::uint32_t rate);
// Opens the serial converter's port into receptionState.port and, for an
// interface that takes commands, sends the modulation byte; false when the
// open or the write failed (reported; after a failed write the port stays
// in receptionState.port for the stop sequence to close).
bool Open_RunPort(const SerialPortSettings& port);
// Bit rate, line control and device control block of the open port, each
// failure reported with its own text range; false on a failure.
bool Setup_RunPort(const SerialPortSettings& port);
// activeCorrection = the correction row of the current drum speed; a
// picture's measured drift (slantCorrection) is dropped with it.
void Load_ActiveCorrection();

// Starts a run with the start mode and picture flags the start command has
// set. Returns 1 when the run is running (or was running), 0 when it failed
// (the failure was reported and Stop_Run has run). A worker of an earlier
// run that did not end at its stop is waited for up to a second; if it
// still runs, the start is refused with "[294] Thread noch nicht beendet".
// Blocks for the port set-up (milliseconds) and that wait.
int Start_Run(SerialPortSettings portRecord);

// Ends the run: clears the flags, stops the timer, wakes and joins every
// worker (a worker that does not end within a second is reported and left
// alone with its own reference to the buffers; no run starts until it has
// ended), closes the device and puts the menus and control bar back to
// idle. Does nothing while no run exists (Run_Exists), whatever startMode
// says; a stepped run is ended the same way.
// Blocks until the workers have ended (normally a few milliseconds).
void Stop_Run();

// The start commands 401 ("mm"), 414 ("ma"), 412 ("h") and 413 ("v"): do
// nothing while a run is active; otherwise mark the picture unsaved, set the
// start mode and picture flags and call Start_Run with the chosen port.
// Return Start_Run's result (1 also when a run was already active).
int Start_Manual();            // 401
int Start_ManualAutoStop();    // 414
int Start_HalfAutomatic();     // 412
int Start_Automatic();         // 413

// Pause the line clock on a line boundary (waits at most one line period
// for the next tick while a run is active), discarding buffered port input;
// Resume starts it again with the period of the current drum speed.
void Pause_LineClock();
void Resume_LineClock();

// A drum speed read off a picture's phasing lines, while it is in force
// instead of the user's (engine/reception_controls.h switches to it and
// back). Main thread.
struct FoundDrumSpeed {
  int userIndex = -1;  // the user's drum-speed index to go back to; −1 none in force
  int lpm = 0;         // the speed found, lines per minute; 0 none
};
extern FoundDrumSpeed foundDrumSpeed;
// The run has ended: the station's drum speed, the control bar and the
// calibration items back to the user's speed, while the line length stays
// the one the picture in the store was received with. Nothing when no
// found speed is in force. Main thread (Stop_Run).
void End_FoundDrumSpeed();

// "Abgleich ~löschen" stays disabled at the end of a run while the
// correction row of that drum-speed index was cleared since the last
// "~Abgleich" command. Set by those commands; read by the run's end.
extern bool correctionRowCleared[6];
