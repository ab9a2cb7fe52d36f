// Dialog 9850 "Empfängersteuerung" (command 505, F12): tunes the receiver
// through the driver plugin chosen in the settings, sending every change
// of frequency, mode or filter at once.
//
// Threads: main thread only. The driver is called synchronously from the
// dialog's handlers: opening blocks for the load and RigOpen (rig_nrd about
// 0.1 s, a Hamlib rig up to its time-out) plus the first send, every change
// for one driver call plus 0.1 s after a mode or filter change.
#pragma once

class QDialog;
class QWidget;

// Opens the dialog modeless with `owner` (the main window) as its owner and
// returns it. When the driver cannot be bound, shows "Fehler bei der
// Initialisierung des Treibers" (caption "Rig-Treiber"), disables menu item
// 505, switches receiver control off in the configuration and returns null.
// A failing RigOpen beeps once (1000 Hz, 100 ms) and the dialog opens all
// the same. While it is open, item 505 is disabled and a second 505 brings
// the open dialog to the front. "Ende" (and closing the window) writes the
// setting, closes the receiver, frees the driver and enables 505 again if
// a receiver is still set.
QDialog* Show_ReceiverDialog(QWidget* owner);

// The open dialog, null when none is open.
QDialog* Open_ReceiverDialog();
