// The spectrum window's computing side: a drawing thread that wakes once
// per line ("\SEM32\KIVO_Spektrum", posted by the line clock while the
// window is open) and turns the line's samples into what the window shows:
//   - the level bar: the samples at every 16th position, each as one of 16
//     levels (sample ÷ 16), walked through in order; the window shows the
//     last one and how often each level came up;
//   - with the sound card, the audio spectrum of the line's samples from 0
//     to 3000 Hz as the receiver delivers them, with the two frequencies
//     that the input tuning takes as black and white, so the user can tune
//     the receiver until the signal's two tones sit on them.
// The thread never touches a window: it keeps the newest frame under a lock
// and calls a notify function, which the window uses to repaint on its own
// thread.
//
// Threads: Spectrum_Open and Spectrum_Close are for the main thread; the
// computation functions may run on any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/reception_state.h"

// The FFT length of the audio spectrum (8000 samples/s: 7.8125 Hz a bin)
// and the highest frequency shown.
inline constexpr std::uint32_t kSpectrumFftSize = 1024;
inline constexpr double kSpectrumBinHz = 8000.0 / kSpectrumFftSize;
inline constexpr std::uint32_t kSpectrumTopHz = 3000;
// Display bins from 0 Hz to kSpectrumTopHz inclusive.
inline constexpr std::size_t kSpectrumBins = static_cast<std::size_t>(kSpectrumTopHz / kSpectrumBinHz) + 1;
// The floor of the spectrum: no bin is reported below it (dB).
inline constexpr float kSpectrumFloorDb = -120.0f;

// The incoming frequencies the decoding takes as black and white. Without
// input tuning the discriminator's own (1900 and 1100 Hz); with a black
// frequency f_b the tuning moves f_b to black and f_b + 800 Hz to white.
struct TuningMarkers {
  std::uint32_t blackHz = 0;
  std::uint32_t whiteHz = 0;
};
TuningMarkers Tuning_Markers(std::uint32_t soundTuning);

// Where a tone of `incomingHz` lies in the samples the sound card delivers
// (after the input tuning): unchanged without tuning, otherwise mirrored to
// f_b + 1900 − f. Any thread.
double Tuned_Frequency(double incomingHz, std::uint32_t soundTuning);

// The FFT plan and its buffers. Plans are made and freed under one lock
// (FFTW's planner is not thread-safe); the transform itself runs on the
// owner's thread without it.
struct SpectrumAnalyser;
struct SpectrumAnalyserFree {
  void operator()(SpectrumAnalyser* analyser) const;
};
using SpectrumAnalyserPtr = std::unique_ptr<SpectrumAnalyser, SpectrumAnalyserFree>;
// Makes an analyser for kSpectrumFftSize points. Any thread; allocates.
SpectrumAnalyserPtr Make_SpectrumAnalyser();

// The power spectrum of `count` 8-bit unsigned samples at 8000 Hz (128 is
// silence): the average over Hann-windowed segments of kSpectrumFftSize
// samples overlapping by half (fewer samples are padded with silence), in
// dB relative to a full-scale sine, bin k at k × kSpectrumBinHz, k = 0 …
// kSpectrumFftSize ÷ 2. One thread per analyser; no allocation once `power`
// has its size.
void Audio_PowerSpectrum(SpectrumAnalyser& analyser, const std::uint8_t* samples, std::size_t count,
                         std::vector<float>& power);

// The spectrum as the receiver delivers it, from the power spectrum of the
// tuned samples: display bin k (0 … kSpectrumBins − 1, k × kSpectrumBinHz)
// takes the power at Tuned_Frequency of its frequency, interpolated between
// bins; kSpectrumFloorDb where that lies outside 0 … 4000 Hz. Any thread.
void Incoming_Spectrum(const std::vector<float>& tunedPower, std::uint32_t soundTuning,
                       std::vector<float>& out);

// The level bar's walk over one line: for p = 0, 16, 32, … below n, the
// level sample[p] ÷ 16 (0 … 15). It stops early when `open` is cleared
// meanwhile (the window is closing). Any thread.
struct LevelWalk {
  std::uint32_t last = 0;                 // the level of the last bar drawn
  std::array<std::uint32_t, 16> counts{}; // how often each level came up
  std::uint32_t bars = 0;                 // bars drawn
  bool interrupted = false;               // `open` was cleared during the walk
};
LevelWalk Walk_Levels(const std::uint8_t* samples, std::uint32_t n, const std::atomic<std::uint32_t>& open);

// The level bar inside a control w pixels wide and h pixels high: a bar
// for level v spans x = v × step … v × step + half, and from 2 pixels above
// the bottom to `height` above it.
struct LevelBarGeometry {
  std::uint32_t step = 0;
  std::uint32_t half = 0;
  std::uint32_t height = 0;
};
LevelBarGeometry Level_BarGeometry(std::uint32_t w, std::uint32_t h);

// What the window shows; the thread replaces it once per line.
struct SpectrumFrame {
  std::uint64_t lines = 0;       // lines handled since the window opened
  LevelWalk levels;
  bool audio = false;            // powerDb holds a spectrum (sound card)
  std::vector<float> powerDb;    // kSpectrumBins values, dB, incoming frequencies
  TuningMarkers markers;         // of the tuning the spectrum was made with
};

// One line of the drawing thread: walks the levels of the run's line
// buffer (inside the critical section) and, for the sound card, computes
// the spectrum of its raw buffer (through the device) with the tuning in
// force (soundTuning). Returns
// false when the window closed during the walk; the frame then keeps its
// old values. With 0 pixels per line it returns true and leaves the frame.
// Drawing thread (or a test); blocks only for the critical section.
struct SpectrumLineState {
  SpectrumAnalyserPtr analyser;
  std::vector<std::uint8_t> samples;
  std::vector<std::uint8_t> line;  // the sound card's demodulated line, for the bar
  std::vector<float> tunedPower;
};
bool Spectrum_Line(SpectrumLineState& state, const RunContext& run, SpectrumFrame& frame);

// Called by the drawing thread after each new frame; must not block.
using SpectrumNotify = void (*)(void* context);

// Opens the window's computing side for the run `run` (its buffers and
// semaphores stay alive while the thread needs them): sets the
// spectrum-open flag, so the line clock posts "\SEM32\KIVO_Spektrum", and
// starts the drawing thread. false (nothing started) without a run, when
// already open, or when the thread cannot be started. Main thread.
bool Spectrum_Open(std::shared_ptr<RunContext> run, SpectrumNotify notify, void* context);
// Clears the flag, wakes the thread and waits for it to end: at once when
// no line comes any more, otherwise after the line in hand. Does nothing
// when not open. Main thread.
void Spectrum_Close();
// True between Spectrum_Open and Spectrum_Close. Main thread.
bool Spectrum_IsOpen();
// The run the open window shows, or null. Main thread.
std::shared_ptr<RunContext> Spectrum_Run();
// A copy of the newest frame. Any thread; holds the frame's lock briefly.
SpectrumFrame Spectrum_LatestFrame();
