// Beeps: a short tone on the default sound output where there is one,
// silent otherwise. Every beep is recorded so tests can see it.
#pragma once

#include <cstdint>
#include <vector>

struct BeepRecord {
  std::uint32_t frequencyHz;
  std::uint32_t durationMs;
};

// Records the beep and sounds it in the background. Any thread; never blocks.
void Dos_Beep(std::uint32_t frequencyHz, std::uint32_t durationMs);
// Beeps recorded since the last clear. Any thread.
std::vector<BeepRecord> Beep_History();
void Beep_ClearHistory();
// Switches the sound off (tests, headless tools) or on; recording goes on.
void Beep_SetAudible(bool audible);
