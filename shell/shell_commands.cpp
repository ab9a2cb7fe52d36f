/*
 * Decides which menu items and bar buttons can be used, and carries out a few small commands on
 * the shared settings records. Apply_CreationRules sets the full starting state, while
 * Apply_SettingsRules brings a configured program into line again from the same facts: picture
 * width, port, receiver, accepted commands and converter type. The calibration and auto-start
 * commands change the globals first and, where the value is kept, write it to the profile at once.
 * Later calls override earlier ones for the same id, so the order within the rules matters.
 */
#include "shell/shell_commands.h"

#include <cstring>
#include <string>

#include "config/port_probe.h"
#include "config/profile_store.h"
#include "config/records.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "output/picture_state.h"
#include "resources/string_table.h"
#include "shell/image_store.h"
#include "shell/ui.h"
#include "shell/view_zoom.h"
#include "stations/station_entry.h"

ShellFlags shellFlags;

namespace {

constexpr int kStringShift = 21022;
constexpr int kStringModulationFm = 21023;
constexpr int kStringModulationAm = 21024;
constexpr int kStringCalibrate = 21034;
constexpr int kStringCalibrationClear = 21035;

// The spin buttons switch together with the IOC spin button 9810.
void Bar_EnablePaired(int id, bool enabled) {
  Bar_Enable(id, enabled);
  // 9810 is shared by all the pairs and keeps the state of the last call. A pair that is to end
  // enabled must therefore be switched after the pairs that are disabled.
  Bar_Enable(9810, enabled);
}

bool Configured() { return imageStore.width != 0; }
bool Port_Set() { return serialPortSettings.baudRate != 0; }

void Enable_StartCommands(bool enabled) {
  for (int id : {9803, 9816}) Bar_Enable(id, enabled);
  for (int id : {401, 414, 412, 413}) Menu_Enable(id, enabled);
}

void Set_CommandTexts() {
  // An index outside 0 … 8, as a damaged profile could hold, falls back to the first shift instead
  // of reading past the table.
  const int shift = commandSettings.shiftIndex >= 0 && commandSettings.shiftIndex < 9
                        ? kShifts[commandSettings.shiftIndex]
                        : kShifts[0];
  Menu_SetText(403, String_Format(kStringShift, std::to_string(shift).c_str()));
  // The modulation in force, as the switch itself and button 9815 show it.
  Menu_SetText(404, String_Text(Modulation_IsFm() ? kStringModulationFm : kStringModulationAm));
}

}  // namespace

// Speed and ioc are each held as a value and an index, so both are set together. Only memory
// changes here: neither the profile nor the menu texts are touched.
void Reset_ReceptionParameters() {
  currentStation.drumSpeed = 120;
  currentStation.drumSpeedIndex = 2;
  currentStation.ioc = 576;
  currentStation.iocIndex = 0;
  currentStation.fm = 1;
  currentStation.inverted = 0;
  receptionState.startMode = 0;
  receptionState.doubleRows = 0;
  receptionState.rasterOp = kRopCopy;
  pictureSaved = true;
  currentFileName.clear();
}

void Set_CalibrationTexts() {
  const int speed = currentStation.drumSpeedIndex >= 0 && currentStation.drumSpeedIndex < 6
                        ? kDrumSpeeds[currentStation.drumSpeedIndex]
                        : 120;
  Menu_SetText(506, String_Format(kStringCalibrate, speed));
  Menu_SetText(507, String_Format(kStringCalibrationClear, speed));
}

void Start_Calibration() {
  shellFlags.calibrationMode[0] = true;
  shellFlags.calibrationMode[1] = true;
  const int index = currentStation.drumSpeedIndex;
  // The speed's row no longer counts as cleared. An index outside 0 … 5 skips only this mark; both
  // calibration flags are set regardless.
  if (index >= 0 && index < 6) correctionRowCleared[index] = false;
}

void Clear_Alignment() {
  const int index = currentStation.drumSpeedIndex;
  if (index < 0 || index >= 6) return;
  // Zeroes the row of the current drum speed only; the other speeds keep their corrections. The
  // profile key holds the whole table, so all rows are written back below.
  std::memset(correctionTable[index], 0, sizeof correctionTable[index]);
  Menu_Enable(507, false);
  correctionRowCleared[index] = true;
  Write_ProfileKey(kKeyCorrectionTable, correctionTable, sizeof correctionTable);
}

void Toggle_AutoStart() {
  // Any value other than 1 counts as off: 1 becomes 0, while 0 or a stray 7 becomes 1.
  autoStart = autoStart == 1 ? 0 : 1;
  Menu_Check(508, autoStart == 1);
  Write_ProfileKey(kKeyAutoStart, &autoStart, sizeof autoStart);
}

bool Receiver_Set() {
  return receiverBinding.receiverEnabled == 1 && receiverBinding.driverName[0] != '\0';
}

void Apply_CreationRules(bool timerHasEntry) {
  Bar_EnablePaired(9817, false);
  Bar_EnablePaired(9818, false);
  Set_CalibrationTexts();
  Menu_Enable(507, true);
  Menu_Enable(201, false);
  Menu_Enable(202, false);
  Menu_Check(508, autoStart == 1);
  // The steps up to here also apply without a picture format, so they stand before the early
  // return.
  Check_ZoomItems(imageStore.zoomCommand);

  if (!Configured()) {
    // Without a picture format nothing can be received; the first probed
    // port becomes the set-up so that the notebook starts from it.
    serialPortSettings = portTable[0];
    // 9810, 9817 and 9818 are already off through the paired calls at the top.
    for (int id = 9801; id <= 9809; ++id) Bar_Enable(id, false);
    Bar_Enable(9815, false);
    // "~Auto" too: it would start a run on a picture of width 0.
    Bar_Enable(9816, false);
    return;
  }
  for (int id : {200, 300, 400, 418}) Menu_Enable(id, true);
  if (Port_Set()) {
    Enable_StartCommands(true);
    // This decides 415 only when commands are accepted; the other two branches at the end set it
    // themselves.
    if (converterType == 4) Menu_Enable(415, true);
    Menu_Enable(416, timerHasEntry);
  } else {
    Enable_StartCommands(false);
  }
  for (int id : {9801, 9802, 9804, 9806, 9807, 9809}) Bar_Enable(id, false);
  Bar_EnablePaired(9808, false);
  if (Receiver_Set()) Menu_Enable(505, true);

  // Accepted commands take precedence over converter type 4, so the order of these tests matters.
  if (commandSettings.commandsAccepted == 1) {
    Set_CommandTexts();
    Menu_Enable(403, true);
    Menu_Enable(404, true);
    Bar_Enable(9815, true);
  } else if (converterType == 4) {
    Menu_Enable(403, false);
    for (int id : {404, 415}) Menu_Enable(id, true);
    Bar_Enable(9815, true);
    // Comes after the call for 9808, which turned 9810 off, so 9810 ends enabled here.
    Bar_EnablePaired(9818, true);
  } else {
    for (int id : {403, 404, 415}) Menu_Enable(id, false);
    Bar_Enable(9815, false);
    Bar_EnablePaired(9818, false);
  }
}

void Apply_SettingsRules() {
  if (!Configured()) return;
  // 418 too: configured on the first start, the timer schedule can be
  // set up at once, not only after a restart.
  for (int id : {200, 300, 400, 418}) Menu_Enable(id, true);
  Enable_StartCommands(Port_Set());
  for (int id : {9801, 9802, 9804, 9806, 9807, 9809}) Bar_Enable(id, false);
  Bar_EnablePaired(9808, false);
  // Works both ways, so 505 is also turned off when the receiver is no longer set; the creation
  // rules only turn it on.
  Menu_Enable(505, Receiver_Set());

  if (commandSettings.commandsAccepted == 1) {
    for (int id : {403, 404}) Menu_Enable(id, true);
    Bar_Enable(9815, true);
  } else if (converterType == 4) {
    Menu_Enable(403, false);
    for (int id : {404, 415}) Menu_Enable(id, true);
    Bar_Enable(9815, true);
    Bar_EnablePaired(9818, false);
  } else {
    for (int id : {403, 404, 415}) Menu_Enable(id, false);
    Bar_Enable(9815, false);
    Bar_EnablePaired(9818, false);
  }
}
