#include "dsp/am_envelope.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/byte_samples.h"
#include "dsp/low_pass.h"
#include "dsp/hilbert.h"

namespace {

constexpr std::uint32_t kBlock = 256;
constexpr std::size_t kHilbertHistory = 2 * kHilbertHalf;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The weight per sample of a first-order follower with time constant
// `seconds`.
float Follower_Weight(float seconds, float sampleRate) {
  return static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(seconds) * sampleRate)));
}

void Process_Block(AmEnvelope& d, const float* in, std::uint8_t* out, std::uint32_t count) {
  // The new samples follow the Hilbert FIR's history; the sample whose
  // analytic value is formed for output k sits at x[k + kHilbertHalf].
  float* x = d.input.data();
  std::copy(in, in + count, x + kHilbertHistory);

  // The Hilbert transform, tap by tap over the block so that the inner loop
  // runs along the samples and vectorises.
  float* re = d.analyticRe.data();
  float* im = d.analyticIm.data();
  std::copy(x + kHilbertHalf, x + kHilbertHalf + count, re);
  std::fill(im, im + count, 0.0f);
  const auto& hilbert = Hilbert_OddTaps();
  for (int j = 0; j < kHilbertOddTaps; ++j) {
    const int m = 2 * j + 1;
    const float h = hilbert[static_cast<std::size_t>(j)];
    const float* older = x + kHilbertHalf - m;
    const float* newer = x + kHilbertHalf + m;
    for (std::uint32_t k = 0; k < count; ++k) im[k] += h * (older[k] - newer[k]);
  }
  std::copy(x + count, x + count + kHilbertHistory, x);

  // The carrier: the turn over two samples, summed over a period of kBlock
  // samples counted from the stream's start (so that how the stream is cut
  // into calls changes nothing), then joined to the running mean, whose
  // angle is twice the phase step (0 … π per sample, so the halved angle is
  // unique once moved into that range). Float sums within a block, double
  // across them.
  float turnRe = 0, turnIm = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    const float pr = k >= 2 ? re[k - 2] : d.lastRe[k];
    const float pi = k >= 2 ? im[k - 2] : d.lastIm[k];
    turnRe += re[k] * pr + im[k] * pi;
    turnIm += im[k] * pr - re[k] * pi;
  }
  d.periodRe += turnRe;
  d.periodIm += turnIm;
  d.periodFill += count;
  // The two samples before the next block, the older first.
  if (count >= 2) {
    d.lastRe[0] = re[count - 2];
    d.lastIm[0] = im[count - 2];
  } else {
    d.lastRe[0] = d.lastRe[1];
    d.lastIm[0] = d.lastIm[1];
  }
  d.lastRe[1] = re[count - 1];
  d.lastIm[1] = im[count - 1];
  // Mixed down to 0 Hz; the oscillator as tables from the exact phase,
  // stepped by rotation (as the quadrature FM demodulator does).
  float* c = d.cosTable.data();
  float* sn = d.sinTable.data();
  double oscRe = std::cos(d.oscPhase), oscIm = std::sin(d.oscPhase);
  const double stepRe = std::cos(d.oscStep), stepIm = std::sin(d.oscStep);
  for (std::uint32_t k = 0; k < count; ++k) {
    c[k] = static_cast<float>(oscRe);
    sn[k] = static_cast<float>(oscIm);
    const double next = oscRe * stepRe - oscIm * stepIm;
    oscIm = oscRe * stepIm + oscIm * stepRe;
    oscRe = next;
  }
  d.oscPhase = std::fmod(d.oscPhase + d.oscStep * count, kTwoPi);
  const std::size_t history = d.taps.size() - 1;
  float* mi = d.mixedI.data();
  float* mq = d.mixedQ.data();
  float* ni = mi + history;
  float* nq = mq + history;
  for (std::uint32_t k = 0; k < count; ++k) {
    ni[k] = re[k] * c[k] + im[k] * sn[k];
    nq[k] = im[k] * c[k] - re[k] * sn[k];
  }

  // The low-pass on both halves (re and im are free again), then the
  // magnitude.
  float* fi = re;
  float* fq = im;
  std::fill(fi, fi + count, 0.0f);
  std::fill(fq, fq + count, 0.0f);
  for (std::size_t t = 0; t < d.taps.size(); ++t) {
    const float h = d.taps[t];
    const float* xi = mi + t;
    const float* xq = mq + t;
    for (std::uint32_t k = 0; k < count; ++k) {
      fi[k] += h * xi[k];
      fq[k] += h * xq[k];
    }
  }
  std::copy(mi + count, mi + count + history, mi);
  std::copy(mq + count, mq + count + history, mq);
  float* s = d.magnitude.data();
  for (std::uint32_t k = 0; k < count; ++k) s[k] = std::sqrt(fi[k] * fi[k] + fq[k] * fq[k]);

  // A full period moves the carrier for the samples after it.
  if (d.periodFill >= kBlock) {
    d.turnRe += d.carrierWeight * (d.periodRe - d.turnRe);
    d.turnIm += d.carrierWeight * (d.periodIm - d.turnIm);
    d.periodRe = d.periodIm = 0;
    d.periodFill = 0;
    if (d.turnRe != 0 || d.turnIm != 0) {
      double step = 0.5 * std::atan2(d.turnIm, d.turnRe);
      if (step < 0) step += std::numbers::pi;
      d.oscStep = step;
    }
  }

  // The levels, sample by sample (each depends on the one before): a
  // sample in the upper half between them moves the white level, one in
  // the lowest third the black level, one in between neither.
  float white = d.white;
  float black = d.black;
  const float weight = d.levelWeight;
  for (std::uint32_t k = 0; k < count; ++k) {
    const float v = s[k];
    const float span = white - black;
    if (v > black + kAmWhiteSplit * span) {
      white += weight * (v - white);
    } else if (v < black + kAmBlackSplit * span) {
      black += weight * (v - black);
    }
    const float range = white - black;
    const float value = range > 0.0f ? (white - v) * (255.0f / range) + 0.5f : 255.0f;
    out[k] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
  }
  d.white = white;
  d.black = black;
}

}  // namespace

void Design_AmEnvelope(AmEnvelope& d, float sampleRate, float cutoffHz, int taps) {
  taps = std::max(3, taps | 1);
  d.sampleRate = sampleRate;
  d.cutoffHz = cutoffHz;

  d.taps = Design_LowPass(sampleRate, cutoffHz, taps);

  d.levelWeight = Follower_Weight(kAmLevelSeconds, sampleRate);

  d.carrierWeight = Follower_Weight(kAmCarrierSeconds, sampleRate / kBlock);

  d.input.assign(kHilbertHistory + kBlock, 0.0f);
  d.mixedI.assign(d.taps.size() - 1 + kBlock, 0.0f);
  d.mixedQ.assign(d.taps.size() - 1 + kBlock, 0.0f);
  for (auto* v : {&d.analyticRe, &d.analyticIm, &d.cosTable, &d.sinTable, &d.magnitude}) v->assign(kBlock, 0.0f);
  Reset_AmEnvelope(d);
}

void Reset_AmEnvelope(AmEnvelope& d) {
  std::fill(d.input.begin(), d.input.end(), 0.0f);
  std::fill(d.mixedI.begin(), d.mixedI.end(), 0.0f);
  std::fill(d.mixedQ.begin(), d.mixedQ.end(), 0.0f);
  d.turnRe = d.turnIm = 0;
  d.periodRe = d.periodIm = 0;
  d.periodFill = 0;
  d.lastRe[0] = d.lastRe[1] = d.lastIm[0] = d.lastIm[1] = 0;
  d.oscPhase = 0;
  d.oscStep = 0;
  d.white = 0;
  d.black = 0;
}

int AmEnvelope_Delay(const AmEnvelope& d) { return kHilbertHalf + static_cast<int>(d.taps.size() / 2); }

void Demodulate_AmEnvelopeFloat(AmEnvelope& d, const float* samples, std::uint8_t* values, std::uint32_t count) {
  if (d.taps.empty()) return;
  while (count > 0) {
    // No block crosses the end of the carrier estimate's period.
    const std::uint32_t n = std::min(count, kBlock - d.periodFill);
    Process_Block(d, samples, values, n);
    samples += n;
    values += n;
    count -= n;
  }
}

void Demodulate_AmEnvelope(AmEnvelope& d, const std::uint8_t* samples, std::uint8_t* values,
                           std::uint32_t count) {
  Demodulate_ByteSamples(samples, values, count, [&d](const float* block, std::uint8_t* out, std::uint32_t n) {
    Demodulate_AmEnvelopeFloat(d, block, out, n);
  });
}
