/*
 * Designs a windowed sinc in double precision and scales it so that its coefficients add up to
 * one.
 */
#include "dsp/low_pass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

std::vector<float> Design_LowPass(float sampleRate, float cutoffHz, int taps) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  // An odd count gives the filter a middle tap to be symmetric about: 64 becomes 65, and 0 becomes
  // 1 and then 3.
  taps = std::max(3, taps | 1);
  std::vector<float> h(static_cast<std::size_t>(taps), 0.0f);
  const double fc = static_cast<double>(cutoffHz) / sampleRate;
  const int middle = taps / 2;
  double sum = 0;
  for (int i = 0; i < taps; ++i) {
    const int m = i - middle;
    const double sinc = m == 0 ? 2.0 * fc : std::sin(kTwoPi * fc * m) / (std::numbers::pi * m);
    const double w = 0.42 - 0.5 * std::cos(kTwoPi * i / (taps - 1)) + 0.08 * std::cos(2.0 * kTwoPi * i / (taps - 1));
    h[static_cast<std::size_t>(i)] = static_cast<float>(sinc * w);
    sum += sinc * w;
  }
  for (float& v : h) v = static_cast<float>(v / sum);
  return h;
}
