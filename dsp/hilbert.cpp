/*
 * Builds one half of an antisymmetric FIR on the first call and hands every caller the same
 * constant array, with a Bessel power series supplying the Kaiser window.
 */
#include "dsp/hilbert.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kKaiserBeta = 8.0;

double Bessel_I0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

const std::array<float, kHilbertOddTaps>& Hilbert_OddTaps() {
  static const std::array<float, kHilbertOddTaps> taps = [] {
    std::array<float, kHilbertOddTaps> t{};
    const double norm = Bessel_I0(kKaiserBeta);
    for (int k = 0; k < kHilbertOddTaps; ++k) {
      const int m = 2 * k + 1;
      const double u = static_cast<double>(m) / kHilbertHalf;  // −1 … 1 across the window
      // At the last tap m = 31, so u = 1, the root is 0 and the window ends at 1 / norm, not at
      // zero.
      const double w = Bessel_I0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
      t[static_cast<std::size_t>(k)] = static_cast<float>(2.0 / (std::numbers::pi * m) * w);
    }
    return t;
  }();
  return taps;
}
