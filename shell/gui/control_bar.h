// The control bar's behaviour (dialog 9800; its layout is control_bar.ui):
// the spin buttons filled and applied, the buttons' commands, and the
// reception-control commands of the "~Fax" menu and the accelerators.
//
// Threads: main thread only.
#pragma once

class QWidget;

// Fills the spin buttons of the loaded bar from the current station and
// the command settings and connects every control. A spin button applies
// its value once the user has finished changing it: after a step (arrow
// key, wheel, or when a held arrow button is released) or when the typed
// text is confirmed (Return, focus leaving) — never per typed digit.
void Setup_ControlBar(QWidget* bar);

// Commands 403, 404, 410, 415, 417, 419 and 450 … 453 after the dispatcher
// has set the scroll bars up. 403 shows the shift dialog (modeless), 415
// runs the slew-rate dialog (modal), 410 shows the spectrum window while a
// run is active, 450/451 click the line-start buttons and 452/453 step the
// drum-speed spin button (both only while those controls are enabled).
void Reception_ControlCommand(int command);
