// The line-step driver: a reception run without threads, one line at a
// time on the calling thread, through the very per-line functions the live
// run's workers call. Each line runs the workers in a fixed order —
// acquisition, detector, phasing, writer, display feed — so a run is
// deterministic and as fast as the CPU allows; the virtual line clock is
// simply the next call of Step_Line. Tests and kivo-decode drive runs this
// way.
//
// Each stage follows its worker's loop: the acquisition runs while
// runActive is 1; the detector and the phasing step run only when the line
// clock would have woken them (start mode 2 or more); the detector leaves
// for good on EndRun (posting command 402) or Quit, the phasing once the
// start mode is 2 or less (clearing phasingActive); the writer ends when
// the picture is full or its keep-running flag is cleared (Writer_End); the
// display feed runs after each line the writer wrote.
//
// Threads: one thread drives a stepped run from Prepare to Finish, and it is
// the main thread of the run in the sense of reception_run.h (it calls the
// stop sequence). No live run may be active at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "config/records.h"
#include "engine/converters.h"
#include "engine/detectors.h"
#include "engine/reception_state.h"
#include "engine/writers.h"

// The per-line functions of a stepped run. An empty slot skips its stage.
struct LineStages {
  // The converter whose acquisition fills the line buffer, with the state
  // it keeps between lines (kivo-decode points the sound card's source at
  // a recording there).
  const ConverterDescriptor* converter = nullptr;
  std::shared_ptr<AcquisitionState> acquisition;
  // Instead of a converter: lines put straight into the line buffer, for
  // tests of the readers on synthetic lines.
  std::function<void(RunContext& run)> feed;
  DetectorLineFn detect = nullptr;
  void (*phase)(const RunContext& run) = nullptr;
  WriterLineFn write = nullptr;
  int (*display)(std::int32_t height) = nullptr;
};

// A stepped run: the context its workers share, its stages and what each
// worker keeps between lines.
struct SteppedRun {
  std::shared_ptr<RunContext> run;  // buffers, private semaphores, port record
  LineStages stages;
  WriterState writer;
  std::int32_t displayHeight = 0;   // H as the display feed took it
  bool acquisitionEnded = false;    // the converter's acquisition gave up (a failed read)
  bool detectorEnded = false;
  bool phasingEnded = false;
  bool endRequested = false;        // a worker posted 402 (the run should end)
  std::uint64_t lines = 0;          // line periods run so far
};

// What one line period did.
struct LineStepResult {
  bool ran = false;               // false once the run is gone (startMode 0)
  bool written = false;           // the writer wrote a line
  std::uint32_t line = 0;         // its number (the rowCounter it was written at)
  int rowsShown = 0;              // row copies the display feed made
  DetectorStep detector = DetectorStep::GoOn;  // the detector's answer (GoOn when it did not run)
  bool endRequested = false;      // a worker posted 402 during this line
};

// A fresh set of the run's semaphores and start gate that no live run
// uses: a stepped run (or a test) posts them without touching the named
// set. Any thread.
RunSemaphores Private_RunSemaphores();

// The stages the live run would start for the current settings: the
// converter of converterType (Converter_For, all four types; the sound card
// takes its passes from the live device until the caller points
// acquisition->sound.source elsewhere) with a fresh state, the detector
// chosen by startStopSettings in modes 2 to 4, the phasing step in modes 2
// to 4, the writer of imageStore.colourCount and the display feed. Any
// thread; reads the settings.
LineStages Default_LineStages(std::uint8_t startMode);

// Starts a stepped run in start mode `mode` (1 … 4) as the start command
// and Start_Run would, without threads and without the line timer: marks
// the picture unsaved; sets the start mode, pictureActive (1 for modes 1
// and 2), stopSeen 0; erases the picture; allocates the buffers from
// imageStore.width; for converter types 1 to 3 opens portRecord.portName,
// sends the modulation command byte when the interface takes commands and
// sets bit rate, line control and device control block (failures are
// reported as Start_Run reports them); pixels per line from the current
// drum speed, activeCorrection, runActive 1, the keep-running flags,
// rasterOp kRopCopy, the start time and the display origin. Then the
// workers' own starts: the converter's port set-up, Writer_Begin (rowCounter
// 0) and H for the display feed. `stages` are the per-line functions to run
// (Default_LineStages(mode) for the real ones). Returns 1, or 0 when the run
// could not start (the stop sequence has run then). Blocks for the port
// set-up (milliseconds).
int Prepare_SteppedRun(SteppedRun& stepped, std::uint8_t mode, const SerialPortSettings& portRecord,
                       LineStages stages);

// Runs one line period: acquisition, detector, phasing, writer, display
// feed, as described above. Posted commands go to Post_Command as in the
// live run. Returns what happened; ran is false (and nothing runs) once
// startMode is 0. Blocks only as long as the stages do (a real port's
// polling).
LineStepResult Step_Line(SteppedRun& stepped);

// Ends a stepped run with the stop sequence (Stop_Run: flags cleared, port
// closed, lineCount corrected, idle menus) and frees its buffers. Safe to
// call twice. Blocks for the stop sequence (milliseconds).
void Finish_SteppedRun(SteppedRun& stepped);
