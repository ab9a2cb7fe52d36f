#include "engine/reception_controls.h"

#include <chrono>
#include <string>

#include "config/records.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "platform/beep.h"
#include "platform/event_sem.h"
#include "platform/return_codes.h"
#include "platform/serial.h"
#include "resources/string_table.h"
#include "resources/ui_ids.h"
#include "shell/error_reports.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

ReceptionControls receptionControls;

namespace {

constexpr int kStringShift = 21022;
constexpr int kStringModulationFm = 21023;
constexpr int kStringModulationAm = 21024;
constexpr int kStringSlewRate = 21042;

constexpr std::uint8_t kSerialData = 3;

bool Run_Active() { return receptionState.runActive.load() == 1; }

// Sends the byte over a port opened just for it. Every set-up request must
// succeed first: a converter fed a byte at the wrong rate would take it
// for another command.
std::uint32_t Send_OverOwnPort(std::uint8_t byte) {
  const SerialPortSettings& port = serialPortSettings;
  SerialHandle h = SERIAL_NO_PORT;
  std::uint32_t rc = Serial_Open(port.portName, false, h);
  if (rc != NO_ERROR) {
    Dos_Error_ReportPort(rc, port.portName);
    return rc;
  }
  rc = Serial_SetBitRate(h, port.baudRate);
  if (rc == NO_ERROR) rc = Serial_SetLineControl(h, Port_LineControl(port));
  if (rc == NO_ERROR) rc = Serial_SetDeviceControl(h, port.deviceControl);
  if (rc != NO_ERROR) {
    Dos_Error_Report(rc);
    Serial_Close(h);
    return rc;
  }
  std::size_t written = 0;
  Serial_Write(h, &byte, 1, written);
  Serial_Close(h);
  return NO_ERROR;
}

// Pixels per line now, and 0 when there is no line to move in.
std::uint32_t Line_Pixels() { return imageStore.displayWidth.load(); }

// Waits for the next tick of the line timer while a run is active, so that
// a change falls on a line boundary. At most one line period (and a little
// more, in case the run ends meanwhile).
void Wait_LineBoundary() {
  if (!Run_Active()) return;
  const RunSemaphores& sems = Run_Semaphores();
  if (!sems.control) return;
  const auto period = std::chrono::milliseconds(Line_PeriodMs(currentStation.drumSpeed));
  Sem_WaitNextPost(*sems.control, period + std::chrono::milliseconds(100));
}

}  // namespace

void Init_ReceptionControls(std::uint32_t timerIntervalTenths) {
  receptionControls.shiftStep = timerIntervalTenths / 10;
}

std::uint32_t Send_InterfaceCommand(std::uint8_t byte) {
  if (Run_Active()) {
    // The acquisition thread may be reading the same port; the port
    // functions allow one reader and one writer at a time.
    const SerialHandle h = receptionState.port.load();
    if (h != SERIAL_NO_PORT) {
      std::size_t written = 0;
      Serial_Write(h, &byte, 1, written);
    }
    return NO_ERROR;
  }
  return Send_OverOwnPort(byte);
}

void Switch_Modulation() {
  const bool fmOn = Modulation_IsFm();
  const bool commands = converterType == kSerialData && commandSettings.commandsAccepted == 1;
  if (fmOn) {
    currentStation.fm = 0;
    commandSettings.fmSelected = 0;
    Menu_SetText(ui_id::kModulation, String_Text(kStringModulationAm));
    Bar_SetText(ui_id::kBarModulation, "AM");
    if (commands) Send_InterfaceCommand(commandSettings.amFmCommand);
  } else {
    currentStation.fm = 1;
    commandSettings.fmSelected = 1;
    Menu_SetText(ui_id::kModulation, String_Text(kStringModulationFm));
    Bar_SetText(ui_id::kBarModulation, "FM");
    if (commands) Send_InterfaceCommand(commandSettings.fmAmCommand);
  }
  Set_SoundModulation(currentStation.fm);
}

void Apply_DrumSpeed(int index) {
  if (index < 0 || index >= 6) return;
  currentStation.drumSpeedIndex = static_cast<std::int16_t>(index);
  currentStation.drumSpeed = kDrumSpeeds[index];
  Load_ActiveCorrection();
  const std::uint32_t pixels = Pixels_PerLine(imageStore.width, currentStation.drumSpeed);
  // The workers read the width once per line; the sound card sizes its
  // next pass from it.
  Set_DisplayWidth(imageStore, pixels);
  Pane_SetText(ui_id::kPanePosition, std::to_string(pixels) + " Pixel");
  Set_CalibrationTexts();
}

void Apply_FoundDrumSpeed(int index) {
  if (index < 0) {
    Restore_UserDrumSpeed();
    return;
  }
  // A picture that ended before the main thread got here keeps its speed.
  if (index >= 6 || !Run_Active() || receptionState.pictureActive.load() != 1) return;
  if (foundDrumSpeed.userIndex < 0) foundDrumSpeed.userIndex = currentStation.drumSpeedIndex;
  foundDrumSpeed.lpm = kDrumSpeeds[index];
  Pause_LineClock();
  Apply_DrumSpeed(index);
  // The lines so far were cut at the wrong length: the picture and its
  // phasing start again, as at the start signal. The writer's advance of
  // rowCounter from the row it wrote loses to this restart.
  receptionState.phaseOffset = 0;
  receptionState.polarityDecided = 0;
  receptionState.rasterOp = kRopCopy;
  receptionState.rowCounter = 0;
  receptionState.firstPhasingRow = 0;  // phasing lines already, no start tone
  receptionState.phasingActive = 1;
  Resume_LineClock();
  Bar_SetValue(ui_id::kBarDrumSpeed, index);
}

bool Take_DrumSpeedCommand(int command, std::intptr_t param) {
  if (command != ui_id::kDrumSpeedFound) return false;
  Apply_FoundDrumSpeed(static_cast<int>(param));
  return true;
}

void Restore_UserDrumSpeed() {
  const int index = foundDrumSpeed.userIndex;
  if (!Run_Active() || index < 0 || index >= 6) {
    End_FoundDrumSpeed();
    return;
  }
  foundDrumSpeed = FoundDrumSpeed{};
  Apply_BarSpin(ui_id::kBarDrumSpeed, index);
  Bar_SetValue(ui_id::kBarDrumSpeed, index);
}

void Apply_Ioc(int index) {
  if (index < 0 || index > 1) return;
  currentStation.iocIndex = static_cast<std::int16_t>(index);
  currentStation.ioc = index == 0 ? 576 : 288;
  receptionState.doubleRows = static_cast<std::uint32_t>(index);
}

void Apply_Shift(int index) {
  if (index < 0 || index >= 9) return;
  commandSettings.shiftIndex = static_cast<std::int16_t>(index);
  Send_InterfaceCommand(commandSettings.shiftCommand[index]);
}

void Apply_SlewRate(int value) {
  if (value < 0 || value > 255) return;
  Set_SlewRate(static_cast<std::int16_t>(value));
}

void Apply_BarSpin(int id, int value) {
  if (id != ui_id::kBarDrumSpeed && id != ui_id::kBarIoc && id != ui_id::kBarShift && id != ui_id::kBarSlewRate) {
    return;
  }
  Pause_LineClock();
  switch (id) {
    case ui_id::kBarDrumSpeed:
      // The user's own choice wins over a speed read off the phasing
      // lines, and is what comes back after the picture.
      foundDrumSpeed = FoundDrumSpeed{};
      soundAcquisition.drumSpeedFound.store(0);
      Apply_DrumSpeed(value);
      break;
    case ui_id::kBarIoc: Apply_Ioc(value); break;
    case ui_id::kBarShift: Apply_Shift(value); break;
    case ui_id::kBarSlewRate: Apply_SlewRate(value); break;
    default: break;
  }
  Resume_LineClock();
}

void Confirm_ShiftDialog(int index) {
  if (index < 0 || index >= 9) return;
  Apply_Shift(index);
  Menu_SetText(ui_id::kShift, String_Format(kStringShift, std::to_string(kShifts[index]).c_str()));
  // The bar's spin button shows the shift in force, as after the slew-rate dialog.
  Bar_SetValue(ui_id::kBarShift, index);
}

void Set_SlewRateText() { Menu_SetText(ui_id::kSlewRate, String_Format(kStringSlewRate, static_cast<int>(Slew_Rate()))); }

void Confirm_SlewRateDialog(int value) {
  if (value < 0 || value > 255) return;
  Apply_SlewRate(value);
  Set_SlewRateText();
  Bar_SetValue(ui_id::kBarSlewRate, value);
}

void Move_LineStartLater() {
  const std::uint32_t n = Line_Pixels();
  if (n == 0) return;
  const std::uint32_t offset = receptionState.phaseOffset.load();
  const std::uint32_t s = receptionControls.shiftStep;
  receptionState.phaseOffset = offset < n ? static_cast<std::uint32_t>((std::uint64_t{offset} + s) % n) : 0u;
}

void Move_LineStartEarlier() {
  const std::uint32_t n = Line_Pixels();
  if (n == 0) return;
  // Both terms reduced first, so the sum stays non-negative.
  const std::uint32_t offset = receptionState.phaseOffset.load() % n;
  const std::uint32_t s = receptionControls.shiftStep % n;
  receptionState.phaseOffset = (offset + n - s) % n;
}

void Toggle_Polarity() {
  if (shellFlags.resyncMode) {
    Dos_Beep(1000, 100);
    return;
  }
  Wait_LineBoundary();
  if (receptionState.rasterOp.load() == kRopCopy) {
    Bar_SetText(ui_id::kBarPolarity, "~NEG");
    receptionState.rasterOp = kRopInverted;
    currentStation.inverted = 1;
  } else {
    Bar_SetText(ui_id::kBarPolarity, "~POS");
    receptionState.rasterOp = kRopCopy;
    currentStation.inverted = 0;
  }
}
