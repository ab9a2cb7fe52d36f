// The dialogs of the reception controls: shift (2000, modeless),
// slew rate (2100, modal) and the spectrum window (9000, modeless).
//
// Threads: main thread only.
#pragma once

class QDialog;
class QWidget;

// Command 403: the shift dialog, filled with the nine shifts and the
// current one. "~OK" applies the chosen shift (its command byte goes to the
// converter) and names it in menu item 403; any button closes it. A second
// 403 while it is open brings the open one to the front. Returns it.
QDialog* Show_ShiftDialog(QWidget* owner);

// Command 415: the slew-rate dialog (0 … 255, the current rate), modal;
// "~Ok" applies the rate, names it in menu item 415 and shows it in spin
// button 9818. Returns once the dialog has closed (QDialog's result).
int Run_SlewRateDialog(QWidget* owner);

// Command 410: the spectrum window over the run in progress; it stays open
// after the run has ended until the user closes it, and closing it ends its
// drawing thread before it returns. A second 410 brings the open one to
// the front. Null when no run exists.
QDialog* Show_SpectrumDialog(QWidget* owner);
