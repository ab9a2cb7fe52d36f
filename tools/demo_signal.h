// The signal generator's demo transmission as the sound card's "demo"
// device plays it: registered with the waveform input device by the
// programs that offer it (kivo, the tests, the soak).
#pragma once

#include "tools/siggen.h"

// Registers the demo transmission (platform/wave_in.h: Wave_SetDemoSource),
// sent at `linesPerMinute` (60 … 360; the window's demo keeps the usual
// 120, a headless receiver set to another drum speed gets the chart at its
// own speed). Any thread; call before a "demo" device is opened (a device
// open already keeps its speed).
void Register_DemoSignal(int linesPerMinute = 120);

// The state of one demo stream (what the device's `stream` points to): the
// demo transmission rendered at 8000 Hz, started again at its end.
struct DemoTransmission {
  FaxTransmission tx;
  AudioFormat format;
  AudioStream stream;
};
