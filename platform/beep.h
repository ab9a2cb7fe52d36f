// Beeps: a short tone on the default sound output where there is one,
// silent otherwise. Every beep is recorded so tests can see it.
//
// One background thread plays the tones on ALSA's "default" output, one
// after the other; a missing or busy device drops the tone without a word.
// Beeps start audible unless the environment variable KIVO_SILENT is "1".
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

struct BeepRecord {
  std::uint32_t frequencyHz;
  std::uint32_t durationMs;
  bool operator==(const BeepRecord&) const = default;
};

// Records the beep and sounds it in the background: frequency in Hz (37 to
// 32767 sound, others are only recorded), duration in milliseconds (a tone
// is cut at 2 s). While a few tones still wait, further ones are recorded
// but not sounded. Any thread; never blocks beyond a short lock.
void Dos_Beep(std::uint32_t frequencyHz, std::uint32_t durationMs);
// Beeps recorded since the last clear, oldest first (the last 10000 are
// kept). Any thread.
std::vector<BeepRecord> Beep_History();
void Beep_ClearHistory();
// Switches the sound off (tests, headless tools) or on; recording goes on.
// Switching off drops the tones still waiting. Any thread.
void Beep_SetAudible(bool audible);
// Waits until every waiting tone has been played or dropped, at most
// `limit`; true when the player is idle. Any thread (tests, shutdown).
bool Beep_WaitIdle(std::chrono::milliseconds limit);
