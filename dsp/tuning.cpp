#include "dsp/tuning.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/hilbert.h"

namespace {

constexpr int kHalf = static_cast<int>(kTuningDelaySamples);  // FIR taps on each side
constexpr std::size_t kRing = 64;                             // history length, a power of two
constexpr double kRate = 8000.0;
constexpr double kMirrorHz = 1900.0;  // where black lands
static_assert(2 * kHalf + 1 <= static_cast<int>(kRing));
static_assert(kHalf == kHilbertHalf, "the tuning's delay is the Hilbert FIR's half length");

}  // namespace

void Tuning_Init(InputTuning& tuning, std::uint32_t blackHz) {
  tuning = InputTuning{};
  tuning.blackHz = blackHz;
  // Only the frequency modulo the sample rate matters to a sampled
  // oscillator, so any black frequency gives the mirror mapping.
  const double cycles = (static_cast<double>(blackHz) + kMirrorHz) / kRate;
  tuning.step = cycles - std::floor(cycles);
  tuning.stepCos = std::cos(2.0 * std::numbers::pi * tuning.step);
  tuning.stepSin = std::sin(2.0 * std::numbers::pi * tuning.step);
  (void)Hilbert_OddTaps();
}

void Tuning_Apply(InputTuning& tuning, float* samples, std::size_t count) {
  if (tuning.blackHz == 0) return;
  const auto& taps = Hilbert_OddTaps();
  std::size_t p = tuning.next;
  double phase = tuning.phase;
  for (std::size_t i = 0; i < count; ++i) {
    tuning.history[p] = samples[i];
    tuning.history[p + kRing] = samples[i];
    // w[0 … 62] are the inputs n − 62 … n; w[kHalf] is the sample the
    // Hilbert output belongs to.
    const float* w = &tuning.history[p + kRing - 2 * kHalf];
    double hilbert = 0;
    for (int k = 0; k < kHilbertOddTaps; ++k) {
      const int m = 2 * k + 1;
      hilbert += taps[static_cast<std::size_t>(k)] * (w[kHalf - m] - w[kHalf + m]);
    }
    if (tuning.taken % kTuningAnchor == 0) {
      const double angle = 2.0 * std::numbers::pi * phase;
      tuning.cosNow = std::cos(angle);
      tuning.sinNow = std::sin(angle);
    }
    // Re{(x − j·H{x}) · (cos + j·sin)} = x·cos + H{x}·sin.
    samples[i] = static_cast<float>(w[kHalf] * tuning.cosNow + hilbert * tuning.sinNow);
    const double nextCos = tuning.cosNow * tuning.stepCos - tuning.sinNow * tuning.stepSin;
    tuning.sinNow = tuning.cosNow * tuning.stepSin + tuning.sinNow * tuning.stepCos;
    tuning.cosNow = nextCos;
    ++tuning.taken;
    phase += tuning.step;
    if (phase >= 1.0) phase -= 1.0;
    p = (p + 1) & (kRing - 1);
  }
  tuning.next = p;
  tuning.phase = phase;
}

std::uint8_t Sample_ToU8(float x) {
  const double v = 128.0 + 127.0 * static_cast<double>(x);
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::lround(v));
}

float Sample_FromU8(std::uint8_t v) { return static_cast<float>((static_cast<int>(v) - 128) / 127.0); }

void Tuning_ApplyU8(InputTuning& tuning, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t count) {
  float block[256];
  while (count > 0) {
    const std::size_t n = std::min(count, std::size(block));
    for (std::size_t i = 0; i < n; ++i) block[i] = Sample_FromU8(in[i]);
    Tuning_Apply(tuning, block, n);
    for (std::size_t i = 0; i < n; ++i) out[i] = Sample_ToU8(block[i]);
    in += n;
    out += n;
    count -= n;
  }
}
