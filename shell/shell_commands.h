// The commands the shell does itself (calibration, autostart) and the
// enabling rules of the menus and the control bar, on the user-interface
// operations of shell/ui.h so that they run the same in the window and in
// tests.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

// Flags of the shell that the view and the run's end read.
struct ShellFlags {
  bool calibrationMode[2] = {false, false};  // set by "~Abgleich": the next line drawn is a calibration line
  bool resyncMode = false;                   // set by 302 and 307 until the picture was resynchronised
  int resyncKind = 0;                        // 0: whole picture (302); 1: from one line on (307)
};
extern ShellFlags shellFlags;

// The start values of the reception parameters at window creation: 120
// lines per minute, IOC 576, FM, no start mode, no line doubling, normal
// (not inverted) copying; the picture counts as saved and not loaded.
void Reset_ReceptionParameters();

// Menu items 506 and 507 get "Abgleich - %d Upm" and "Abgleich löschen -
// %d Upm" with the drum speed of the calibration (the current one).
void Set_CalibrationTexts();

// 506 "~Abgleich": both calibration flags on, the row no longer counts as
// cleared.
void Start_Calibration();

// 507 "Abgleich ~löschen": zeroes the correction row of the current drum
// speed, disables 507, marks the row cleared and writes "KIVO-korr" (a
// failed write is not reported). Blocks for a small file write.
void Clear_Alignment();

// 508 "A~utostart": inverts the setting, sets the check mark to match and
// writes "KIVO-Autostart" (a failed write is not reported).
void Toggle_AutoStart();

// The enabling rules at window creation. `timerHasEntry`: the timer
// schedule holds at least one entry (416 is enabled only then). With the
// image store not configured (width 0) the first probed port becomes the
// serial set-up; the caller shows the warning dialog.
void Apply_CreationRules(bool timerHasEntry);

// The enabling rules after the settings notebook was closed with OK.
void Apply_SettingsRules();

// True when a receiver driver is bound: the settings name a driver and
// enable the receiver.
bool Receiver_Set();
