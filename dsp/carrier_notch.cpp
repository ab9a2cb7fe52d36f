#include "dsp/carrier_notch.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>

#include "dsp/byte_samples.h"
#include "dsp/fm_quadrature.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::uint32_t kBins = kCarrierBlock / 2 + 1;

// Where carriers are looked for: the band any tuning of the demodulators
// can put to use, with room.
constexpr float kLowestHz = 400.0f;
constexpr float kHighestHz = 3000.0f;
// A line's neighbourhood: bins kGap … kReach away on either side (8 to
// 47 Hz), clear of the Hann window's main lobe and its first sidelobes.
constexpr std::uint32_t kGap = 4;
constexpr std::uint32_t kReach = 24;
// How far above the mean of its neighbourhood a line must stand: a
// carrier as strong as the signal stood 33 to 43 dB above it in a chart
// at 10 dB SNR, so one a tenth as strong still passes.
constexpr float kLineRatio = 100.0f;
// And it must hold a good share of all the power in the band: a carrier
// weaker than that barely moves an FM demodulator (which follows the
// stronger signal), while a signal's own faint lines (the stop signal's
// sub-comb, say) stand out of the noise by as much as a carrier does once
// the noise is low.
constexpr double kBandShare = 0.03;
// A comb partner: a line within kPartnerBins of where the comb puts it,
// at most 20 dB below the candidate and 15 dB above its own
// neighbourhood.
constexpr std::uint32_t kPartnerBins = 2;
constexpr float kPartnerRatio = 0.01f;
constexpr float kPartnerFloor = 30.0f;
// The alternations of the start (IOC 576 and 288) and stop signals.
constexpr float kCombHz[] = {300.0f, 450.0f, 675.0f};
// How far (as a power ratio) a comb's line may stand above the mean of
// its two nearest partners: the comb's own most, with 2 to 3 dB to spare.
constexpr double kCombDominance[] = {4.0, 4.0, 12.0};
constexpr double kCombCentreDominance = 1.0;
// A line is coherent when its phase advance gives the same frequency as
// the block before to this much.
constexpr float kCoherentHz = 0.2f;
constexpr std::uint32_t kConfirmBlocks = 3;
// A carrier is there all the time; a tone of the signal (which a line on
// a tone the caller does not expect is, a receiver tuned far off, say)
// pauses for the line-start pulse of every line and for what the picture
// draws in the other tone. Over sub-blocks of kSubBlock samples (16 ms,
// shorter than the pulse from 240 lines per minute down) a line whose
// weakest sub-block falls below kSteadyRatio of its upper quartile is not
// steady. (A rectangular 16 ms window puts a tone 60 Hz or more away from
// the line near its response's nulls or 14 dB down.)
constexpr std::uint32_t kSubBlock = 128;
constexpr std::uint32_t kSubBlocks = kCarrierBlock / kSubBlock;
constexpr float kSteadyRatio = 0.35f;
constexpr std::uint32_t kReleaseBlocks = 2;
constexpr std::size_t kMaxCandidates = 8;

// FFTW's planner is not thread-safe; this is the only code that plans
// single-precision transforms.
std::mutex& Planner_Lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

struct CarrierFft {
  float* input = nullptr;                   // kCarrierBlock samples
  fftwf_complex* spectrum[2] = {nullptr, nullptr};  // this block's and the last one's
  int current = 0;
  fftwf_plan plan = nullptr;
};

void CarrierFftFree::operator()(CarrierFft* fft) const {
  if (fft == nullptr) return;
  {
    const std::lock_guard<std::mutex> guard(Planner_Lock());
    if (fft->plan != nullptr) fftwf_destroy_plan(fft->plan);
    fftwf_free(fft->input);
    fftwf_free(fft->spectrum[0]);
    fftwf_free(fft->spectrum[1]);
  }
  delete fft;
}

namespace {

struct Candidate {
  std::uint32_t bin = 0;
  float power = 0;
  bool comb = false;  // has comb partners: a start or stop signal's line
};

float Bin_Hz(const CarrierNotch& n) { return n.sampleRate / static_cast<float>(kCarrierBlock); }

// The bins whose power is worked out: the search band with its lines'
// neighbourhoods and main lobes.
struct BinRange {
  std::uint32_t first, last;
};
BinRange Analysed_Bins(const CarrierNotch& n) {
  const float binHz = Bin_Hz(n);
  const auto low = static_cast<std::uint32_t>(kLowestHz / binHz);
  const auto high = static_cast<std::uint32_t>(kHighestHz / binHz);
  return {low > kReach + 4 ? low - kReach - 4 : 1, std::min(kBins - 2, high + kReach + 4)};
}

// Mean power of bins [from, to), from the running sum.
double Mean_Power(const CarrierNotch& n, std::uint32_t from, std::uint32_t to) {
  return (n.powerSum[to] - n.powerSum[from]) / static_cast<double>(to - from);
}

double Neighbourhood(const CarrierNotch& n, std::uint32_t k) {
  return 0.5 * (Mean_Power(n, k - kReach, k - kGap + 1) + Mean_Power(n, k + kGap, k + kReach + 1));
}

bool In_Guard(const CarrierNotch& n, float hz) {
  const auto near = [&](float tone) { return tone > 0 && std::fabs(hz - tone) <= kCarrierGuardHz; };
  return near(n.blackHz) || near(n.whiteHz);
}

// The main lobe's energy around bin k (the window spreads a line over
// five bins; their sum does not depend on where in its bin it lies).
double Lobe_Energy(const CarrierNotch& n, std::uint32_t k) { return n.powerSum[k + 3] - n.powerSum[k - 2]; }

// Whether the line at bin k belongs to a start or stop signal: it has
// comb partners at two of ±1 and ±2 times one of the signals' spacings,
// and stands no further above its two nearest partners than such a comb's
// lines do (the alternation of the standard shift puts a line at most
// 3.6 dB above the mean of its neighbours at 300 and 450 Hz spacing, 7.9 dB
// at 675 Hz). A carrier on a comb line stands further above them.
bool Is_CombLine(const CarrierNotch& n, std::uint32_t k) {
  const float binHz = Bin_Hz(n);
  const BinRange range = Analysed_Bins(n);
  const float need = n.power[k] * kPartnerRatio;
  const double energy = Lobe_Energy(n, k);
  for (std::size_t s = 0; s < std::size(kCombHz); ++s) {
    int partners = 0;
    double nearest = 0;  // energy of the ±1 partners
    for (const int m : {-2, -1, 1, 2}) {
      const long centre = std::lround(static_cast<float>(k) + static_cast<float>(m) * kCombHz[s] / binHz);
      if (centre - static_cast<long>(kReach) - 2 < static_cast<long>(range.first) ||
          centre + static_cast<long>(kReach) + 3 > static_cast<long>(range.last)) {
        continue;
      }
      const auto c = static_cast<std::uint32_t>(centre);
      std::uint32_t at = c - kPartnerBins;
      for (std::uint32_t j = c - kPartnerBins; j <= c + kPartnerBins; ++j) at = n.power[j] > n.power[at] ? j : at;
      if (!(n.power[at] >= need && n.power[at] >= kPartnerFloor * Neighbourhood(n, c))) continue;
      ++partners;
      if (m == -1 || m == 1) nearest += Lobe_Energy(n, at);
    }
    // The 300 Hz comb's centre line (between the tones) is its own
    // neighbours' weaker one, 2.4 dB below them, and a carrier on it may
    // cancel part of it: there any line stronger than its neighbours is one.
    const float centreHz = 0.5f * (n.blackHz + n.whiteHz);
    const bool centre = s == 0 && n.blackHz > 0 &&
                        std::fabs(static_cast<float>(k) * binHz - centreHz) <= static_cast<float>(kPartnerBins) * binHz;
    const double dominance = centre ? kCombCentreDominance : kCombDominance[s];
    if (partners >= 2 && energy <= dominance * 0.5 * nearest) return true;
  }
  return false;
}

// The lines of this block that may be carriers, strongest first.
std::size_t Find_Candidates(const CarrierNotch& n, Candidate* out) {
  const float binHz = Bin_Hz(n);
  const BinRange range = Analysed_Bins(n);
  const auto low = std::max<std::uint32_t>(range.first + kReach + 3, static_cast<std::uint32_t>(kLowestHz / binHz));
  const auto high = std::min<std::uint32_t>(range.last - kReach - 3, static_cast<std::uint32_t>(kHighestHz / binHz));
  std::size_t count = 0;
  const float* p = n.power.data();
  const double band = n.powerSum[high + 1] - n.powerSum[low];
  for (std::uint32_t k = low; k <= high; ++k) {
    if (!(p[k] > p[k - 1] && p[k] >= p[k + 1] && p[k] >= p[k - 2] && p[k] >= p[k + 2])) continue;
    if (!(p[k] > kLineRatio * Neighbourhood(n, k))) continue;
    // The line's power: the window's main lobe.
    if (!(n.powerSum[k + 3] - n.powerSum[k - 2] >= kBandShare * band)) continue;
    if (In_Guard(n, static_cast<float>(k) * binHz)) continue;
    // Kept strongest first; the weakest falls off a full list.
    std::size_t at = count < kMaxCandidates ? count++ : kMaxCandidates;
    if (at == kMaxCandidates) {
      if (p[k] <= out[kMaxCandidates - 1].power) continue;
      at = kMaxCandidates - 1;
    }
    while (at > 0 && out[at - 1].power < p[k]) {
      out[at] = out[at - 1];
      --at;
    }
    out[at] = Candidate{k, p[k], false};
  }
  for (std::size_t i = 0; i < count; ++i) out[i].comb = Is_CombLine(n, out[i].bin);
  return count;
}

// The frequency of the line at bin k from its phase advance over one
// block (the blocks follow each other without overlap, so a bin-centred
// frequency advances by whole turns).
float Line_Hz(const CarrierNotch& n, std::uint32_t k) {
  const fftwf_complex& now = n.fft->spectrum[n.fft->current][k];
  const fftwf_complex& before = n.fft->spectrum[1 - n.fft->current][k];
  const std::complex<double> a(now[0], now[1]);
  const std::complex<double> b(before[0], before[1]);
  const double advance = std::arg(a * std::conj(b));
  return static_cast<float>((static_cast<double>(k) + advance / kTwoPi) * Bin_Hz(n));
}

// Whether the line at `hz` keeps its level over the block (see
// kSubBlock).
bool Is_Steady(const CarrierNotch& n, float hz) {
  const double w = kTwoPi * hz / n.sampleRate;
  const double stepRe = std::cos(w), stepIm = -std::sin(w);
  double re = 1.0, im = 0.0;
  float level[kSubBlocks];
  const float* x = n.raw.data();
  for (std::uint32_t j = 0; j < kSubBlocks; ++j) {
    double sumRe = 0, sumIm = 0;
    for (std::uint32_t i = 0; i < kSubBlock; ++i) {
      const double v = x[j * kSubBlock + i];
      sumRe += v * re;
      sumIm += v * im;
      const double nextRe = re * stepRe - im * stepIm;
      im = re * stepIm + im * stepRe;
      re = nextRe;
    }
    level[j] = static_cast<float>(std::hypot(sumRe, sumIm));
    const double norm = 1.0 / std::hypot(re, im);  // no drift over the block
    re *= norm;
    im *= norm;
  }
  std::sort(level, level + kSubBlocks);
  return level[0] >= kSteadyRatio * level[kSubBlocks * 3 / 4];
}

void Design_Notch(CarrierNotch& n, CarrierNotch::Track& t) {
  const double w = kTwoPi * t.hz / n.sampleRate;
  const double r = 1.0 - std::numbers::pi * kCarrierNotchHz / n.sampleRate;
  t.b1 = -2.0 * std::cos(w);
  t.a1 = -2.0 * r * std::cos(w);
  t.a2 = r * r;
}

// Follows the candidates of this block in the tracks: a notched track
// takes any line near its bin; a new one only a line without comb
// partners, whose phase advances coherently from block to block.
void Follow_Lines(CarrierNotch& n, const Candidate* c, std::size_t count) {
  bool updated[std::tuple_size_v<decltype(n.tracks)>] = {};
  bool taken[kMaxCandidates] = {};
  for (std::size_t ti = 0; ti < n.tracks.size(); ++ti) {
    CarrierNotch::Track& t = n.tracks[ti];
    if (!t.used) continue;
    for (std::size_t i = 0; i < count; ++i) {
      if (taken[i] || (c[i].comb && !t.notched)) continue;
      if (c[i].bin + 1 < t.bin || c[i].bin > t.bin + 1) continue;
      taken[i] = true;
      const float hz = Line_Hz(n, c[i].bin);
      const float previousHz = t.hz;
      const bool coherent = previousHz > 0 && std::fabs(hz - previousHz) <= kCoherentHz;
      t.bin = c[i].bin;
      t.hz = hz;
      if (t.notched) {
        if (coherent) {
          Design_Notch(n, t);
          t.missed = 0;
          updated[ti] = true;
        }
      } else {
        // The second block gives the first frequency; coherence counts
        // from the third.
        const bool first = t.seen == 1 && previousHz == 0;
        t.seen = !Is_Steady(n, hz) ? 0 : coherent || first ? t.seen + 1 : 1;
        t.missed = 0;
        updated[ti] = true;
      }
      break;
    }
  }
  // Tracks without their line this block.
  for (std::size_t ti = 0; ti < n.tracks.size(); ++ti) {
    CarrierNotch::Track& t = n.tracks[ti];
    if (!t.used || updated[ti]) continue;
    t.seen = 0;
    if (++t.missed >= (t.notched ? kReleaseBlocks : 1)) {
      if (t.notched) ++n.changes;
      t = CarrierNotch::Track{};
    }
  }
  // New lines into free tracks.
  for (std::size_t i = 0; i < count; ++i) {
    if (taken[i] || c[i].comb) continue;
    for (CarrierNotch::Track& t : n.tracks) {
      if (t.used) continue;
      t = CarrierNotch::Track{};
      t.used = true;
      t.bin = c[i].bin;
      t.seen = Is_Steady(n, static_cast<float>(c[i].bin) * Bin_Hz(n)) ? 1 : 0;
      break;
    }
  }
  // Confirmed lines become notches while there is room.
  std::size_t notched = 0;
  for (const CarrierNotch::Track& t : n.tracks) notched += t.notched ? 1 : 0;
  for (CarrierNotch::Track& t : n.tracks) {
    if (notched >= kMaxCarriers) break;
    if (!t.used || t.notched || t.seen < kConfirmBlocks) continue;
    t.notched = true;
    t.z1 = t.z2 = 0;
    Design_Notch(n, t);
    ++n.changes;
    ++notched;
  }
}

// A notch whose line now lies in a guard band goes (the tones have moved
// onto it).
void Drop_Guarded(CarrierNotch& n) {
  for (CarrierNotch::Track& t : n.tracks) {
    if (!t.used || !In_Guard(n, t.hz > 0 ? t.hz : static_cast<float>(t.bin) * Bin_Hz(n))) continue;
    if (t.notched) ++n.changes;
    t = CarrierNotch::Track{};
  }
}

void Analyse_Block(CarrierNotch& n) {
  CarrierFft& f = *n.fft;
  f.current = 1 - f.current;
  fftwf_execute_dft_r2c(f.plan, f.input, f.spectrum[f.current]);
  // Power and its running sum over the bins the search and the
  // neighbourhoods reach; the rest stay 0 (comb partners out there are
  // the combs' weak outer lines).
  const fftwf_complex* x = f.spectrum[f.current];
  double sum = 0;
  const BinRange range = Analysed_Bins(n);
  for (std::uint32_t k = range.first; k <= range.last; ++k) n.power[k] = x[k][0] * x[k][0] + x[k][1] * x[k][1];
  for (std::uint32_t k = range.first; k <= range.last; ++k) {
    sum += n.power[k];
    n.powerSum[k + 1] = sum;
  }
  ++n.blocks;
  Candidate candidates[kMaxCandidates];
  const std::size_t count = Find_Candidates(n, candidates);
  Follow_Lines(n, candidates, count);
  Drop_Guarded(n);
}

void Filter(CarrierNotch& n, float* s, std::uint32_t count) {
  for (CarrierNotch::Track& t : n.tracks) {
    if (!t.notched) continue;
    double z1 = t.z1, z2 = t.z2;
    const double b1 = t.b1, a1 = t.a1, a2 = t.a2;
    for (std::uint32_t i = 0; i < count; ++i) {
      const double x = s[i];
      const double y = x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = x - a2 * y;
      s[i] = static_cast<float>(y);
    }
    t.z1 = z1;
    t.z2 = z2;
  }
}

}  // namespace

void Design_CarrierNotch(CarrierNotch& n, float sampleRate) {
  n.sampleRate = sampleRate;
  n.blackHz = n.whiteHz = 0;
  if (!n.fft) {
    std::unique_ptr<CarrierFft, CarrierFftFree> fft(new CarrierFft);
    {
      const std::lock_guard<std::mutex> guard(Planner_Lock());
      fft->input = fftwf_alloc_real(kCarrierBlock);
      fft->spectrum[0] = fftwf_alloc_complex(kBins);
      fft->spectrum[1] = fftwf_alloc_complex(kBins);
      fft->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kCarrierBlock), fft->input, fft->spectrum[0], FFTW_ESTIMATE);
    }
    n.fft = std::move(fft);
  }
  n.window.resize(kCarrierBlock);
  for (std::uint32_t i = 0; i < kCarrierBlock; ++i) {
    n.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * i / kCarrierBlock));
  }
  n.raw.assign(kCarrierBlock, 0.0f);
  n.power.assign(kBins, 0.0f);
  n.powerSum.assign(kBins + 1, 0.0);
  Reset_CarrierNotch(n);
}

void Reset_CarrierNotch(CarrierNotch& n) {
  n.tracks = {};
  n.filled = 0;
  n.blocks = 0;
  n.changes = 0;
  if (n.fft) {
    std::fill(n.fft->input, n.fft->input + kCarrierBlock, 0.0f);
    for (fftwf_complex* s : n.fft->spectrum) std::fill(&s[0][0], &s[0][0] + 2 * kBins, 0.0f);
  }
}

void Set_CarrierTones(CarrierNotch& n, float blackHz, float whiteHz) {
  n.blackHz = blackHz;
  n.whiteHz = whiteHz;
}

void Notch_Carriers(CarrierNotch& n, float* samples, std::uint32_t count) {
  if (!n.fft) return;
  while (count > 0) {
    const std::uint32_t chunk = std::min(count, kCarrierBlock - n.filled);
    // The block is windowed as it is gathered.
    std::copy(samples, samples + chunk, n.raw.data() + n.filled);
    float* in = n.fft->input + n.filled;
    const float* w = n.window.data() + n.filled;
    for (std::uint32_t i = 0; i < chunk; ++i) in[i] = samples[i] * w[i];
    Filter(n, samples, chunk);
    n.filled += chunk;
    if (n.filled == kCarrierBlock) {
      Analyse_Block(n);
      n.filled = 0;
    }
    samples += chunk;
    count -= chunk;
  }
}

void Demodulate_QuadratureNotched(QuadratureDemod& demod, CarrierNotch& notch, const std::uint8_t* samples,
                                  std::uint8_t* values, std::uint32_t count) {
  float block[kByteSampleBlock];
  while (count > 0) {
    const std::uint32_t n = std::min(count, kByteSampleBlock);
    for (std::uint32_t k = 0; k < n; ++k) block[k] = static_cast<float>(samples[k]) - 128.0f;
    Notch_Carriers(notch, block, n);
    Demodulate_QuadratureFloat(demod, block, values, n);
    samples += n;
    values += n;
    count -= n;
  }
}

std::size_t Notched_Carriers(const CarrierNotch& n, float* hz) {
  std::size_t count = 0;
  for (const CarrierNotch::Track& t : n.tracks) {
    if (t.notched && count < kMaxCarriers) hz[count++] = t.hz;
  }
  std::sort(hz, hz + count);
  return count;
}
