// Sample-rate conversion to the 8000 samples per second everything after
// the device works at: a plain state record and three functions over float
// sample arrays. No device, no engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t kResampleOutRate = 8000;  // samples per second given out

// Converts a stream at any rate from 1000 to 384000 samples per second to
// 8000 by windowed-sinc interpolation (pass band to about 2.9 kHz, images
// above 4 kHz down by more than 60 dB when falling). Output sample m is the
// input's value at time m / 8000 s, computed with exact rational positions,
// so there is no drift; the filter is centred, so there is no delay. At
// 8000 the samples pass through unchanged.
struct Resampler {
  std::uint32_t inRate = kResampleOutRate;
  int taps = 0;                   // T: inputs used on each side of an output
  double halfWidth = 0;           // kernel half-width in input samples
  double cutoff = 0;              // cycles per input sample
  std::vector<float> kernel;      // kernel over |offset| / halfWidth = 0 … 1, tabulated
  std::vector<float> rows;        // cached weight rows, one per output phase (may be empty)
  std::vector<std::uint8_t> rowReady;
  std::vector<float> scratch;     // a row computed on the fly when not cached
  std::vector<float> input;       // input samples from index inputBase on
  std::int64_t inputBase = 0;
  std::uint64_t nextOut = 0;      // index of the next output sample
  std::uint64_t outputLimit = UINT64_MAX;  // never give more outputs than this
};
void Resampler_Init(Resampler& rs, std::uint32_t inRate);
// Takes `count` input samples and appends every output they complete.
void Resampler_Push(Resampler& rs, const float* in, std::size_t count, std::vector<float>& out);
// At the end of the input: appends the outputs still owed up to outputLimit
// (the input is taken as silent beyond its end).
void Resampler_Finish(Resampler& rs, std::vector<float>& out);
