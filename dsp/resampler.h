// Sample-rate conversion to the 8000 samples per second everything after
// the device works at: a plain state record and three functions over float
// sample arrays, over libsoxr. No device, no engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr std::uint32_t kResampleOutRate = 8000;  // samples per second given out

struct soxr;  // libsoxr's converter (soxr_t)
struct Soxr_Delete {
  void operator()(soxr* s) const;
};

// Converts a stream at any rate from 1000 to 384000 samples per second to
// 8000 with libsoxr's medium quality (pass band to about 3.6 kHz, images
// above 4 kHz down by more than 90 dB when falling); the converter's own
// delay is taken out, so output sample m is the input's value at time
// m / 8000 s. At 8000 the samples pass through unchanged. One thread per
// converter (libsoxr is told to start none of its own).
struct Resampler {
  std::uint32_t inRate = kResampleOutRate;
  std::unique_ptr<soxr, Soxr_Delete> converter;  // null at 8000 (pass-through) or when it could not be made
  std::vector<float> scratch;                    // the converter's output before the limit is applied
  std::uint64_t nextOut = 0;                     // index of the next output sample
  std::uint64_t outputLimit = UINT64_MAX;        // never give more outputs than this
};
// Sets up a converter from `inRate`; false when libsoxr refuses it (no
// memory): the stream then passes through unconverted.
bool Resampler_Init(Resampler& rs, std::uint32_t inRate);
// Takes `count` input samples and appends every output they complete.
void Resampler_Push(Resampler& rs, const float* in, std::size_t count, std::vector<float>& out);
// At the end of the input: appends what the converter still holds and, when
// outputLimit is set, silence up to it (the input is taken as silent
// beyond its end).
void Resampler_Finish(Resampler& rs, std::vector<float>& out);
