// Whether a driver plugin needs one of KIVO's serial ports: the NRD-535's
// does, a Hamlib rig on a network (a rigctld), Hamlib's dummy rig or one
// with its own device in rig_hamlib.conf does not. The settings page lets
// such a driver be chosen without an available port.
//
// Threads: main thread (reads rig_hamlib.conf from the current directory;
// one small file read).
#pragma once

#include <string>

struct HamlibConf;

// false for "rig_hamlib" when rig_hamlib.conf names its own device or a
// model that has no serial line (the dummy rig, a rigctld client); true for
// every other driver, and for rig_hamlib without a readable file.
bool Driver_NeedsComPort(const std::string& moduleName);

// The same rule for a Hamlib configuration not yet written (the page's
// fields): no serial port of KIVO's is needed with a device of its own, for
// the dummy rig or for a rigctld client.
bool Hamlib_NeedsComPort(const HamlibConf& conf);
