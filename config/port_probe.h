// The port table: what each of the serial ports COM1 … COM8 offered when
// the program started, filled once by Probe_Ports and updated by the
// settings notebook for the chosen port.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "config/records.h"

inline constexpr int kPortCount = 8;

// One entry per port, COM1 first. An entry whose port could not be opened
// has portName "n.a." and rateCount 0.
extern SerialPortSettings portTable[kPortCount];

// Opens each port COM1 … COM8 in turn (exclusively, existing devices only;
// a port whose KIVO_COMn is "none" is not opened at all), records its
// current bit rate, how many leading rates of kRateList it accepts, its line
// control and device control block, and closes it again. Then the saved
// "KIVO-Port" record wins over the probe for the entry of portIndex when its
// baudRate is not 0; otherwise portIndex becomes 0 and the COM1 entry is
// copied into serialPortSettings. Leaves each probed port at the last rate
// it accepted. Main thread, at window creation, after Read_Profile; blocks
// for the ports' requests (milliseconds per port).
void Probe_Ports();
