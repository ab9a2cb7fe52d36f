// The signal generator's demo transmission as the sound card's "demo"
// device plays it: registered with the waveform input device by the
// programs that offer it (kivo, the tests, the soak).
#pragma once

#include "tools/siggen.h"

// Registers the demo transmission (platform/wave_in.h: Wave_SetDemoSource).
// Any thread; call before a "demo" device is opened.
void Register_DemoSignal();

// The state of one demo stream (what the device's `stream` points to): the
// demo transmission rendered at 8000 Hz, started again at its end.
struct DemoTransmission {
  FaxTransmission tx;
  AudioFormat format;
  AudioStream stream;
};
