#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/records.h"
#include "engine/reception_run.h"
#include "platform/beep.h"
#include "platform/serial_sim.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

using namespace std::chrono_literals;

namespace {

// Roles of the counting workers that stand in for the real ones: each
// records how often its semaphore woke it, so the tests see exactly what
// the line clock fans out.
enum Role { kAcquisition, kWriter, kDisplay, kDetector, kPhasing, kRoles };
std::array<std::atomic<int>, kRoles> wakes;
std::array<std::atomic<int>, kRoles> alive;
std::weak_ptr<RunBuffers> seenBuffers;
std::mutex seenLock;

template <Role R>
void Counting_Worker(const std::shared_ptr<RunContext>& run) {
  ++alive[R];
  {
    std::lock_guard<std::mutex> guard(seenLock);
    seenBuffers = run->buffers;
  }
  EventSem* sem = nullptr;
  const std::atomic<std::uint32_t>* keep = nullptr;
  switch (R) {
    case kAcquisition: sem = run->sems.input.get(); keep = &receptionState.runActive; break;
    case kWriter: sem = run->sems.output.get(); keep = &receptionState.writerRunning; break;
    case kDisplay: sem = run->sems.faxOutput.get(); keep = &receptionState.displayRunning; break;
    case kDetector: sem = run->sems.startStop.get(); keep = &receptionState.detectorRunning; break;
    case kPhasing: sem = run->sems.phasing.get(); keep = &receptionState.phasingRunning; break;
    default: break;
  }
  Sem_Wait(*run->sems.startGate);
  while (keep->load() == 1) {
    Sem_WaitReset(*sem);
    if (keep->load() != 1) break;
    ++wakes[R];
  }
  --alive[R];
}

WorkerTable Counting_Table() {
  WorkerTable table = Default_WorkerTable();
  for (int t = 1; t <= 5; ++t) table.acquisition[t] = Counting_Worker<kAcquisition>;
  table.display = Counting_Worker<kDisplay>;
  table.writer2 = table.writer16 = table.writer64 = table.writer256 = Counting_Worker<kWriter>;
  table.toneDetector = table.lineDetector = table.streamDetector = Counting_Worker<kDetector>;
  table.phasing = Counting_Worker<kPhasing>;
  return table;
}

// A display worker that ignores its wake-up until the test lets it go: a
// thread stuck for good, as far as the stop can tell.
std::atomic<bool> letGo{false};
std::atomic<int> stuckAlive{0};
void Stuck_Display(const std::shared_ptr<RunContext>& run) {
  ++stuckAlive;
  Sem_Wait(*run->sems.startGate);
  while (!letGo.load()) std::this_thread::sleep_for(1ms);
  // It still reads the shared state on its way out, as a real worker would.
  (void)receptionState.displayRunning.load();
  --stuckAlive;
}

class ReceptionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 8; ++n) setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
    Fake_Ui_Reset();
    Beep_SetAudible(false);
    Beep_ClearHistory();
    for (auto& w : wakes) w = 0;
    for (auto& a : alive) a = 0;
    sim = SimPort_Register("COM3");
    ASSERT_EQ(Create_RunSemaphores(), 0u);
    workerTable = Counting_Table();

    imageStore.width = 1810;
    imageStore.height = kBitmapHeight;
    imageStore.bitsPerPixel = 1;
    imageStore.colourCount = 2;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);

    converterType = 2;
    commandSettings = CommandSettings{};
    startStopSettings = StartStopSettings{};
    startStopSettings.decoder = 2;
    serialPortSettings = SerialPortSettings{};
    std::snprintf(serialPortSettings.portName, sizeof serialPortSettings.portName, "COM3");
    serialPortSettings.baudRate = 9600;
    serialPortSettings.dataBits = 8;
    serialPortSettings.deviceControl.readTimeout = 10;
    serialPortSettings.deviceControl.writeTimeout = 10;
    currentStation.drumSpeed = 120;
    currentStation.drumSpeedIndex = 2;
  }

  void TearDown() override {
    Stop_Run();
    workerTable = Default_WorkerTable();
    Close_RunSemaphores();
    Delete_Bitmaps(imageStore);
    SimPort_Unregister("COM3");
  }

  std::shared_ptr<SimPort> sim;
};

TEST(ReceptionParameters, PixelsPerLineAndLinePeriod) {
  struct Case { std::uint32_t rate; std::int32_t lpm; std::uint32_t pixels; std::uint32_t periodMs; };
  const Case cases[] = {
      {1810, 120, 905, 500}, {1810, 90, 1206, 666}, {8000, 120, 4000, 500},
      {2300, 360, 383, 166}, {8000, 60, 8000, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pixels_PerLine(c.rate, c.lpm), c.pixels) << c.rate << " at " << c.lpm;
    EXPECT_EQ(Line_PeriodMs(c.lpm), c.periodMs) << c.lpm;
  }
}

TEST_F(ReceptionRunTest, StartStopCycleLeavesNothingBehind) {
  ASSERT_EQ(Start_Automatic(), 1);
  EXPECT_EQ(receptionState.runActive.load(), 1u);
  EXPECT_EQ(receptionState.startMode.load(), kModeAuto);
  EXPECT_EQ(receptionState.pictureActive.load(), 0u);
  EXPECT_TRUE((SimPort_Log(*sim).openHandles > 0));
  for (int r = 0; r < kRoles; ++r) {
    for (int i = 0; i < 1000 && alive[r].load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(alive[r].load(), 1) << "role " << r;
  }
  EXPECT_EQ(imageStore.displayWidth.load(), 905u);
  {
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    EXPECT_FALSE(ui.menuEnabled[413]);
    EXPECT_TRUE(ui.menuEnabled[402]);
    EXPECT_FALSE(ui.barEnabled[9803]);
    EXPECT_TRUE(ui.barEnabled[9804]);
    EXPECT_EQ(ui.paneText[9814], "... wurde gestartet v");
    // Looking around in the picture and zooming stay at hand; what edits
    // the picture the writer fills does not.
    EXPECT_TRUE(ui.scrollBarsEnabled);
    for (int id : {300, 303}) EXPECT_TRUE(ui.menuEnabled[id]) << id;
    for (int id : {200, 500, 301, 302, 304, 305, 306, 307}) EXPECT_FALSE(ui.menuEnabled[id]) << id;
  }

  // A start while running leaves the running picture's flags alone.
  receptionState.pictureActive = 1;
  EXPECT_EQ(Start_Manual(), 1);
  EXPECT_EQ(receptionState.startMode.load(), kModeAuto);
  EXPECT_EQ(receptionState.pictureActive.load(), 1u);

  Stop_Run();
  for (int r = 0; r < kRoles; ++r) EXPECT_EQ(alive[r].load(), 0) << "role " << r;
  {
    std::lock_guard<std::mutex> guard(seenLock);
    EXPECT_TRUE(seenBuffers.expired());
  }
  EXPECT_FALSE((SimPort_Log(*sim).openHandles > 0));
  EXPECT_EQ(receptionState.startMode.load(), 0);
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  EXPECT_EQ(receptionState.port.load(), SERIAL_NO_PORT);

  std::size_t historyAfterStop;
  {
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    for (int id : {401, 412, 413, 414, 200, 300, 500, 506, 201, 202, 301, 307}) {
      EXPECT_TRUE(ui.menuEnabled[id]) << id;
    }
    EXPECT_FALSE(ui.menuEnabled[402]);
    EXPECT_FALSE(ui.menuEnabled[410]);
    EXPECT_TRUE(ui.barEnabled[9803]);
    EXPECT_TRUE(ui.barEnabled[9816]);
    for (int id : {9804, 9806, 9807, 9808, 9809, 9810, 9817, 9818}) EXPECT_FALSE(ui.barEnabled[id]) << id;
    EXPECT_FALSE(ui.barEnabled[9801]);  // no line was written
    EXPECT_TRUE(ui.menuChecked[313]);
    EXPECT_FALSE(ui.menuChecked[310]);
    EXPECT_FALSE(ui.menuChecked[303]);
    EXPECT_EQ(ui.paneText[9814], "... Bitmap füllen");
    EXPECT_TRUE(ui.scrollBarsEnabled);
    historyAfterStop = ui.paneHistory.size();
  }

  // A second stop does nothing at all.
  Stop_Run();
  {
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    EXPECT_EQ(ui.paneHistory.size(), historyAfterStop);
  }
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

TEST_F(ReceptionRunTest, FailingDeviceControlRequestIsReportedAndLeavesEverythingIdle) {
  SimPort_FailRequest(*sim, 0x53, 31);
  EXPECT_EQ(Start_HalfAutomatic(), 0);
  const auto boxes = Fake_Ui_ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
  EXPECT_EQ(boxes[0].second, "[031] allgemeiner Fehler (SET_DCBPARAM)");
  EXPECT_FALSE((SimPort_Log(*sim).openHandles > 0));
  EXPECT_EQ(receptionState.startMode.load(), 0);
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  for (int r = 0; r < kRoles; ++r) EXPECT_EQ(alive[r].load(), 0) << "role " << r;
  {
    std::lock_guard<std::mutex> guard(seenLock);
    EXPECT_TRUE(seenBuffers.expired());
  }
  FakeUi& ui = Fake_Ui();
  std::lock_guard<std::mutex> guard(ui.lock);
  EXPECT_TRUE(ui.menuEnabled[412]);
  EXPECT_FALSE(ui.menuEnabled[402]);
  EXPECT_EQ(ui.paneText[9814], "... Bitmap füllen");
}

TEST_F(ReceptionRunTest, PortThatCannotBeOpenedIsReported) {
  std::snprintf(serialPortSettings.portName, sizeof serialPortSettings.portName, "COM5");
  EXPECT_EQ(Start_Manual(), 0);
  const auto boxes = Fake_Ui_ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].second, "[002] Datei nicht gefunden\nSchnittstelle COM5") << "the box names the port";
  EXPECT_EQ(receptionState.startMode.load(), 0);

  // A port the naming rule puts on a device: the device too.
  Fake_Ui_Reset();
  ::setenv("KIVO_COM5", "/nonexistent/kivo-tty", 1);
  EXPECT_EQ(Start_Manual(), 0);
  ::setenv("KIVO_COM5", "none", 1);
  const auto named = Fake_Ui_ErrorBoxes();
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].second, "[002] Datei nicht gefunden\nSchnittstelle COM5 (/nonexistent/kivo-tty)");
}

// Any worker that cannot be started fails the start with a beep, the line
// clock too: without it the run would report itself running and never move.
TEST_F(ReceptionRunTest, MissingWorkerMakesTheStartFailWithABeep) {
  struct Case { const char* role; WorkerProc WorkerTable::*slot; };
  const Case cases[] = {{"writer", &WorkerTable::writer2}, {"line clock", &WorkerTable::lineClock}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    Beep_ClearHistory();
    workerTable = Counting_Table();
    workerTable.*c.slot = nullptr;
    EXPECT_EQ(Start_Manual(), 0);
    const auto beeps = Beep_History();
    ASSERT_FALSE(beeps.empty());
    EXPECT_EQ(beeps.back().frequencyHz, 1000u);
    EXPECT_EQ(beeps.back().durationMs, 100u);
    EXPECT_EQ(receptionState.startMode.load(), 0);
    EXPECT_EQ(receptionState.runActive.load(), 0u);
    EXPECT_EQ(Current_Run(), nullptr);
    for (int r = 0; r < kRoles; ++r) EXPECT_EQ(alive[r].load(), 0) << "role " << r;
    EXPECT_FALSE((SimPort_Log(*sim).openHandles > 0));
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    EXPECT_TRUE(ui.menuEnabled[401]);
    EXPECT_FALSE(ui.menuEnabled[402]);
  }
}

// The modulation byte of an interface that takes commands is the first
// thing the run sends; when it cannot be written the converter would
// demodulate the wrong way, so the start is reported and given up.
TEST_F(ReceptionRunTest, ModulationByteThatCannotBeWrittenFailsTheStart) {
  commandSettings.commandsAccepted = 1;
  commandSettings.fmAmCommand = 0x5A;
  currentStation.fm = 1;
  SimPort_FailRequest(*sim, SIM_WRITE, ERROR_WRITE_FAULT);
  EXPECT_EQ(Start_Manual(), 0);
  const auto boxes = Fake_Ui_ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
  EXPECT_EQ(receptionState.startMode.load(), 0);
  EXPECT_EQ(SimPort_Log(*sim).openHandles, 0u);
  for (int r = 0; r < kRoles; ++r) EXPECT_EQ(alive[r].load(), 0) << "role " << r;

  // Written, the byte goes out before the port is set up.
  SimPort_FailRequest(*sim, SIM_WRITE, 0);
  SimPort_ClearLog(*sim);
  Fake_Ui_Reset();
  ASSERT_EQ(Start_Manual(), 1);
  EXPECT_EQ(SimPort_Log(*sim).written, std::vector<std::uint8_t>{0x5A});
  Stop_Run();
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

// Posts a semaphore has had since it was made (never reset).
std::uint64_t Posts(EventSem& sem) {
  LockGuard guard(sem.lock);
  return sem.generation;
}

// The real line timer at 360 lines per minute drives the real line-clock
// and acquisition threads (the status-line converter on the simulated port)
// for a handful of lines: the clock wakes the acquisition, the acquisition
// the readers. The semaphores' post counts show the chain exactly, however
// the counting readers were scheduled.
TEST_F(ReceptionRunTest, LiveLineClockWakesTheAcquisitionWhichWakesTheReadersByMode) {
  currentStation.drumSpeed = 360;
  currentStation.drumSpeedIndex = 5;
  workerTable.acquisition[2] = Default_WorkerTable().acquisition[2];
  const RunSemaphores& sems = Run_Semaphores();
  struct Case { int (*start)(); bool detectors; };
  const Case cases[] = {{Start_Manual, false}, {Start_ManualAutoStop, true},
                        {Start_HalfAutomatic, true}, {Start_Automatic, true}};
  for (const Case& c : cases) {
    const std::uint64_t input0 = Posts(*sems.input), output0 = Posts(*sems.output);
    const std::uint64_t detector0 = Posts(*sems.startStop), phasing0 = Posts(*sems.phasing);
    const std::uint64_t display0 = Posts(*sems.faxOutput);
    ASSERT_EQ(c.start(), 1);
    for (int i = 0; i < 5000 && Posts(*sems.input) - input0 < 5; ++i) std::this_thread::sleep_for(1ms);
    // Stop the clock and let the line clock finish its pass; then give the
    // chain time to pass the last line on (on a loaded machine a fixed
    // pause was sometimes too short). A post that is missing stays missing.
    Timer_Stop(receptionState.lineTimer);
    std::this_thread::sleep_for(50ms);
    const auto passedOn = [&] {
      const std::uint64_t in = Posts(*sems.input) - input0;
      const std::uint64_t readers = c.detectors ? in : 0u;
      return Posts(*sems.output) - output0 == in && Posts(*sems.startStop) - detector0 == readers &&
             Posts(*sems.phasing) - phasing0 == readers;
    };
    for (int i = 0; i < 5000 && !passedOn(); ++i) std::this_thread::sleep_for(1ms);
    const std::uint64_t inputs = Posts(*sems.input) - input0;
    EXPECT_GE(inputs, 5u);
    EXPECT_EQ(Posts(*sems.output) - output0, inputs);
    EXPECT_EQ(Posts(*sems.startStop) - detector0, c.detectors ? inputs : 0u);
    EXPECT_EQ(Posts(*sems.phasing) - phasing0, c.detectors ? inputs : 0u);
    // Nothing posts the display feed but a writer.
    EXPECT_EQ(Posts(*sems.faxOutput) - display0, 0u);
    Stop_Run();
  }
}

TEST_F(ReceptionRunTest, StopSetsTheLineCountFromTheRowCounterUnlessAStopWasSeen) {
  ASSERT_EQ(Start_Manual(), 1);
  receptionState.rowCounter = 800;
  Stop_Run();
  EXPECT_EQ(imageStore.lineCount.load(), 800u);
  EXPECT_EQ(Fake_Ui().pictureCy, 800u);

  ASSERT_EQ(Start_HalfAutomatic(), 1);
  imageStore.lineCount = 640;  // set by the detector at the stop signal
  receptionState.rowCounter = 641;
  receptionState.stopSeen = 1;
  Stop_Run();
  EXPECT_EQ(imageStore.lineCount.load(), 640u);
}


// An acquisition thread that lost its port clears runActive but leaves the
// run open; a start command then must not start a second set of workers.
TEST_F(ReceptionRunTest, StartCommandDoesNothingWhileARunIsOpenWithoutAcquisition) {
  ASSERT_EQ(Start_Manual(), 1);
  receptionState.runActive = 0;
  EXPECT_EQ(Start_Automatic(), 1);
  EXPECT_EQ(receptionState.startMode.load(), kModeManual);
  for (int i = 0; i < 1000 && alive[kWriter].load() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(alive[kWriter].load(), 1);  // one writer: no second set was started
  Stop_Run();
  for (int r = 0; r < kRoles; ++r) EXPECT_EQ(alive[r].load(), 0) << "role " << r;
}

// A serial-data converter whose port stays silent sits in a read with the
// user's time-out (here 5 s); the stop must still end it without declaring
// the thread hung.
TEST_F(ReceptionRunTest, StopEndsAnAcquisitionWaitingInALongPortRead) {
  workerTable = Default_WorkerTable();
  converterType = 3;
  serialPortSettings.deviceControl.readTimeout = 500;
  serialPortSettings.deviceControl.timeouts = DCB_READ_NORMAL;
  Delete_Bitmaps(imageStore);
  imageStore.width = 960;
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);
  ASSERT_EQ(Start_Manual(), 1);
  // Let the first line's read begin.
  for (int i = 0; i < 2000 && SimPort_Log(*sim).bitRate != 9600; ++i) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(600ms);
  Stop_Run();
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
  EXPECT_EQ(SimPort_Log(*sim).openHandles, 0u);
  EXPECT_EQ(receptionState.startMode.load(), 0);
}

// A worker that did not end at the stop still uses the shared reception
// state; a new run must not start beside it.
TEST_F(ReceptionRunTest, NoNewRunWhileAWorkerOfTheLastOneStillRuns) {
  letGo = false;
  workerTable.display = Stuck_Display;
  ASSERT_EQ(Start_Manual(), 1);
  for (int i = 0; i < 1000 && stuckAlive.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  Stop_Run();
  ASSERT_EQ(stuckAlive.load(), 1);
  EXPECT_EQ(Fake_Ui_ErrorBoxes(), (std::vector<std::pair<std::string, std::string>>{
                                      {"DOS-Control-Fehler", "[294] Thread noch nicht beendet"}}));

  Fake_Ui_Reset();
  workerTable = Counting_Table();
  EXPECT_EQ(Start_Automatic(), 0);
  EXPECT_EQ(receptionState.startMode.load(), 0);
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  for (int r = 0; r < kRoles; ++r) EXPECT_EQ(alive[r].load(), 0) << "role " << r;
  EXPECT_EQ(Fake_Ui_ErrorBoxes(), (std::vector<std::pair<std::string, std::string>>{
                                      {"DOS-Control-Fehler", "[294] Thread noch nicht beendet"}}));

  // Once it has ended, runs start again.
  letGo = true;
  for (int i = 0; i < 1000 && stuckAlive.load() != 0; ++i) std::this_thread::sleep_for(1ms);
  Fake_Ui_Reset();
  EXPECT_EQ(Start_Automatic(), 1);
  Stop_Run();
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

}  // namespace
