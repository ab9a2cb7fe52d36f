// The driver's own short tones, for the two failures of RigOpen that the
// user should hear. ALSA is looked up at run time (libasound.so.2), so the
// driver loads and works on machines without it.
#pragma once

#include <cstdint>

// Plays a sine tone of frequencyHz for durationMs on the default sound
// output and returns when it has been played: about durationMs plus the
// output latency, never more than durationMs + 250 ms. Returns at once,
// silently, when there is no ALSA library or no output device. Never fails.
// One caller at a time.
void Tone_Sound(std::uint32_t frequencyHz, std::uint32_t durationMs);
