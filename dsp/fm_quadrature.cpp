#include "dsp/fm_quadrature.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/byte_samples.h"
#include "dsp/low_pass.h"

namespace {

constexpr std::uint32_t kBlock = 256;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// atan2 to about 1e-5 rad with plain arithmetic and selects, so that the
// loop over a block vectorises (a call to the library's atan2 would not;
// the selects need the folder's -fno-trapping-math to be if-converted).
inline float Fast_Atan2(float y, float x) {
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  const bool swap = ay > ax;
  const float big = swap ? ay : ax;
  const float small = swap ? ax : ay;
  const float a = small / (big + 1e-30f);
  const float s = a * a;
  float r = ((-0.0464964749f * s + 0.15931422f) * s - 0.327622764f) * s * a + a;
  r = swap ? 1.57079637f - r : r;
  r = x < 0.0f ? 3.14159274f - r : r;
  return std::copysign(r, y);
}

// Grey values from the phase steps: black 255, white 0.
void Map_Steps(const QuadratureDemod& d, const float* steps, std::uint8_t* out, std::uint32_t count) {
  const float white = d.whiteStep;
  const float scale = d.scale;
  for (std::uint32_t k = 0; k < count; ++k) {
    const float v = (steps[k] - white) * scale + 0.5f;
    out[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  }
}

// The phase step from each filtered sample to the next, the one before
// the block given.
void Phase_Steps(const float* fi, const float* fq, float lastI, float lastQ, float* steps, std::uint32_t count) {
  steps[0] = Fast_Atan2(fq[0] * lastI - fi[0] * lastQ, fi[0] * lastI + fq[0] * lastQ);
  for (std::uint32_t k = 1; k < count; ++k) {
    steps[k] = Fast_Atan2(fq[k] * fi[k - 1] - fi[k] * fq[k - 1], fi[k] * fi[k - 1] + fq[k] * fq[k - 1]);
  }
}

// A symmetric FIR over the mixed samples of a block, tap pair by tap pair
// so that the inner loop runs along the samples (vectorises without
// reassociating sums); the two samples a pair weighs alike are added
// first, one multiplication for both. `mi`/`mq` point `taps.size() / 2`
// samples before the block's first centre.
void Filter_Block(const std::vector<float>& taps, const float* mi, const float* mq, float* fi, float* fq,
                  std::uint32_t count) {
  const std::size_t tapCount = taps.size();
  const std::size_t middle = tapCount / 2;
  {
    const float h = taps[middle];
    const float* xi = mi + middle;
    const float* xq = mq + middle;
    for (std::uint32_t k = 0; k < count; ++k) {
      fi[k] = h * xi[k];
      fq[k] = h * xq[k];
    }
  }
  for (std::size_t t = 0; t < middle; ++t) {
    const float h = taps[t];
    const float* ai = mi + t;
    const float* bi = mi + (tapCount - 1 - t);
    const float* aq = mq + t;
    const float* bq = mq + (tapCount - 1 - t);
    for (std::uint32_t k = 0; k < count; ++k) {
      fi[k] += h * (ai[k] + bi[k]);
      fq[k] += h * (aq[k] + bq[k]);
    }
  }
}

// The main output of a block with its clicks held over (see kClickExcess).
// A click near the block's end holds on into the next block; one early in
// the next block cannot reach back into this one.
void Hold_Clicks(QuadratureDemod& d, const float* steps, const std::uint8_t* out, std::uint8_t* held,
                 std::uint32_t count) {
  const float shift = 255.0f / d.scale;  // black less white, radians per sample
  const float low = std::min(d.whiteStep, d.whiteStep + shift) - kClickExcess * std::fabs(shift);
  const float high = std::max(d.whiteStep, d.whiteStep + shift) + kClickExcess * std::fabs(shift);
  const auto click = [&](std::uint32_t k) { return steps[k] < low || steps[k] > high; };
  // Where the last click lies that reaches back to each sample: scanned
  // backwards, the distance to the nearest click at or after it.
  std::uint32_t ahead = kBlock;  // none
  for (std::uint32_t k = count; k-- > 0;) {
    ahead = click(k) ? 0 : (ahead < kBlock ? ahead + 1 : kBlock);
    held[k] = ahead <= static_cast<std::uint32_t>(kClickReach) ? 1 : 0;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    if (click(k)) d.holdLeft = static_cast<std::uint32_t>(kClickReach) + 1;
    const bool hold = held[k] != 0 || d.holdLeft > 0;
    if (d.holdLeft > 0) --d.holdLeft;
    if (!hold) d.heldValue = out[k];
    held[k] = d.heldValue;
  }
}

void Process_Block(QuadratureDemod& d, const float* in, std::uint8_t* out, std::uint32_t count,
                   std::uint8_t* sharpOut, std::uint8_t* heldOut, float* powerOut) {
  const std::size_t history = d.taps.size() - 1;
  float* mi = d.mixedI.data();
  float* mq = d.mixedQ.data();
  float* c = d.cosTable.data();
  float* s = d.sinTable.data();

  // The oscillator for this block, as tables so that the mixing loop is a
  // plain vector loop.
  // The block starts from the exact phase (so no rounding builds up over a
  // long run) and steps by rotation, which costs a few multiplications
  // instead of a sine and a cosine per sample.
  double re = std::cos(d.oscPhase);
  double im = std::sin(d.oscPhase);
  const double stepRe = std::cos(d.oscStep);
  const double stepIm = std::sin(d.oscStep);
  for (std::uint32_t k = 0; k < count; ++k) {
    c[k] = static_cast<float>(re);
    s[k] = static_cast<float>(im);
    const double nextRe = re * stepRe - im * stepIm;
    im = re * stepIm + im * stepRe;
    re = nextRe;
  }
  d.oscPhase = std::fmod(d.oscPhase + d.oscStep * count, kTwoPi);

  // Mixed samples follow the history of the previous block.
  std::copy(d.historyI.begin(), d.historyI.end(), mi);
  std::copy(d.historyQ.begin(), d.historyQ.end(), mq);
  float* ni = mi + history;
  float* nq = mq + history;
  for (std::uint32_t k = 0; k < count; ++k) {
    ni[k] = in[k] * c[k];
    nq[k] = -in[k] * s[k];
  }

  float* fi = d.filteredI.data();
  float* fq = d.filteredQ.data();
  Filter_Block(d.taps, mi, mq, fi, fq, count);
  if (powerOut != nullptr) {
    for (std::uint32_t k = 0; k < count; ++k) powerOut[k] = fi[k] * fi[k] + fq[k] * fq[k];
  }
  float* steps = d.steps.data();
  if (sharpOut != nullptr && !d.sharpTaps.empty()) {
    // The sharp filter first, through the same work space: its window sits
    // in the middle of the main one's, so both centre on the same sample.
    const std::size_t offset = d.taps.size() / 2 - d.sharpTaps.size() / 2;
    float* si = d.sinTable.data();  // the oscillator's tables are used up by now
    float* sq = d.cosTable.data();
    Filter_Block(d.sharpTaps, mi + offset, mq + offset, si, sq, count);
    Phase_Steps(si, sq, d.sharpLastI, d.sharpLastQ, steps, count);
    d.sharpLastI = si[count - 1];
    d.sharpLastQ = sq[count - 1];
    Map_Steps(d, steps, sharpOut, count);
  }
  std::copy(mi + count, mi + count + history, d.historyI.begin());
  std::copy(mq + count, mq + count + history, d.historyQ.begin());

  // Phase step between successive filtered samples.
  Phase_Steps(fi, fq, d.lastI, d.lastQ, steps, count);
  if (d.measure) {
    // Float sums within a block, double across them. (Two adds a sample:
    // next to the filter's 63 taps per sample it costs nothing worth a
    // vectorised reduction.)
    float sum = 0, above = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      sum += steps[k];
      above += steps[k] >= 0.0f ? 1.0f : 0.0f;
    }
    d.stepSum += sum;
    d.stepsAbove += above;
    d.stepCount += count;
  }
  d.lastI = fi[count - 1];
  d.lastQ = fq[count - 1];

  Map_Steps(d, steps, out, count);
  if (heldOut != nullptr) Hold_Clicks(d, steps, out, heldOut, count);
}

}  // namespace

void Design_Quadrature(QuadratureDemod& d, float sampleRate, float blackHz, float whiteHz, float cutoffHz,
                       int taps) {
  taps = std::max(3, taps | 1);
  d.sampleRate = sampleRate;
  d.blackHz = blackHz;
  d.whiteHz = whiteHz;
  d.centreHz = 0.5f * (blackHz + whiteHz);
  d.cutoffHz = cutoffHz;

  d.taps = Design_LowPass(sampleRate, cutoffHz, taps);

  d.oscStep = kTwoPi * d.centreHz / sampleRate;
  const double blackStep = kTwoPi * (blackHz - d.centreHz) / sampleRate;
  const double whiteStep = kTwoPi * (whiteHz - d.centreHz) / sampleRate;
  d.whiteStep = static_cast<float>(whiteStep);
  d.scale = static_cast<float>(255.0 / (blackStep - whiteStep));

  const std::size_t history = d.taps.size() - 1;
  d.mixedI.assign(kBlock + history, 0.0f);
  d.mixedQ.assign(kBlock + history, 0.0f);
  for (auto* v : {&d.filteredI, &d.filteredQ, &d.cosTable, &d.sinTable, &d.steps}) v->assign(kBlock, 0.0f);
  d.historyI.assign(history, 0.0f);
  d.historyQ.assign(history, 0.0f);
  Reset_Quadrature(d);
}

void Design_SharpQuadrature(QuadratureDemod& d, float cutoffHz, int taps) {
  if (d.taps.empty()) return;
  taps = std::clamp(taps | 1, 3, static_cast<int>(d.taps.size()));
  d.sharpCutoffHz = cutoffHz;
  d.sharpTaps = Design_LowPass(d.sampleRate, cutoffHz, taps);
  d.sharpLastI = d.sharpLastQ = 0;
}

void Reset_Quadrature(QuadratureDemod& d) {
  d.oscPhase = 0;
  std::fill(d.historyI.begin(), d.historyI.end(), 0.0f);
  std::fill(d.historyQ.begin(), d.historyQ.end(), 0.0f);
  d.lastI = 0;
  d.lastQ = 0;
  d.sharpLastI = 0;
  d.sharpLastQ = 0;
  d.heldValue = 0;
  d.holdLeft = 0;
  Take_ToneSums(d);
}

void Retune_Quadrature(QuadratureDemod& d, float centreHz) {
  const float shift = centreHz - d.centreHz;
  d.centreHz = centreHz;
  d.blackHz += shift;
  d.whiteHz += shift;
  d.oscStep = kTwoPi * static_cast<double>(centreHz) / d.sampleRate;
}

ToneSums Take_ToneSums(QuadratureDemod& d) {
  const ToneSums sums{d.stepSum, d.stepCount, d.stepsAbove};
  d.stepSum = d.stepCount = d.stepsAbove = 0;
  return sums;
}

float Tone_OffsetHz(const QuadratureDemod& d, const ToneSums& s, bool& valid) {
  valid = s.count > 0 && s.countAbove >= 0.25 * s.count && s.countAbove <= 0.75 * s.count;
  if (!valid) return 0.0f;
  // An even alternation's mean step, against the tones' mean (the centre
  // lies there by design, and a retuned one keeps it so).
  const double expected = kTwoPi * (0.5 * (d.blackHz + d.whiteHz) - d.centreHz) / d.sampleRate;
  return static_cast<float>((s.stepSum / s.count - expected) * d.sampleRate / kTwoPi);
}

int Quadrature_Delay(const QuadratureDemod& d) { return static_cast<int>(d.taps.size() / 2); }

void Demodulate_QuadratureFloat(QuadratureDemod& d, const float* samples, std::uint8_t* values,
                                std::uint32_t count, std::uint8_t* sharpValues, std::uint8_t* heldValues,
                                float* powerValues) {
  if (d.taps.empty()) return;
  while (count > 0) {
    const std::uint32_t n = std::min(count, kBlock);
    Process_Block(d, samples, values, n, sharpValues, heldValues, powerValues);
    samples += n;
    values += n;
    if (sharpValues != nullptr) sharpValues += n;
    if (heldValues != nullptr) heldValues += n;
    if (powerValues != nullptr) powerValues += n;
    count -= n;
  }
}

void Demodulate_Quadrature(QuadratureDemod& d, const std::uint8_t* samples, std::uint8_t* values,
                           std::uint32_t count) {
  Demodulate_ByteSamples(samples, values, count, [&d](const float* block, std::uint8_t* out, std::uint32_t n) {
    Demodulate_QuadratureFloat(d, block, out, n);
  });
}
