// The start/stop detectors: in the start modes "ma", "h" and "v" one of
// them watches every line period for the start signal (which begins a
// picture) and the stop signal (which ends it, saves it when autoSave is on
// and ends the run or waits for the next picture):
//   - the tone detector counts the black/white alternation of the received
//     line: 270 … 330 Hz starts with IOC 576, 620 … 680 Hz with IOC 288,
//     420 … 480 Hz stops; the start needs 7 counted lines, the stop 6;
//   - the control-line detector reads which modem-status line the converter
//     raises (StartStopSettings.startSignal / stopSignal hold the mask);
//   - the data-stream detector looks for a flag bit in the characters of a
//     serial data converter (startSignal / stopSignal hold a bit index).
// The choice follows StartStopSettings: decoder 1 with hardwareMode 1 the
// data-stream detector, decoder 1 with hardwareMode 0 the control-line
// detector, any other decoder the tone detector.
//
// Each detector is one per-line function plus a thread procedure around it.
// The live run calls the per-line function from the detector thread after
// every "\SEM32\KIVO_StartStop"; the line-step driver calls it on its own
// thread. Decisions travel through the flags of receptionState.
//
// Locking: the per-line functions read the line buffer only inside the
// process-wide critical section.
#pragma once

#include <cstdint>
#include <memory>

#include "config/records.h"
#include "engine/reception_state.h"
#include "stations/station_entry.h"

// What the detector loop does after a line.
enum class DetectorStep : std::uint8_t {
  GoOn,    // wait for the next line
  EndRun,  // leave the loop and post WM_COMMAND 402 (stop signal in modes 2
           // and 3, a failed modem-input read)
  Quit,    // the run has gone (startMode 0): leave without posting anything
};

// The start signal, common to the three detectors, with `ioc` 576 or 288:
// phaseOffset 0, polarityDecided 0, toneCount 0, rasterOp kRopCopy, no
// slantCorrection (the last picture's measured drift); the IOC
// (doubleRows 1 for 288, else 0); the run's start time = Clock_Now(); then
// pictureActive 1, phasingActive 1, stopSeen 0. Detector thread or
// line-step driver; never blocks beyond short locks.
void Recognise_StartSignal(std::int16_t ioc);

// The stop signal, common to the three detectors: pictureActive 0,
// stopSeen 1, phasingActive 0 (with `beep` a 500 Hz, 100 ms beep: the tone
// detector's); polarity, phaseOffset, doubleRows, toneCount and
// slantCorrection back to their run-start values; imageStore.lineCount = L = rowCounter,
// rowCounter 1, IOC 576. In modes 3 and 4 with autoSave on it posts
// WM_COMMAND 201 with L. Mode 4 then sets rowCounter 0 (the next picture is
// written from the top) and returns GoOn; modes 2 and 3 return EndRun.
// Detector thread or line-step driver; never blocks.
DetectorStep Recognise_StopSignal(bool beep);

// The end of a recording played as the sound card (the end of the
// transmission): a picture being written ends as at the stop signal
// (Recognise_StopSignal without the beep), and with autoSave on it is
// saved in every start mode, not only in modes 3 and 4 (WM_COMMAND 201
// with its line count); then the run ends (WM_COMMAND 402, unless Stop_Run
// has ended it meanwhile). Acquisition thread; never blocks beyond short
// locks.
void Recognise_RecordingEnd();

// The tone detector's look at one line: the rising edges of bit 0 in
// line[0 … n − 2) (n = imageStore.displayWidth, regardless of phaseOffset)
// times lines per second (imageStore.width ÷ n) give the alternation in Hz;
// a line inside a window whose condition holds counts in toneCount, which
// only a start or stop signal resets. On the sound card's grey lines
// (RunBuffers::greyLine) the line's own correlation half a period of each
// signal's tone later speaks too: for the stop signal when noise has put
// the edges outside its window; and on an FM demodulator's lines
// (greyFm) it must confirm the edges of any window, and alone counts a
// line about half black as IOC 288's start signal. Quit when startMode is
// 0. Never blocks beyond the critical section.
DetectorStep Detect_Tone_Line(const RunContext& run);

// The control-line detector's look: reads the modem input byte; exactly the
// startSignal line on (and the picture inactive) is the start signal (IOC
// 288). When start and stop use the same line it then polls, once a
// millisecond, until that line drops, so that one signal is not taken for both. A fresh
// read of exactly the stopSignal line (picture active, no stop seen yet) is
// the stop signal. A mask of 0 ("none") is never recognised. EndRun when a
// read fails; Quit when startMode is 0 (also while polling). Blocks while
// the interface holds a shared start/stop line.
DetectorStep Detect_ControlLine_Line(const RunContext& run);

// The flag bit of a data-stream signal: "Bit k" of the settings page is
// index k − 1 and stands for bit k − 1 of the received character, so the
// mask is 1 << index (index 0 … 7; any other index gives 0, which never
// matches). With 8 data bits the page proposes index 6 (0x40) for the start
// and 7 (0x80) for the stop. Any thread; pure.
std::uint8_t DataStream_Mask(std::uint16_t bitIndex);

// The data-stream detector's look: scans line[0 … n − 1]; a character with
// the start bit while the picture is inactive is the start signal (IOC
// 288), a character with the stop bit while it is active and no stop was
// seen is the stop signal; in mode 4 the scan goes on after a stop, in
// modes 2 and 3 it ends with EndRun. Quit when startMode is 0. Never blocks
// beyond the critical section.
DetectorStep Detect_DataStream_Line(const RunContext& run);

// A detector's per-line function, as the line-step driver holds it, and the
// one the settings choose (the same choice the run makes for its thread).
using DetectorLineFn = DetectorStep (*)(const RunContext& run);
DetectorLineFn Detector_LineFor(const StartStopSettings& settings);

// The three detector threads (WorkerProc): the start gate, then while the
// detector keep-running flag is set one line per "\SEM32\KIVO_StartStop".
// A Quit ends the thread silently; any other end of the loop posts
// WM_COMMAND 402 — unless Stop_Run has ended the run meanwhile (see
// Post_RunEnd), so a late 402 cannot end the next run.
void ToneDetector_Thread(const std::shared_ptr<RunContext>& run);
void LineDetector_Thread(const std::shared_ptr<RunContext>& run);
void StreamDetector_Thread(const std::shared_ptr<RunContext>& run);
// The loop of those threads around any per-line function. Detector thread.
void Detector_Loop(const std::shared_ptr<RunContext>& run, DetectorLineFn examine);
// The IOC that the start and stop signals put in force. The current station
// belongs to the main thread, so the detectors do not write it; they leave
// the IOC here and the main thread takes it over (the status refresh, which
// shows the IOC index on the control bar, and the end of a run). Returns
// true and sets station.ioc and station.iocIndex when a signal has set an
// IOC since the last call. Main thread; never blocks.
bool Take_SignalIoc(StationEntry& station);
