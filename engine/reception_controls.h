// The controls that change a reception while it goes on: the spin buttons
// and buttons of the control bar, the modulation switch, the shift and
// slew-rate choices, and the command bytes they send to a converter
// interface that accepts commands.
//
// Everything here runs on the main thread. The workers read the values
// changed here once per line (drum speed through ImageStore.displayWidth,
// IOC through doubleRows, polarity through rasterOp, the line start through
// phaseOffset, the slew rate through Slew_Rate), so a change takes effect
// with the next line. The user interface is reached through shell/ui.h
// only, so the window and the tests run the same code.
#pragma once

#include <cstdint>

// What the controls keep for themselves. Main thread.
struct ReceptionControls {
  // Samples a press of the line-start buttons moves the line start: the
  // clock tick in milliseconds, taken once when the main window is created.
  std::uint32_t shiftStep = 32;
};
extern ReceptionControls receptionControls;

// Takes the line-start step from the system's timer interval, given in
// tenths of a millisecond (320 → 32 samples). Main thread, at window
// creation.
void Init_ReceptionControls(std::uint32_t timerIntervalTenths);

// Writes one command byte to the converter interface. During a run the
// byte goes through the run's open port (nothing is written when the run
// has none, as with the sound card). Otherwise the port of
// serialPortSettings is opened for this one byte with the chosen bit rate,
// line control and device control block; a failing open or set-up request
// is shown by the DOS error report with the system's return code and the
// byte is not sent. The write's own result is not reported. Returns 0, or
// the code of the failed open or set-up. Main thread; blocks for the port's
// set-up and the write (at most the write time-out of the port).
std::uint32_t Send_InterfaceCommand(std::uint8_t byte);

// Command 404: FM → AM or AM → FM for the current station and the command
// settings, with the menu text of 404, the text of button 9815 and, for a
// V24-serial converter that accepts commands, the converter's command byte
// (switching to AM sends the byte of "AM -> FM:", to FM the byte of
// "FM -> AM:"). A running sound-card run demodulates the new way from its
// next line on. Main thread.
void Switch_Modulation();

// The values of the control bar's spin buttons, applied once the user has
// finished changing one (callers pause the line clock around them, see
// Apply_BarSpin). Out-of-range values are ignored. Main thread.
// 9808: drum-speed index 0 … 5 (60 … 360 lines per minute): correction
// row, drum speed, pixels per line, position pane and menu items 506/507.
void Apply_DrumSpeed(int index);
// Command 421, posted by the sound card's acquisition: `index` 0 … 5 is
// the drum speed read off the running picture's phasing lines. While the
// picture runs, the run switches to it as the control bar's drum speed
// would (line clock paused on a line boundary) and the picture begins
// again at the new line length: row 0, phasing from the start, line start
// and polarity as after a start signal. The user's speed is remembered.
// `index` −1: the picture has ended, the user's drum speed comes back
// (Restore_UserDrumSpeed). Main thread; blocks up to one line period while
// a run is active.
void Apply_FoundDrumSpeed(int index);
// Command 421 and its parameter handed to Apply_FoundDrumSpeed; false
// (nothing done) for any other command. Main thread.
bool Take_DrumSpeedCommand(int command, std::intptr_t param);
// The user's drum speed back after a found one (foundDrumSpeed of
// engine/reception_run.h): during a run as the control bar would set it;
// without one (the run has ended) as End_FoundDrumSpeed, so that the
// picture in the store keeps the line length it was received with.
// Nothing when no found speed is in force. Main thread.
void Restore_UserDrumSpeed();
// 9810: IOC index 0 (576) or 1 (288), with line doubling for 288.
void Apply_Ioc(int index);
// 9817: shift index 0 … 8; sends the shift's command byte.
void Apply_Shift(int index);
// 9818: slew rate 0 … 255, taken by the sound-card thread from its next line.
void Apply_SlewRate(int value);

// The end of spinning of control-bar spin button `id` (9808, 9810, 9817,
// 9818) with its new `value`: pauses the line clock on a line boundary,
// applies the value, restarts the line clock (with the new drum speed's
// period). Other ids do nothing. Main thread; blocks up to one line period
// while a run is active.
void Apply_BarSpin(int id, int value);

// The shift dialog's "~OK": applies the shift index (as 9817 does) and
// puts the shift into the text of menu item 403. Main thread.
void Confirm_ShiftDialog(int index);
// The slew-rate dialog's "~Ok": applies the slew rate, puts it into the
// text of menu item 415 and shows it in spin button 9818. Main thread.
void Confirm_SlewRateDialog(int value);
// The text of menu item 415 for the current slew rate. Main thread.
void Set_SlewRateText();

// Buttons 9806 and 9807: the line start moves receptionControls.shiftStep
// samples later (9806) or earlier (9807), wrapping within the pixels per
// line. Nothing happens while the pixels per line are 0. Main thread.
void Move_LineStartLater();
void Move_LineStartEarlier();

// Button 9809: switches the polarity ("POS" ↔ "NEG") of the picture and the
// current station. While a resynchronise mode of the view is on it only
// beeps. During a run the switch waits for the next line boundary, so a
// line is never half positive and half negative. Main thread; blocks up to
// one line period while a run is active.
void Toggle_Polarity();
