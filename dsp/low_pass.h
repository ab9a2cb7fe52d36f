// The FIR low-pass both grey demodulators filter their mixed-down signal
// with: a Blackman-windowed sinc of unity gain at 0 Hz.
#pragma once

#include <vector>

// `taps` coefficients (odd, at least 3; an even count is made odd) cutting
// at `cutoffHz` for `sampleRate`. Allocates.
std::vector<float> Design_LowPass(float sampleRate, float cutoffHz, int taps);
