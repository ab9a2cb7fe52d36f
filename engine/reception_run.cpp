#include "engine/reception_run.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "config/records.h"
#include "engine/converters.h"
#include "engine/detectors.h"
#include "engine/display_feed.h"
#include "engine/phasing.h"
#include "engine/sound_acquisition.h"
#include "engine/writers.h"
#include "output/picture_state.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/return_codes.h"
#include "platform/serial.h"
#include "resources/string_table.h"
#include "resources/ui_ids.h"
#include "shell/error_reports.h"
#include "shell/image_store.h"
#include "shell/view_zoom.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

ReceptionState receptionState;
bool correctionRowCleared[6] = {};

using namespace ui_id;

namespace {

// One worker of the running run, known to the main thread only.
struct WorkerSlot {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;  // set by the thread as its last act
  std::shared_ptr<EventSem> sem;             // what wakes it
  std::int32_t id = -1;                      // −1: no such worker
};

// A worker that did not end when its run was stopped. It still reads the
// process-wide reception state, so no new run may start until it is gone.
// Its thread is joined once it has ended; one still running when the
// program exits is left to the exit.
struct Straggler {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
  Straggler(std::thread t, std::shared_ptr<std::atomic<bool>> e) : thread(std::move(t)), ended(std::move(e)) {}
  Straggler(Straggler&&) = default;
  Straggler& operator=(Straggler&&) = default;
  ~Straggler() {
    if (thread.joinable()) thread.detach();
  }
};

// The main thread's bookkeeping of the current run.
struct RunControl {
  std::shared_ptr<RunContext> run;  // buffers and semaphores of the run
  WorkerSlot lineClock, acquisition, writer, display, detector, phasing;
  std::int32_t nextId = 1;
  std::vector<Straggler> stragglers;  // workers of earlier runs still running
};
RunControl control;

RunSemaphores semaphores;

// Taken by Post_RunEnd around its look at a keep-running flag and its post,
// and by Stop_Run while it clears the flags.
constinit Mutex runEndLock;

constinit Mutex startTimeLock;
DateTime startTime GUARDED_BY(startTimeLock){};

// How long Stop_Run waits for one worker after waking it. Every wait of a
// worker is woken by its semaphore or ends with a port time-out, so a
// worker that is still busy after this is stuck for good.
constexpr auto kWorkerEndWait = std::chrono::milliseconds(1000);

void Worker_Main(WorkerProc proc, std::shared_ptr<RunContext> run,
                 std::shared_ptr<std::atomic<bool>> ended) {
  proc(run);
  ended->store(true);
}

// Starts `proc` in `slot`; false when the thread cannot be created.
bool Start_Worker(WorkerSlot& slot, WorkerProc proc, const std::shared_ptr<EventSem>& sem) {
  if (proc == nullptr) return false;
  slot.ended = std::make_shared<std::atomic<bool>>(false);
  slot.sem = sem;
  try {
    slot.thread = std::thread(Worker_Main, proc, control.run, slot.ended);
  } catch (const std::system_error&) {
    slot.ended.reset();
    return false;
  }
  slot.id = control.nextId++;
  return true;
}

bool Wait_Ended(const WorkerSlot& slot, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!slot.ended->load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Ends one worker: wake it with its semaphore if it is still running, wait a
// bounded time, join. A worker that does not end is reported and kept as a
// straggler; it keeps its own reference to the buffers, so it never writes
// into freed memory, and no run starts before it has ended.
void End_Worker(WorkerSlot& slot) {
  if (!slot.thread.joinable()) return;
  if (!slot.ended->load()) {
    Sem_Post(*slot.sem);
    if (!Wait_Ended(slot, kWorkerEndWait)) {
      control.stragglers.emplace_back(std::move(slot.thread), slot.ended);
      Dos_Error_Report(294);  // "[294] Thread noch nicht beendet"
      return;
    }
  }
  slot.thread.join();
}

// Joins the stragglers that have ended, waiting up to `limit` for the rest.
// true when none is left.
bool Stragglers_Gone(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::erase_if(control.stragglers, [](Straggler& s) {
      if (!s.ended->load()) return false;
      s.thread.join();
      return true;
    });
    if (control.stragglers.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Close_RunPort() {
  const SerialHandle port = receptionState.port.exchange(SERIAL_NO_PORT);
  if (port != SERIAL_NO_PORT) Serial_Close(port);
}

// The acquisition thread may sit in a port read whose time-out the user set
// (up to minutes); closing the port ends that read at once.
void End_AcquisitionWorker() {
  WorkerSlot& slot = control.acquisition;
  if (slot.thread.joinable() && !slot.ended->load()) {
    Sem_Post(*slot.sem);
    if (!Wait_Ended(slot, kWorkerEndWait)) Close_RunPort();
  }
  End_Worker(slot);
}

const char* Mode_Abbreviation(std::uint8_t mode) {
  switch (mode) {
    case kModeManual: return "mm";
    case kModeManualAuto: return "ma";
    case kModeHalfAuto: return "h";
    case kModeAuto: return "v";
    default: return "";
  }
}

WorkerProc Writer_For(std::int32_t colourCount, std::uint32_t bitsPerPixel) {
  if (Is_GreyDepth(colourCount, bitsPerPixel)) return workerTable.writerGrey;
  switch (colourCount) {
    case 2: return workerTable.writer2;
    case 16: return workerTable.writer16;
    case 64: return workerTable.writer64;
    case 256: return workerTable.writer256;
    default: return nullptr;
  }
}

WorkerProc Detector_For(const StartStopSettings& settings) {
  if (settings.decoder != 1) return workerTable.toneDetector;
  return settings.hardwareMode == 1 ? workerTable.streamDetector : workerTable.lineDetector;
}

bool Is_SerialConverter() { return converterType >= 1 && converterType <= 3; }

void Set_RunningControls() {
  for (int id : {kStartManual, kStartHalfAutomatic, kStartAutomatic, kStartManualAutoStop, kShift, kMenuFile,
                 kMenuOptions, kAlignment, kClearAlignment}) {
    Menu_Enable(id, false);
  }
  // The zoom changes nothing of the run, so it stays at hand to see the
  // whole chart come in; the rest of "~Bearbeiten" works on the picture the
  // writer is filling.
  for (int id : {kCopy, kResync, kPagePreview, kInvert, kErase, kResyncLine}) Menu_Enable(id, false);
  Menu_Enable(kMenuEdit, true);
  Menu_Enable(kMenuZoom, true);
  Menu_Enable(kStop, true);
  Menu_Enable(kSpectrum, true);
  for (int id : {kBarSave, kBarPrint, kBarStart, kBarAuto}) Bar_Enable(id, false);
  for (int id : {kBarStop, kBarLeft, kBarRight, kBarPolarity, kBarDrumSpeed, kBarIoc}) Bar_Enable(id, true);
  Bar_Enable(kBarShift, commandSettings.commandsAccepted == 1 && converterType != 4);
  Bar_Enable(kBarSlewRate, false);  // the sound card enables it once recording runs
}

void Set_IdleControls() {
  for (int id : {kStartManual, kStartHalfAutomatic, kStartAutomatic, kStartManualAutoStop, kMenuFile, kMenuEdit,
                 kMenuOptions, kAlignment}) {
    Menu_Enable(id, true);
  }
  Menu_Enable(kStop, false);
  Menu_Enable(kSpectrum, false);
  Menu_Enable(kShift, commandSettings.commandsAccepted == 1);
  const int index = currentStation.drumSpeedIndex;
  Menu_Enable(kClearAlignment, !(index >= 0 && index < 6 && correctionRowCleared[index]));
  for (int id : {kSave, kSaveAs, kCopy, kResync, kMenuZoom, kPagePreview, kInvert, kErase, kResyncLine}) {
    Menu_Enable(id, true);
  }
  Menu_Enable(kPrint, printerConfigured == 1);

  const bool written = imageStore.lineCount.load() > 0;
  Bar_Enable(kBarSave, written);
  Bar_Enable(kBarPrint, written && printerConfigured == 1);
  Bar_Enable(kBarStart, true);
  Bar_Enable(kBarAuto, true);
  for (int id : {kBarStop, kBarLeft, kBarRight, kBarPolarity, kBarDrumSpeed, kBarIoc, kBarShift, kBarSlewRate}) {
    Bar_Enable(id, false);
  }
}

// The worker start of Start_Run; 0 when a worker could not be started.
int Start_Workers() {
  RunContext& run = *control.run;
  const RunSemaphores& sems = run.sems;
  // A previous stop left the gate posted; no worker may pass it before the
  // line timer runs.
  Sem_Reset(*sems.startGate);

  // Without the line clock nothing would ever move: a run that reported
  // itself running and never advanced.
  receptionState.lineClockRunning = 1;
  if (!Start_Worker(control.lineClock, workerTable.lineClock, sems.control)) {
    Dos_Beep(1000, 100);
    return 0;
  }

  Bar_Focus();
  if (converterType == 4) {
    Pane_SetText(kPaneStatus, String_Text(21036));
  } else {
    Pane_SetText(kPaneStatus, String_Format(21009, static_cast<int>(run.portRecord.baudRate),
                                     static_cast<int>(run.portRecord.dataBits)));
  }

  if (Is_SerialConverter() && !Setup_RunPort(run.portRecord)) {
    Stop_Run();
    return 0;
  }

  Begin_RunLines();

  const WorkerProc acquisition =
      converterType < 6 ? workerTable.acquisition[converterType] : nullptr;
  if (!Start_Worker(control.acquisition, acquisition, sems.input)) {
    Dos_Beep(1000, 100);
    return 0;
  }
  receptionState.displayRunning = 1;
  if (!Start_Worker(control.display, workerTable.display, sems.faxOutput)) {
    Dos_Beep(1000, 100);
    Stop_Run();
    return 0;
  }
  receptionState.writerRunning = 1;
  if (!Start_Worker(control.writer, Writer_For(imageStore.colourCount, imageStore.bitsPerPixel), sems.output)) {
    Dos_Beep(1000, 100);
    Stop_Run();
    return 0;
  }
  if (receptionState.startMode.load() >= kModeManualAuto) {
    receptionState.detectorRunning = 1;
    if (!Start_Worker(control.detector, Detector_For(startStopSettings), sems.startStop)) {
      Dos_Beep(1000, 100);
      return 0;
    }
    receptionState.phasingRunning = 1;
    if (!Start_Worker(control.phasing, workerTable.phasing, sems.phasing)) {
      Dos_Beep(1000, 100);
      return 0;
    }
  }
  Pane_SetText(kPaneStatus, String_Format(21010, Mode_Abbreviation(receptionState.startMode.load())));
  return 1;
}

int Start_Command(std::uint8_t mode) {
  if (Run_Exists()) return 1;
  Reset_RunState(mode);
  return Start_Run(serialPortSettings);
}

}  // namespace

FoundDrumSpeed foundDrumSpeed;

void End_FoundDrumSpeed() {
  const int index = foundDrumSpeed.userIndex;
  foundDrumSpeed = FoundDrumSpeed{};
  if (index < 0 || index >= 6) return;
  currentStation.drumSpeedIndex = static_cast<std::int16_t>(index);
  currentStation.drumSpeed = kDrumSpeeds[index];
  Menu_SetText(kAlignment, String_Format(21034, static_cast<int>(kDrumSpeeds[index])));
  Menu_SetText(kClearAlignment, String_Format(21035, static_cast<int>(kDrumSpeeds[index])));
  Bar_SetValue(kBarDrumSpeed, index);
}

bool Run_Exists() { return receptionState.runActive.load() == 1 || control.run != nullptr; }

void Reset_RunState(std::uint8_t mode) {
  ReceptionState& s = receptionState;
  if (mode != 0) {
    pictureSaved = false;
    ++pictureGeneration;  // a new picture, whatever its start stamp
  }
  s.runActive = 0;
  s.startMode = mode;
  s.pictureActive = mode != 0 && mode <= kModeManualAuto ? 1 : 0;
  s.stopSeen = 0;
  s.phasingActive = 0;
  s.polarityDecided = 0;
  s.rasterOp = kRopCopy;
  s.toneCount = 0;
  s.rowCounter = 0;
  s.firstPhasingRow = kFirstPhasingRow;
  Clear_SlantCorrection();
  s.lineClockRunning = 0;
  s.displayRunning = 0;
  s.writerRunning = 0;
  s.detectorRunning = 0;
  s.phasingRunning = 0;
}

std::shared_ptr<RunContext> Begin_Run(const SerialPortSettings& portRecord, const RunSemaphores& sems) {
  control.run = std::make_shared<RunContext>();
  control.run->sems = sems;
  control.run->portRecord = portRecord;
  return control.run;
}

bool Open_Run() {
  if (!control.run) return false;
  Erase_Bitmap(imageStore);
  imageStore.lineCount = 0;
  if (!Allocate_RunBuffers(*control.run, imageStore.width)) return false;
  return !Is_SerialConverter() || Open_RunPort(control.run->portRecord);
}

void Begin_RunLines() {
  Set_DisplayWidth(imageStore, Pixels_PerLine(imageStore.width, currentStation.drumSpeed));
  imageStore.zoom = static_cast<float>(
      Zoom_Scale(imageStore.zoomCommand, imageStore.displayWidth.load(), View_ClientWidth(), currentStation.ioc).x);
  Load_ActiveCorrection();
  receptionState.runActive = 1;
}

DateTime Stamp_RunStart() {
  const DateTime now = Clock_Now();
  Set_ReceptionStartTime(now);
  receptionState.displayOrigin = View_DisplayOrigin();
  return now;
}

bool Allocate_RunBuffers(RunContext& run, std::uint32_t rate) {
  try {
    auto buffers = std::make_shared<RunBuffers>();
    {
      // Nobody else holds the new buffers yet; the section is for the rule.
      CritSecGuard section;
      // The packers read whole bytes: a row of a line as long as a second
      // may reach 7 samples past the six lines of the grey chain.
      buffers->line.assign(6 * static_cast<std::size_t>(rate) + 8, 0);
    }
    buffers->lineBytes = 4 * static_cast<std::size_t>(rate);
    buffers->raw.assign(2 * static_cast<std::size_t>(rate), 0);
    buffers->work.assign(2 * static_cast<std::size_t>(rate), 0);
    buffers->phasing.assign(2 * static_cast<std::size_t>(rate), 0);
    buffers->row.assign(static_cast<std::size_t>(rate) + 1, 0);
    buffers->pulses.history.assign(RunBuffers::PulseTrack::kLag * static_cast<std::size_t>(rate), 0);
    buffers->pulses.slopes.assign(2 * static_cast<std::size_t>(rate), 0);
    run.buffers = std::move(buffers);
  } catch (const std::bad_alloc&) {
    Dos_Error_Report(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

bool Open_RunPort(const SerialPortSettings& port) {
  SerialHandle h = SERIAL_NO_PORT;
  const std::uint32_t rc = Serial_Open(port.portName, false, h);
  if (rc != NO_ERROR) {
    Dos_Error_ReportPort(rc, port.portName);
    return false;
  }
  receptionState.port = h;
  if (commandSettings.commandsAccepted == 1) {
    // The converter is told the modulation in force, with the same byte the
    // modulation switch sends.
    const std::uint8_t byte =
        currentStation.fm == 1 ? commandSettings.fmAmCommand : commandSettings.amFmCommand;
    std::size_t written = 0;
    const std::uint32_t rc = Serial_Write(h, &byte, 1, written);
    // A converter that did not get its modulation would demodulate the
    // wrong way for the whole picture.
    if (rc != NO_ERROR) {
      Dos_Error_Report(rc);
      return false;
    }
  }
  return true;
}

bool Setup_RunPort(const SerialPortSettings& port) {
  const SerialHandle h = receptionState.port.load();
  if (Dos_Error_Report(Serial_SetBitRate(h, port.baudRate) + 1000) != 0) return false;
  if (Dos_Error_Report(Serial_SetLineControl(h, Port_LineControl(port)) + 1500) != 0) return false;
  if (Dos_Error_Report(Serial_SetDeviceControl(h, port.deviceControl) + 2000) != 0) return false;
  return true;
}

void Load_ActiveCorrection() {
  const int index = currentStation.drumSpeedIndex;
  for (int i = 0; i < 10; ++i) {
    receptionState.activeCorrection[i] = (index >= 0 && index < 6) ? correctionTable[index][i] : 0;
  }
  Clear_SlantCorrection();
}

bool Post_RunEnd(const std::atomic<std::uint32_t>& keepRunning) {
  LockGuard<Mutex> guard(runEndLock);
  if (keepRunning.load() != 1) return false;
  Post_Command(kStop, 0);
  return true;
}

DateTime Reception_StartTime() {
  LockGuard<Mutex> guard(startTimeLock);
  return startTime;
}

void Set_ReceptionStartTime(const DateTime& when) {
  LockGuard<Mutex> guard(startTimeLock);
  startTime = when;
}

WorkerTable Default_WorkerTable() {
  WorkerTable table{};
  table.lineClock = LineClock_Thread;
  // Every described converter type runs the one acquisition thread.
  for (std::uint8_t type = 1; type < 6; ++type) {
    if (Converter_For(type) != nullptr) table.acquisition[type] = Acquisition_Thread;
  }
  table.toneDetector = ToneDetector_Thread;
  table.lineDetector = LineDetector_Thread;
  table.streamDetector = StreamDetector_Thread;
  table.phasing = Phasing_Thread;
  table.display = Display_Thread;
  table.writer2 = Writer_TwoLevel_Thread;
  table.writer16 = Writer_Dither4_Thread;
  table.writer64 = Writer_Dither8_Thread;
  table.writer256 = Writer_Dither16_Thread;
  table.writerGrey = Writer_Grey_Thread;
  return table;
}

WorkerTable workerTable = Default_WorkerTable();

void LineClock_Thread(const std::shared_ptr<RunContext>& run) {
  const RunSemaphores& sems = run->sems;
  Sem_Wait(*sems.startGate);
  while (receptionState.lineClockRunning.load(std::memory_order_relaxed) == 1) {
    Sem_WaitReset(*sems.control);
    if (receptionState.lineClockRunning.load(std::memory_order_relaxed) != 1) break;
    // Only the acquisition: it wakes the readers once the tick's line is in
    // the line buffer, so no reader can take the line before.
    Sem_Post(*sems.input);
  }
}

void Post_LineReaders(const RunContext& run) {
  const RunSemaphores& sems = run.sems;
  Sem_Post(*sems.output);
  if (receptionState.startMode.load(std::memory_order_relaxed) > kModeManual) {
    Sem_Post(*sems.startStop);
    Sem_Post(*sems.phasing);
  }
  if (receptionState.spectrumOpen.load(std::memory_order_relaxed) == 1) Sem_Post(*sems.spektrum);
}

std::uint32_t Create_RunSemaphores() {
  const std::pair<const char*, std::shared_ptr<EventSem>*> named[] = {
      {"\\SEM32\\KIVO_Control", &semaphores.control},
      {"\\SEM32\\KIVO_Input", &semaphores.input},
      {"\\SEM32\\KIVO_Output", &semaphores.output},
      {"\\SEM32\\KIVO_FaxOutput", &semaphores.faxOutput},
      {"\\SEM32\\KIVO_StartStop", &semaphores.startStop},
      {"\\SEM32\\KIVO_Phasing", &semaphores.phasing},
      {"\\SEM32\\KIVO_Spektrum", &semaphores.spektrum},
  };
  for (const auto& [name, slot] : named) {
    const std::uint32_t rc = Sem_Create(name, *slot);
    if (rc != NO_ERROR) return rc;
  }
  semaphores.startGate = std::make_shared<EventSem>();
  return NO_ERROR;
}

void Close_RunSemaphores() {
  for (const char* name : {"\\SEM32\\KIVO_Control", "\\SEM32\\KIVO_Input", "\\SEM32\\KIVO_Output",
                           "\\SEM32\\KIVO_FaxOutput", "\\SEM32\\KIVO_StartStop",
                           "\\SEM32\\KIVO_Phasing", "\\SEM32\\KIVO_Spektrum"}) {
    Sem_Close(name);
  }
  semaphores = RunSemaphores{};
}

const RunSemaphores& Run_Semaphores() { return semaphores; }

std::shared_ptr<RunContext> Current_Run() { return control.run; }

int Start_Run(SerialPortSettings portRecord) {
  if (Run_Exists()) return 1;
  // From here the run exists: every failure below ends it with Stop_Run.
  Begin_Run(portRecord, semaphores);
  // A worker of an earlier run that never ended would share the reception
  // state with the new run's workers: give it a moment, then refuse.
  if (!Stragglers_Gone(kWorkerEndWait)) {
    Dos_Error_Report(294);  // "[294] Thread noch nicht beendet"
    Stop_Run();
    return 0;
  }
  if (!semaphores.control || imageStore.width == 0 || !Bitmap_Exists(imageStore)) {
    // Without semaphores or a bitmap there is nothing a run could drive;
    // the window keeps the start commands disabled in that state.
    Dos_Beep(1000, 100);
    Stop_Run();
    return 0;
  }

  // The sound card's rate is fixed; everything below is sized from it.
  if (converterType == 4 && Prepare_SoundFormat() == 0) {
    Stop_Run();
    return 0;
  }

  if (!Open_Run()) {
    Stop_Run();
    return 0;
  }
  if (converterType == 4 && Open_SoundDevice(*control.run) == 0) {
    Stop_Run();
    return 0;
  }

  if (Start_Workers() == 0) {
    Stop_Run();
    return 0;
  }

  // The scroll bars stay usable: looking elsewhere in the picture changes
  // nothing of the run.
  Set_RunningControls();
  Pane_SetText(kPanePosition, String_Format(21026, static_cast<int>(imageStore.displayWidth.load()),
                                   static_cast<int>(imageStore.colourCount),
                                   static_cast<double>(imageStore.zoom)));
  receptionState.polarityDecided = 0;
  receptionState.rasterOp = kRopCopy;

  const DateTime now = Stamp_RunStart();
  char name[32];
  std::snprintf(name, sizeof name, "MET-%02d%02d%02d-%02d%02d", now.day, now.month,
                now.year % 100, now.hours, now.minutes);
  Pane_SetText(kPaneTime, name);
  // The old one-line format block (cx = pixels per line) is not needed: each
  // row transfer carries its pixel count.

  if (converterType == 4 && Start_SoundRecording() == 0) {
    Stop_Run();
    return 0;
  }

  receptionState.runActive = 1;
  Sem_Reset(*semaphores.startGate);
  Timer_Start(receptionState.lineTimer, semaphores.control,
              std::chrono::milliseconds(Line_PeriodMs(currentStation.drumSpeed)));
  Sem_Post(*semaphores.startGate);
  return 1;
}

void Stop_Run() {
  if (!Run_Exists()) return;
  const std::uint32_t stopSeenBefore = receptionState.stopSeen.load();

  {
    LockGuard<Mutex> guard(runEndLock);
    receptionState.runActive = 0;
    receptionState.startMode = 0;
    receptionState.displayRunning = 0;
    receptionState.polarityDecided = 0;
    receptionState.writerRunning = 0;
    receptionState.detectorRunning = 0;
    receptionState.phasingRunning = 0;
    receptionState.phasingActive = 0;
    receptionState.stopSeen = 1;
    receptionState.pictureActive = 0;
  }

  Timer_Stop(receptionState.lineTimer);
  receptionState.lineClockRunning = 0;
  if (semaphores.control) Sem_Post(*semaphores.control);
  if (semaphores.startGate) Sem_Post(*semaphores.startGate);
  receptionState.rasterOp = kRopCopy;

  End_AcquisitionWorker();
  End_Worker(control.writer);
  End_Worker(control.display);
  End_Worker(control.detector);
  End_Worker(control.phasing);
  End_Worker(control.lineClock);

  Close_RunPort();
  // A drum speed read off the phasing lines was the picture's, not the
  // user's choice.
  End_FoundDrumSpeed();
  // A start or stop signal may have changed the IOC; the current station
  // belongs to this thread, so it takes the detectors' value now.
  if (Take_SignalIoc(currentStation)) Bar_SetValue(kBarIoc, currentStation.iocIndex);
  // The device writes into the raw buffer until it is closed, so it is
  // closed before the buffers go (a run without one has nothing to close).
  Close_SoundDevice();

  for (WorkerSlot* slot : {&control.lineClock, &control.acquisition, &control.writer,
                           &control.display, &control.detector, &control.phasing}) {
    *slot = WorkerSlot{};
  }

  Pane_SetText(kPaneStatus, String_Text(21011));
  imageStore.bitsCursor = imageStore.bitsBase;
  Bar_Repaint();

  Set_IdleControls();
  // The zoom in force stays (the user chose it, during the run too).
  Check_ZoomItems(imageStore.zoomCommand);

  Pane_SetText(kPaneStatus, String_Text(21012));
  View_EnableScrollBars(true);

  const std::uint32_t rows = receptionState.rowCounter.load();
  if (rows != 0 && rows != imageStore.lineCount.load() && stopSeenBefore == 0) {
    imageStore.lineCount = rows;
  }
  View_SetPictureSize(imageStore.displayWidth.load(), imageStore.lineCount.load());

  control.run.reset();
}

int Start_Manual() { return Start_Command(kModeManual); }
int Start_ManualAutoStop() { return Start_Command(kModeManualAuto); }
int Start_HalfAutomatic() { return Start_Command(kModeHalfAuto); }
int Start_Automatic() { return Start_Command(kModeAuto); }

void Pause_LineClock() {
  if (receptionState.runActive.load() == 1 && semaphores.control) {
    // Fall on a line boundary: the next tick, at most one period away.
    const auto period = std::chrono::milliseconds(Line_PeriodMs(currentStation.drumSpeed));
    Sem_WaitNextPost(*semaphores.control, period + std::chrono::milliseconds(100));
  }
  Timer_Stop(receptionState.lineTimer);
  if (semaphores.control) Sem_Reset(*semaphores.control);
  const SerialHandle port = receptionState.port.load();
  if (port != SERIAL_NO_PORT) Serial_ResetBuffer(port);
  Pause_SoundDevice();
}

void Resume_LineClock() {
  if (!semaphores.control || receptionState.runActive.load() != 1) return;
  Timer_Start(receptionState.lineTimer, semaphores.control,
              std::chrono::milliseconds(Line_PeriodMs(currentStation.drumSpeed)));
  Sem_Reset(*semaphores.control);
  Resume_SoundDevice();
}
