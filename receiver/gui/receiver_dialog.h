// Dialog 9850 "Empfängersteuerung" (command 505, F12): tunes the receiver
// through the driver plugin chosen in the settings, sending every change
// of frequency, mode or filter at once.
//
// Threads: main thread only. The dialog binds the driver (a library load)
// and hands it to the rig worker (receiver/rig_worker.h), which makes every
// driver call; the window never waits for the rig. While RigOpen runs the
// dialog says "verbinde…"; a call not answered within its bound (3 s for
// the open, 1 s for a send or a query) and every failure the driver reports
// show a message that names the rig and the step. Once a second it asks
// the rig where it is tuned and shows that on its own line.
#pragma once

class QDialog;
class QWidget;

// Opens the dialog modeless with `owner` (the main window) as its owner and
// returns it. When the driver cannot be bound, shows "Fehler bei der
// Initialisierung des Treibers" (caption "Rig-Treiber"), disables menu item
// 505, switches receiver control off in the configuration and returns null.
// A failing RigOpen beeps once (1000 Hz, 100 ms), says what failed, and the
// dialog stays usable. With no frequency ever set the dialog sends nothing
// at its opening: the rig's own frequency, mode and filter become the
// setting. While it is open, item 505 is disabled and a second 505 brings
// the open dialog to the front. "Ende" (and closing the window) writes the
// setting, closes the receiver, frees the driver and enables 505 again if
// a receiver is still set.
QDialog* Show_ReceiverDialog(QWidget* owner);

// The open dialog, null when none is open.
QDialog* Open_ReceiverDialog();
