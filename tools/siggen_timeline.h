// Internals shared by the generator's renderers: the timeline of a
// transmission at one sample rate, and the counter-based noise source.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/siggen.h"

struct SignalTimeline {
  const FaxTransmission* tx = nullptr;
  double samplesPerSecond = 0;
  double lineSeconds = 0;                  // 60 / lpm
  double lineSamples = 0;                  // samples per transmission line (may be fractional)
  int pulse = 0;                           // line-start pulse in samples
  std::vector<double> startSeconds;        // one per segment, plus the end
  std::vector<std::int64_t> startSample;   // one per segment, plus the end
};

// The timeline of `tx` at `samplesPerSecond`; keeps a pointer to tx, which
// must outlive it.
SignalTimeline Make_Timeline(const FaxTransmission& tx, double samplesPerSecond);
// Start of line k of segment i (k may equal the segment's line count).
std::int64_t Timeline_Line_Start(const SignalTimeline& tl, std::size_t i, std::int64_t k);
// What the timeline holds at sample s.
ToneSample Timeline_Tone(const SignalTimeline& tl, std::int64_t s);

// Noise that depends only on (seed, index): any rendering order, block size
// or thread gives the same values.
std::uint64_t Noise_Bits(std::uint64_t seed, std::uint64_t index);
double Noise_Uniform(std::uint64_t seed, std::uint64_t index);   // [0, 1)
double Noise_Gaussian(std::uint64_t seed, std::uint64_t index);  // mean 0, variance 1
