// The input tuning: the receiver's tuning knob in software, outside the
// decoding.
//
// The sound-card discriminator calls a window "high" from about 1600 Hz on
// and our phasing and polarity rules expect black to be the high tone. A
// standard broadcast received in USB is the mirror image (black 1500 Hz,
// white 2300 Hz). The tuning mirrors and shifts the spectrum so that the
// black frequency f_b of the incoming signal lands on 1900 Hz and its white
// (f_b + 800 Hz) on 1100 Hz: every sample becomes the real part of
// conj(analytic signal) · e^(j2π(f_b + 1900)t), so a tone of f Hz comes out
// at f_b + 1900 − f Hz with its amplitude kept.
//
// The analytic signal is the input (delayed) plus j times its Hilbert
// transform from a 63-tap Kaiser-windowed FIR; the mirror image of a tone
// between 300 and 3700 Hz stays below −55 dB. The output is late by
// kTuningDelaySamples, which the phasing takes up like any rotation.
//
// Everything here works at 8000 samples per second on float samples, full
// scale ±1, before the 8-bit conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Samples by which the tuned output lags its input (half the FIR).
inline constexpr std::size_t kTuningDelaySamples = 31;

// Samples between two exact settings of the tuning's oscillator.
inline constexpr std::uint64_t kTuningAnchor = 64;

// The tuning's state between two calls: the FIR history and the mixing
// oscillator. One per stream.
struct InputTuning {
  std::uint32_t blackHz = 0;    // 0: pass the samples through unchanged
  double phase = 0;             // mixing oscillator, cycles 0 … 1
  double step = 0;              // cycles per sample: (blackHz + 1900) / 8000, reduced to 0 … 1
  // The oscillator's cosine and sine now, stepped by rotation and worked
  // out afresh from `phase` every kTuningAnchor samples of the stream (a
  // sine and a cosine per sample cost more than the rest of the tuning,
  // and anchoring at fixed stream positions keeps any split of the
  // stream giving the same samples).
  double cosNow = 1, sinNow = 0;
  double stepCos = 1, stepSin = 0;
  std::uint64_t taken = 0;      // samples tuned so far
  std::size_t next = 0;         // where the next sample goes in `history`
  std::array<float, 128> history{};  // the last 64 inputs, stored twice for a contiguous window
};

// Starts a stream with the black frequency blackHz (Hz, 0 = no tuning):
// empty history, oscillator at phase 0. Any thread.
void Tuning_Init(InputTuning& tuning, std::uint32_t blackHz);

// Tunes `count` samples in place (8000 Hz, ±1 full scale). Splitting a
// stream into calls of any sizes gives the same samples as one call. One
// thread per stream; never blocks.
void Tuning_Apply(InputTuning& tuning, float* samples, std::size_t count);

// The 8-bit unsigned sample of a float sample: 128 + 127 x, rounded half
// away from zero and clipped to 0 … 255 (the signal generator's WAV encoding).
std::uint8_t Sample_ToU8(float x);
// The inverse for 8-bit input: (v − 128) / 127.
float Sample_FromU8(std::uint8_t v);

// Tunes an 8-bit stream: each sample is taken as (v − 128) / 127, tuned and
// converted back. For programs whose samples are already 8-bit; prefer
// tuning before the conversion where the wider samples exist. In and out may
// be the same buffer. One thread per stream.
void Tuning_ApplyU8(InputTuning& tuning, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count);
