#include "dsp/resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {

constexpr int kKernelTable = 4096;      // table points per kernel half-width
constexpr double kResampleBeta = 7.0;   // Kaiser window: about −70 dB side lobes
constexpr double kDownCutoffHz = 3400;  // pass band edge when falling to 8000
constexpr double kHalfWidthOut = 16;    // kernel half-width in samples of the slower side
constexpr std::size_t kMaxCachedWeights = 1u << 20;

double Bessel_I0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The kernel at |offset| = u · halfWidth input samples (0 <= u).
float Kernel_At(const Resampler& rs, double u) {
  if (u >= 1.0) return 0.0f;
  const double x = u * kKernelTable;
  const auto i = static_cast<std::size_t>(x);
  const double f = x - static_cast<double>(i);
  return static_cast<float>(rs.kernel[i] + f * (rs.kernel[i + 1] - rs.kernel[i]));
}

// The 2T weights for an output whose position lies `phaseNum` / 8000 of an
// input sample after input k0: weights for inputs k0 − T + 1 … k0 + T,
// summing to 1 (so a constant passes unchanged).
void Compute_Row(const Resampler& rs, std::uint32_t phaseNum, float* row) {
  const double frac = phaseNum / static_cast<double>(kResampleOutRate);
  double sum = 0;
  for (int j = -rs.taps + 1; j <= rs.taps; ++j) {
    const float w = Kernel_At(rs, std::fabs(j - frac) / rs.halfWidth);
    row[j + rs.taps - 1] = w;
    sum += w;
  }
  if (sum != 0)
    for (int i = 0; i < 2 * rs.taps; ++i) row[i] = static_cast<float>(row[i] / sum);
}

const float* Row_For(Resampler& rs, std::uint32_t phaseNum) {
  const std::size_t width = 2 * static_cast<std::size_t>(rs.taps);
  if (!rs.rows.empty()) {
    const std::uint32_t step = std::gcd(rs.inRate, kResampleOutRate);
    const std::size_t index = phaseNum / step;
    float* row = &rs.rows[index * width];
    if (!rs.rowReady[index]) {
      Compute_Row(rs, phaseNum, row);
      rs.rowReady[index] = 1;
    }
    return row;
  }
  Compute_Row(rs, phaseNum, rs.scratch.data());
  return rs.scratch.data();
}

void Resampler_Run(Resampler& rs, std::vector<float>& out) {
  const std::size_t width = 2 * static_cast<std::size_t>(rs.taps);
  while (rs.nextOut < rs.outputLimit) {
    const std::uint64_t num = rs.nextOut * rs.inRate;
    const auto k0 = static_cast<std::int64_t>(num / kResampleOutRate);
    const auto phaseNum = static_cast<std::uint32_t>(num % kResampleOutRate);
    if (k0 + rs.taps >= rs.inputBase + static_cast<std::int64_t>(rs.input.size())) break;
    const float* row = Row_For(rs, phaseNum);
    const float* x = &rs.input[static_cast<std::size_t>(k0 - rs.taps + 1 - rs.inputBase)];
    float acc = 0;
    for (std::size_t i = 0; i < width; ++i) acc += row[i] * x[i];
    out.push_back(acc);
    ++rs.nextOut;
  }
  // Forget the inputs no later output needs (in large steps, to move little).
  const auto k0 = static_cast<std::int64_t>(rs.nextOut * rs.inRate / kResampleOutRate);
  const std::int64_t drop = k0 - rs.taps + 1 - rs.inputBase;
  if (drop > 8192) {
    rs.input.erase(rs.input.begin(), rs.input.begin() + drop);
    rs.inputBase += drop;
  }
}

}  // namespace

void Resampler_Init(Resampler& rs, std::uint32_t inRate) {
  rs = Resampler{};
  rs.inRate = inRate;
  if (inRate == kResampleOutRate || inRate == 0) return;  // pass-through
  if (inRate > kResampleOutRate) {
    rs.cutoff = kDownCutoffHz / inRate;
    rs.halfWidth = kHalfWidthOut * inRate / kResampleOutRate;
  } else {
    rs.cutoff = 0.425;  // of the input rate: just below its own Nyquist limit
    rs.halfWidth = kHalfWidthOut;
  }
  rs.taps = static_cast<int>(std::ceil(rs.halfWidth));
  rs.kernel.resize(kKernelTable + 2);
  const double norm = Bessel_I0(kResampleBeta);
  for (int i = 0; i <= kKernelTable + 1; ++i) {
    const double u = std::min(1.0, static_cast<double>(i) / kKernelTable);
    const double d = u * rs.halfWidth;  // input samples from the output's position
    const double x = 2.0 * rs.cutoff * d;
    const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double window = Bessel_I0(kResampleBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
    rs.kernel[static_cast<std::size_t>(i)] = u >= 1.0 ? 0.0f : static_cast<float>(sinc * window);
  }
  const std::size_t width = 2 * static_cast<std::size_t>(rs.taps);
  const std::size_t phases = kResampleOutRate / std::gcd(inRate, kResampleOutRate);
  if (phases * width <= kMaxCachedWeights) {
    rs.rows.resize(phases * width);
    rs.rowReady.assign(phases, 0);
  } else {
    rs.scratch.resize(width);
  }
  // Silence before the first sample, so the first outputs have their left half.
  rs.input.assign(static_cast<std::size_t>(rs.taps), 0.0f);
  rs.inputBase = -rs.taps;
}

void Resampler_Push(Resampler& rs, const float* in, std::size_t count, std::vector<float>& out) {
  if (rs.taps == 0) {
    const std::uint64_t room = rs.outputLimit - rs.nextOut;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
    out.insert(out.end(), in, in + n);
    rs.nextOut += n;
    return;
  }
  rs.input.insert(rs.input.end(), in, in + count);
  Resampler_Run(rs, out);
}

void Resampler_Finish(Resampler& rs, std::vector<float>& out) {
  if (rs.taps == 0 || rs.outputLimit == UINT64_MAX) return;
  const std::vector<float> zeros(static_cast<std::size_t>(rs.taps) + 1, 0.0f);
  while (rs.nextOut < rs.outputLimit) {
    const std::uint64_t before = rs.nextOut;
    rs.input.insert(rs.input.end(), zeros.begin(), zeros.end());
    Resampler_Run(rs, out);
    if (rs.nextOut == before && rs.input.size() > 1u << 24) break;  // cannot happen; never loop forever
  }
}
