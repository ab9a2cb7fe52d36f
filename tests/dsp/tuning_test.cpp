#include "dsp/tuning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/wave_test_support.h"

namespace {

using wave_test::Zero_Crossing_Hz;

std::vector<float> Tone(double hz, std::size_t n, double amplitude = 0.7) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 8000.0));
  return v;
}

// Amplitude of the component at `hz` (Hann-windowed correlation).
double Amplitude_At(const std::vector<float>& x, std::size_t from, double hz) {
  double re = 0, im = 0, wsum = 0;
  const std::size_t n = x.size() - from;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
    const double a = 2.0 * std::numbers::pi * hz * i / 8000.0;
    re += w * x[from + i] * std::cos(a);
    im += w * x[from + i] * std::sin(a);
    wsum += w;
  }
  return 2.0 * std::hypot(re, im) / wsum;
}


TEST(InputTuning, MovesBlackTo1900AndWhiteTo1100) {
  struct Case {
    double inHz;
    std::uint32_t blackHz;
    double outHz;
  };
  const Case cases[] = {
      {1500, 1500, 1900},  // a standard broadcast's black
      {2300, 1500, 1100},  // and its white
      {1900, 1500, 1500},  // grey in the middle stays in the middle
      {1000, 1000, 1900},  // another black frequency
      {1800, 1000, 1100},
      {400, 1500, 3000},   // far outside the fax band, still mirrored
      {2300, 2300, 1900},  // LSB-like: black high; the mixer runs above half the rate
      {3100, 2300, 1100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inHz << " Hz, black " << c.blackHz);
    std::vector<float> x = Tone(c.inHz, 8000);
    InputTuning t;
    Tuning_Init(t, c.blackHz);
    Tuning_Apply(t, x.data(), x.size());
    // Measured on the 8-bit samples the device writes, past the FIR's settling.
    std::vector<std::uint8_t> y;
    for (std::size_t i = 2 * kTuningDelaySamples; i < x.size(); ++i) y.push_back(Sample_ToU8(x[i]));
    EXPECT_NEAR(Zero_Crossing_Hz(y.data(), y.size(), 128.0), c.outHz, 1.0);
    EXPECT_NEAR(Amplitude_At(x, 2 * kTuningDelaySamples, c.outHz), 0.7, 0.01);  // the amplitude is kept
  }
}

TEST(InputTuning, LeavesNoMirrorImage) {
  // An imperfect Hilbert filter leaves a second component at
  // f_b + 1900 + f (folded into 0 … 4000 Hz) beside the wanted f_b + 1900 − f.
  for (double hz : {700.0, 1500.0, 1900.0, 2300.0, 3300.0}) {
    SCOPED_TRACE(hz);
    std::vector<float> x = Tone(hz, 8000);
    InputTuning t;
    Tuning_Init(t, 1500);
    Tuning_Apply(t, x.data(), x.size());
    double image = std::fmod(1500.0 + 1900.0 + hz, 8000.0);
    if (image > 4000) image = 8000 - image;
    const double wanted = Amplitude_At(x, 100, 3400.0 - hz);
    EXPECT_NEAR(wanted, 0.7, 0.01);
    EXPECT_LT(Amplitude_At(x, 100, image), wanted * 0.003);  // below −50 dB
  }
}

TEST(InputTuning, ZeroPassesThroughAndBlocksDoNotMatter) {
  std::vector<float> x = Tone(1700, 3000);
  std::vector<float> y = x;
  InputTuning off;
  Tuning_Init(off, 0);
  Tuning_Apply(off, y.data(), y.size());
  EXPECT_EQ(x, y);

  // One call or many calls of odd sizes give the very same samples.
  std::vector<float> whole = x, parts = x;
  InputTuning a, b;
  Tuning_Init(a, 1500);
  Tuning_Init(b, 1500);
  Tuning_Apply(a, whole.data(), whole.size());
  std::size_t pos = 0, step = 1;
  while (pos < parts.size()) {
    const std::size_t n = std::min(step, parts.size() - pos);
    Tuning_Apply(b, parts.data() + pos, n);
    pos += n;
    step = step * 3 % 97 + 1;
  }
  EXPECT_EQ(whole, parts);
}

TEST(InputTuning, EightBitStreamsAndTheSampleConversion) {
  EXPECT_EQ(Sample_ToU8(0.0f), 128);
  EXPECT_EQ(Sample_ToU8(1.0f), 255);
  EXPECT_EQ(Sample_ToU8(-1.0f), 1);
  EXPECT_EQ(Sample_ToU8(-2.0f), 0);
  EXPECT_EQ(Sample_ToU8(5.0f), 255);
  EXPECT_EQ(Sample_ToU8(std::nanf("")), 0);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(Sample_ToU8(Sample_FromU8(static_cast<std::uint8_t>(v))), v);

  std::vector<std::uint8_t> in(8000);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = Sample_ToU8(static_cast<float>(0.7 * std::sin(2.0 * std::numbers::pi * 2300.0 * i / 8000.0)));
  std::vector<std::uint8_t> out(in.size());
  InputTuning t;
  Tuning_Init(t, 1500);
  Tuning_ApplyU8(t, in.data(), out.data(), in.size());
  EXPECT_NEAR(Zero_Crossing_Hz(out.data() + 100, out.size() - 100, 128.0), 1100.0, 1.0);
  // In place gives the same.
  InputTuning u;
  Tuning_Init(u, 1500);
  Tuning_ApplyU8(u, in.data(), in.data(), in.size());
  EXPECT_EQ(in, out);
}

}  // namespace
