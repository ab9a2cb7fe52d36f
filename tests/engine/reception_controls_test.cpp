// The reception controls on the recording user interface: line-start
// buttons, the drum-speed, IOC, shift and slew-rate changes, the modulation
// switch with its command bytes, the interface command sender's port
// handling and the polarity button.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/records.h"
#include "engine/reception_controls.h"
#include "engine/reception_run.h"
#include "engine/sound_acquisition.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/serial_sim.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

using namespace std::chrono_literals;

namespace {

// Each test drives the controls through process-wide globals such as receptionState,
// currentStation and commandSettings. SetUp therefore puts those it names back to a known start:
// no picture shift, a serial converter on COM3, 120 lines per minute, IOC 576, FM. Globals it does
// not name, such as correctionTable, keep their values from one test to the next, so a test that
// changes them has to put them back itself.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument makes setenv replace values already in the environment. With every name
    // from COM1 to COM8 set to "none", COM3 answers only through the simulated port registered
    // below, and COM5 serves as the absent port in the failure test.
    for (int n = 1; n <= 8; ++n) setenv(("KIVO_COM" + std::to_string(n)).c_str(), "none", 1);
    Fake_Ui_Reset();
    Beep_SetAudible(false);
    Beep_ClearHistory();
    sim = SimPort_Register("COM3");
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_EQ(Create_RunSemaphores(), 0u);

    imageStore.width = 1810;
    imageStore.height = kBitmapHeight;
    imageStore.bitsPerPixel = 1;
    imageStore.colourCount = 2;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    // 905 is the line length at the drum speed set below: 1810 samples per second × 60 ÷ 120 lines
    // per minute.
    Set_DisplayWidth(imageStore, 905);

    converterType = 3;
    commandSettings = CommandSettings{};
    commandSettings.commandsAccepted = 1;
    commandSettings.fmSelected = 1;
    commandSettings.amFmCommand = 0xA1;
    commandSettings.fmAmCommand = 0xF1;
    // The byte for shift index i is 0x30 + i, so index 4 must show up on the port as 0x34.
    // Distinct bytes reveal a wrong index.
    for (int i = 0; i < 9; ++i) commandSettings.shiftCommand[i] = static_cast<std::uint8_t>(0x30 + i);
    serialPortSettings = SerialPortSettings{};
    std::snprintf(serialPortSettings.portName, sizeof serialPortSettings.portName, "COM3");
    serialPortSettings.baudRate = 4800;
    serialPortSettings.dataBits = 7;
    serialPortSettings.parity = 2;
    serialPortSettings.deviceControl = SERIAL_DEFAULT_DCB;
    // The speed and its index must agree. In the bar's list index 0 is 60, 2 is 120, 3 is 180, 4
    // is 240 and 5 is 360.
    currentStation.drumSpeed = 120;
    currentStation.drumSpeedIndex = 2;
    currentStation.ioc = 576;
    currentStation.iocIndex = 0;
    currentStation.fm = 1;
    currentStation.inverted = 0;
    receptionState.phaseOffset = 0;
    receptionState.rasterOp = kRopCopy;
    receptionState.doubleRows = 0;
    shellFlags = ShellFlags{};
    Init_ReceptionControls(320);
  }

  // The run flag is cleared before the semaphores are closed, because a control used during a run
  // may wait on one of them, as the polarity switch does.
  void TearDown() override {
    receptionState.runActive = 0;
    Close_RunSemaphores();
    Delete_Bitmaps(imageStore);
    SimPort_Unregister("COM3");
  }

  // Returns every byte logged on the port since it was registered or its log was last cleared.
  // Tests compare the whole vector, so those that loop over cases clear the log first.
  std::vector<std::uint8_t> Written() { return SimPort_Log(*sim).written; }

  std::shared_ptr<SimPort> sim;
};

TEST_F(ControlsTest, LineStartStepsByTheClockTickAndWrapsAroundTheLine) {
  // 120 lines per minute at 1810 samples per second: 905 pixels per line.
  ASSERT_EQ(receptionControls.shiftStep, 32u);
  // Rounded up: (905 + 31) ÷ 32 = 29 presses. The loop makes 28 of them and reaches 896, still
  // inside the line. The 29th gives 928, which wraps to 928 − 905 = 23.
  const std::uint32_t presses = (905 + 31) / 32;  // ⌈905 ÷ 32⌉
  for (std::uint32_t press = 1; press < presses; ++press) {
    Move_LineStartLater();
    ASSERT_EQ(receptionState.phaseOffset.load(), press * 32) << "press " << press;
  }
  Move_LineStartLater();
  EXPECT_EQ(receptionState.phaseOffset.load(), presses * 32 - 905) << "the last press wrapped around";

  // Back over the line start to the end of the line and back again.
  receptionState.phaseOffset = 10;
  Move_LineStartEarlier();
  // 10 − 32 lies before the line start, so a whole line is added: 883. The step forward then gives
  // 915, which wraps back to 10.
  EXPECT_EQ(receptionState.phaseOffset.load(), 905u + 10 - 32);
  Move_LineStartLater();
  EXPECT_EQ(receptionState.phaseOffset.load(), 10u);

  // An offset beyond the line (the drum speed went up) starts over at 0.
  receptionState.phaseOffset = 1000;
  Move_LineStartLater();
  // Wrapping by one line length would have given 1032 − 905 = 127. The expected 0 shows that an
  // offset outside the line is discarded, not carried over.
  EXPECT_EQ(receptionState.phaseOffset.load(), 0u);

  // Without a line there is nothing to move.
  Set_DisplayWidth(imageStore, 0);
  receptionState.phaseOffset = 7;
  Move_LineStartLater();
  Move_LineStartEarlier();
  EXPECT_EQ(receptionState.phaseOffset.load(), 7u);
}

TEST_F(ControlsTest, DrumSpeedFromTheBarResizesTheLineAndRenamesTheCalibrationItems) {
  // Row 0 belongs to drum speed index 0. The values run from −4 to 5 and all differ, so a swapped
  // or shifted entry would be noticed when they are copied to activeCorrection.
  for (int i = 0; i < 10; ++i) correctionTable[0][i] = static_cast<std::int16_t>(i - 4);
  Apply_BarSpin(9808, 0);  // "60"
  EXPECT_EQ(currentStation.drumSpeed, 60);
  EXPECT_EQ(currentStation.drumSpeedIndex, 0);
  EXPECT_EQ(imageStore.displayWidth.load(), 1810u);
  // One bit per pixel, with rows padded to whole 32-bit words: 1841 ÷ 32 = 57 words, or 228 bytes.
  EXPECT_EQ(imageStore.displayScanBytes.load(), (1810 + 31) / 32 * 4);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(receptionState.activeCorrection[i].load(), i - 4) << i;
  {
    // The block ends before the next spin, so the test does not hold the interface's lock while
    // the controls write to it again.
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    EXPECT_EQ(ui.paneText[9812], "1810 Pixel");
    EXPECT_EQ(ui.menuText[506], "Abgleich - 60 Upm");
    EXPECT_EQ(ui.menuText[507], "Abgleich löschen - 60 Upm");
  }
  Apply_BarSpin(9808, 5);  // "360"
  // 1810 × 60 ÷ 360 = 301.67; the fraction is dropped.
  EXPECT_EQ(imageStore.displayWidth.load(), 301u);
  Apply_BarSpin(9808, 6);  // no such entry: nothing changes
  EXPECT_EQ(currentStation.drumSpeed, 360);
  // The table is global and SetUp leaves it alone, so it is zeroed here for the tests that follow.
  for (auto& row : correctionTable) std::fill(std::begin(row), std::end(row), 0);
}

// The drum speed the phasing lines showed (command 421): while the picture
// runs the line takes its length and the picture and its phasing begin
// again from row 0; the picture's end (−1) or the run's end brings the
// user's speed back, the latter without touching the stored picture's
// line length. A picture that ended before the command came keeps all.
TEST_F(ControlsTest, FoundDrumSpeedHoldsForThePictureAndTheUsersComesBack) {
  // A picture well under way, past its phasing. Each value the command has to reset starts out
  // different from its reset value, so the checks below cannot pass by accident.
  receptionState.runActive = 1;
  receptionState.pictureActive = 1;
  receptionState.rowCounter = 25;
  receptionState.phaseOffset = 300;
  receptionState.phasingActive = 0;
  receptionState.polarityDecided = 1;
  receptionState.rasterOp = kRopInverted;
  // The return value says whether the command was this handler's: 402 is refused and changes
  // nothing, while 421 is taken, with −1 as well as with a speed index.
  EXPECT_FALSE(Take_DrumSpeedCommand(402, 4));
  EXPECT_TRUE(Take_DrumSpeedCommand(421, 4));  // 240
  EXPECT_EQ(currentStation.drumSpeed, 240);
  EXPECT_EQ(imageStore.displayWidth.load(), 452u);
  EXPECT_EQ(receptionState.rowCounter.load(), 0u);
  EXPECT_EQ(receptionState.phaseOffset.load(), 0u);
  EXPECT_EQ(receptionState.phasingActive.load(), 1u);
  EXPECT_EQ(receptionState.firstPhasingRow.load(), 0u) << "no start tone to wait out";
  EXPECT_EQ(receptionState.polarityDecided.load(), 0u);
  EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
  // lpm holds the speed found for the current picture; 0 means that none is in force and the
  // user's own applies.
  EXPECT_EQ(foundDrumSpeed.lpm, 240);
  EXPECT_EQ(Fake_Ui().barValue[9808], 4);

  receptionState.pictureActive = 0;
  receptionState.rowCounter = 80;
  EXPECT_TRUE(Take_DrumSpeedCommand(421, -1));
  EXPECT_EQ(currentStation.drumSpeed, 120);
  EXPECT_EQ(imageStore.displayWidth.load(), 905u);
  EXPECT_EQ(receptionState.rowCounter.load(), 80u) << "no picture runs: nothing to begin again";
  EXPECT_EQ(foundDrumSpeed.lpm, 0);
  EXPECT_EQ(Fake_Ui().barValue[9808], 2);

  Take_DrumSpeedCommand(421, 0);  // too late: the picture has ended
  EXPECT_EQ(currentStation.drumSpeed, 120);

  receptionState.pictureActive = 1;
  Take_DrumSpeedCommand(421, 0);  // 60
  EXPECT_EQ(imageStore.displayWidth.load(), 1810u);
  // The run flag has to drop before the restore. With no run active only the speed and its index
  // go back to 120, and the width stays at 1810 instead of returning to 905.
  receptionState.runActive = 0;
  Restore_UserDrumSpeed();  // the run has ended
  EXPECT_EQ(currentStation.drumSpeed, 120);
  EXPECT_EQ(currentStation.drumSpeedIndex, 2);
  EXPECT_EQ(imageStore.displayWidth.load(), 1810u) << "the received picture keeps its line length";
  receptionState.pictureActive = 0;
}

// The user turns the drum speed while a speed read off the phasing lines
// is in force: the user's new choice holds for the picture and after it,
// and the status no longer names a found speed.
TEST_F(ControlsTest, DrumSpeedTurnedByHandOverridesTheFoundOneForGood) {
  receptionState.runActive = 1;
  receptionState.pictureActive = 1;
  EXPECT_TRUE(Take_DrumSpeedCommand(421, 4));  // 240 found, 120 the user's
  // Set by hand, because no phasing lines are measured in this test. The spin that follows has to
  // clear it.
  soundAcquisition.drumSpeedFound = 240;
  Apply_BarSpin(9808, 3);  // 180 by hand
  EXPECT_EQ(currentStation.drumSpeed, 180);
  EXPECT_EQ(soundAcquisition.drumSpeedFound.load(), 0);
  receptionState.pictureActive = 0;
  // If the spin had left the found speed in force, this −1 would bring back 120.
  // End_FoundDrumSpeed below checks the same for the end of the run.
  EXPECT_TRUE(Take_DrumSpeedCommand(421, -1));  // the next picture starts
  EXPECT_EQ(currentStation.drumSpeed, 180) << "the hand-set speed stays";
  EXPECT_EQ(imageStore.displayWidth.load(), Pixels_PerLine(imageStore.width, 180));
  receptionState.runActive = 0;
  End_FoundDrumSpeed();
  EXPECT_EQ(currentStation.drumSpeed, 180);
}

TEST_F(ControlsTest, IocShiftAndSlewRateSpinsApplyTheirValues) {
  Apply_BarSpin(9810, 1);
  EXPECT_EQ(currentStation.ioc, 288);
  EXPECT_EQ(receptionState.doubleRows.load(), 1u);
  Apply_BarSpin(9810, 0);
  EXPECT_EQ(currentStation.ioc, 576);
  EXPECT_EQ(receptionState.doubleRows.load(), 0u);

  Apply_BarSpin(9817, 4);
  EXPECT_EQ(commandSettings.shiftIndex, 4);
  // Moving the shift spin does two things: it stores the index and sends that index's byte from
  // shiftCommand, here 0x30 + 4.
  EXPECT_EQ(Written(), std::vector<std::uint8_t>{0x34}) << "the shift's command byte";

  Apply_BarSpin(9818, 40);
  EXPECT_EQ(Slew_Rate(), 40);
  Apply_BarSpin(9818, 256);
  // 256 is rejected as a whole, so the previous 40 stays. Cut down to eight bits it would have
  // become 0, which this check would also catch.
  EXPECT_EQ(Slew_Rate(), 40) << "out of range";
}

TEST_F(ControlsTest, ShiftAndSlewRateDialogsNameTheirValueInTheMenu) {
  Confirm_ShiftDialog(3);
  EXPECT_EQ(commandSettings.shiftIndex, 3);
  EXPECT_EQ(Written(), std::vector<std::uint8_t>{0x33});

  Confirm_SlewRateDialog(25);
  EXPECT_EQ(Slew_Rate(), 25);
  FakeUi& ui = Fake_Ui();
  std::lock_guard<std::mutex> guard(ui.lock);
  // Index 3 reads as 350 Hz in the menu. The dialog has to update this text as well as send the
  // byte.
  EXPECT_EQ(ui.menuText[403], "Hub (350 Hz)...\tF8");
  EXPECT_EQ(ui.menuText[415], "~Slewrate-Filter (25 %)...\tStrg+F8");
  EXPECT_EQ(ui.barValue[9818], 25);
}

TEST_F(ControlsTest, ModulationSwitchSendsItsByteOnlyToASerialDataConverterThatTakesCommands) {
  struct Case {
    const char* name;
    std::uint8_t converter;
    std::uint32_t accepted;
    // The bytes expected for the switch to AM and for the switch back to FM; an empty list means
    // nothing may reach the port.
    std::vector<std::uint8_t> toAm, toFm;
  };
  const Case cases[] = {
      {"V24-serial, commands accepted", 3, 1, {0xA1}, {0xF1}},
      {"V24-serial, no commands", 3, 0, {}, {}},
      {"sound card", 4, 1, {}, {}},
      {"V24-parallel", 2, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPort_ClearLog(*sim);
    converterType = c.converter;
    commandSettings.commandsAccepted = c.accepted;
    // Every case starts from FM, so the first switch always goes to AM and the second returns to
    // FM.
    currentStation.fm = 1;
    commandSettings.fmSelected = 1;

    Switch_Modulation();
    EXPECT_EQ(currentStation.fm, 0);
    EXPECT_EQ(commandSettings.fmSelected, 0u);
    // The sound input's flag follows the switch in every case, even where no byte is sent.
    EXPECT_EQ(soundAcquisition.fm.load(), 0u);
    EXPECT_EQ(Written(), c.toAm);
    {
      FakeUi& ui = Fake_Ui();
      std::lock_guard<std::mutex> guard(ui.lock);
      EXPECT_EQ(ui.menuText[404], "Modulation: AM\tUmsch+F8");
      EXPECT_EQ(ui.barText[9815], "AM");
    }

    SimPort_ClearLog(*sim);
    Switch_Modulation();
    EXPECT_EQ(currentStation.fm, 1);
    EXPECT_EQ(commandSettings.fmSelected, 1u);
    EXPECT_EQ(soundAcquisition.fm.load(), 1u);
    EXPECT_EQ(Written(), c.toFm);
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    EXPECT_EQ(ui.menuText[404], "Modulation: FM\tUmsch+F8");
    EXPECT_EQ(ui.barText[9815], "FM");
  }
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
}

TEST_F(ControlsTest, CommandOutsideARunOpensAndSetsUpThePortForOneByte) {
  ASSERT_EQ(Send_InterfaceCommand(0x5A), 0u);
  const SimPortLog log = SimPort_Log(*sim);
  EXPECT_EQ(log.written, std::vector<std::uint8_t>{0x5A});
  EXPECT_EQ(log.opens, 1u);
  EXPECT_EQ(log.openHandles, 0u) << "closed after the byte";
  // A freshly opened port is set up in this order before the byte goes out: bit rate, line
  // control, device control. The values come from serialPortSettings as SetUp filled it.
  ASSERT_EQ(log.requests.size(), 3u);
  EXPECT_EQ(log.requests[0].function, ASYNC_SETBAUDRATE);
  EXPECT_EQ(log.requests[1].function, ASYNC_SETLINECTRL);
  EXPECT_EQ(log.requests[2].function, ASYNC_SETDCBINFO);
  EXPECT_EQ(log.bitRate, 4800u);
  EXPECT_EQ(log.lineControl.dataBits, 7);
  EXPECT_EQ(log.lineControl.parity, 2);
}

TEST_F(ControlsTest, FailingPortIsReportedAndNothingIsSent) {
  struct Case {
    const char* name;
    std::uint32_t request;
    std::uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {"open", SIM_OPEN, 99, "[099] Gerät wird momentan benutzt\nSchnittstelle COM3"},
      {"bit rate", ASYNC_SETBAUDRATE, 87, "[087] falsche Parameter gewählt"},
      {"line control", ASYNC_SETLINECTRL, 31, "[031] allgemeiner Fehler"},
      {"device control", ASYNC_SETDCBINFO, 31, "[031] allgemeiner Fehler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Error boxes and the port log are emptied for each case, so the single box and the handle
    // count below belong to this case alone.
    Fake_Ui_Reset();
    SimPort_ClearLog(*sim);
    SimPort_FailRequest(*sim, c.request, c.code, 1);
    EXPECT_EQ(Send_InterfaceCommand(0x42), c.code);
    const SimPortLog log = SimPort_Log(*sim);
    EXPECT_TRUE(log.written.empty());
    // Three of the cases fail after the port has been opened, so this also checks that the error
    // path closes it again.
    EXPECT_EQ(log.openHandles, 0u);
    const auto boxes = Fake_Ui_ErrorBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
    EXPECT_EQ(boxes[0].second, c.text) << "the plain return code, without the run's offsets";
  }

  // An absent port is reported the same way.
  Fake_Ui_Reset();
  std::snprintf(serialPortSettings.portName, sizeof serialPortSettings.portName, "COM5");
  // Only a nonzero result is required, as the exact code for an absent port is not fixed here.
  EXPECT_NE(Send_InterfaceCommand(0x42), 0u);
  EXPECT_EQ(Fake_Ui_ErrorBoxes().size(), 1u);
}

TEST_F(ControlsTest, CommandDuringARunGoesThroughTheRunsPort) {
  SerialHandle h = SERIAL_NO_PORT;
  ASSERT_EQ(Serial_Open("COM3", false, h), 0u);
  receptionState.port = h;
  receptionState.runActive = 1;
  // Cleared after the test's own Serial_Open, which would otherwise count as an open below.
  SimPort_ClearLog(*sim);
  EXPECT_EQ(Send_InterfaceCommand(0x77), 0u);
  const SimPortLog log = SimPort_Log(*sim);
  EXPECT_EQ(log.written, std::vector<std::uint8_t>{0x77});
  EXPECT_EQ(log.opens, 0u) << "no second open";
  EXPECT_TRUE(log.requests.empty()) << "the run's port is set up already";
  // The run flag and the shared handle are withdrawn before the port is closed, so receptionState
  // never offers a closed handle to a command. The test opened the handle and closes it itself.
  receptionState.runActive = 0;
  receptionState.port = SERIAL_NO_PORT;
  Serial_Close(h);
}

TEST_F(ControlsTest, PolarityButtonSwitchesOnALineBoundaryAndBeepsWhileResynchronising) {
  Toggle_Polarity();
  EXPECT_EQ(receptionState.rasterOp.load(), kRopInverted);
  EXPECT_EQ(currentStation.inverted, 1);
  {
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    EXPECT_EQ(ui.barText[9809], "~NEG");
  }
  Toggle_Polarity();
  EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
  EXPECT_EQ(currentStation.inverted, 0);

  shellFlags.resyncMode = true;
  Toggle_Polarity();
  EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy) << "nothing switches while resynchronising";
  // Exactly one beep, so the two ordinary switches before it made no sound.
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}}));
  shellFlags.resyncMode = false;

  // During a run the switch waits for the next tick of the line clock.
  receptionState.runActive = 1;
  std::atomic<bool> ticked{false};
  std::thread clock([&] {
    std::this_thread::sleep_for(50ms);
    // Set before the semaphore is posted, so a toggle released by this tick is certain to see
    // true. A toggle that did not wait would return within the 50 ms and see false.
    ticked = true;
    Sem_Post(*Run_Semaphores().control);
  });
  Toggle_Polarity();
  // Read before the join, since after it the flag is true whether or not the toggle waited.
  const bool switchedAfterTick = ticked.load();
  clock.join();
  receptionState.runActive = 0;
  EXPECT_TRUE(switchedAfterTick);
  EXPECT_EQ(receptionState.rasterOp.load(), kRopInverted);
}

}  // namespace
