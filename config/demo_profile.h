// The settings of the built-in demo: the sound card with the demo
// transmission as its device, automatic start and automatic saving, the
// grey picture ("256 Graustufen"). For `kivo --demo` and the demo script.
#pragma once

// Fills the process-wide records with the demo settings (a standard
// weather-fax broadcast: black 1500 Hz, white 2300 Hz).
void Set_DemoSettings();

// Writes KIVO.INI of the current directory with the demo settings when it
// does not exist yet (an existing profile is the user's and stays). False
// when it cannot be written. Main thread, before the window exists.
bool Write_DemoProfileIfMissing();
