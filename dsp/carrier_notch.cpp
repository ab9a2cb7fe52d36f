#include "dsp/carrier_notch.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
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
// A carrier proven beside a start signal (see Track::proven) is followed
// down to 10 dB above its neighbourhood (see Proven_Present).
constexpr float kProvenRatio = 10.0f;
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
// Beside a start signal's comb a steady line is a carrier already with its
// first frequency (the second block): the start signal lasts five seconds,
// and every one of them the carrier holds the demodulator costs the tone
// detector a line at 60 and 90 lines per minute.
constexpr std::uint32_t kConfirmBesideStart = 2;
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
// A line on or beside a tone that comes after the start signal (a
// carrier on the tone) is told from the tone by what it does while the
// signal sends the other tone. Over sub-blocks of kCrossBlock samples
// (4 ms, 250 Hz wide: the other tone 800 Hz away leaks 6 %), take those
// the two lines together explain (kCrossExplained of their energy: the
// signal on one tone throughout, or a carrier beside the signal on the
// other; a sub-block the signal splits between the tones one after the
// other keeps at most t² + (1−t)² of its energy in them) and in which the
// other tone has at least kCrossToneShare of the two lines' level. The
// signal alone leaves its other tone's line near nothing there; a carrier
// stands at its own level. A line whose median level in them is
// kCrossRatio of the other tone's or more, over at least kCrossMinimum of
// them, is a carrier. (The test needs the signal 5 dB or more above the
// noise of its sub-blocks; below that it finds no sub-block to judge.)
constexpr std::uint32_t kCrossBlock = 32;
constexpr std::uint32_t kCrossBlocks = kCarrierBlock / kCrossBlock;
constexpr double kCrossExplained = 0.7;
constexpr double kCrossToneShare = 0.5;
constexpr float kCrossRatio = 0.5f;
constexpr std::uint32_t kCrossMinimum = 8;
// A block of a chart often holds fewer than kCrossMinimum such sub-blocks
// beside the white tone (a chart seldom sends black for 4 ms): then the
// sub-blocks of the last kCrossTallyBlocks blocks (4 s) beside that tone
// decide together. Measured with a carrier on white from mid-chart at 120
// lines per minute: 0 to 9 sub-blocks a block, their ratios 0.8 to 1.7;
// the signal alone keeps its ratios below 0.2 (a sub-block it splits
// between the tones must hold 84 % of one of them to count). In deep
// noise few of the sub-blocks the other tone's level opens are clean
// enough to judge, and those few are judged at random (at 0 dB through
// the phasing lines: 13 of 76, ratios 0.03 to 1.7): the tally decides
// only where it judged kCrossTallyClean of them; a carrier beside the
// signal fills the energy of the sub-blocks it shares with the other
// tone, so most are judged (70 to 100 % in the case above).
constexpr std::uint64_t kCrossTallyBlocks = 8;
constexpr double kCrossTallyClean = 0.5;
static_assert(std::tuple_size_v<decltype(CarrierNotch::CrossTally::counts)> >= kCrossTallyBlocks);
constexpr std::uint32_t kReleaseBlocks = 2;
constexpr std::size_t kMaxCandidates = 8;
// Lines inside the guard bands looked at beside a start signal's comb.
constexpr std::size_t kMaxGuarded = 4;
// Which of kCombHz belong to the start signals, and the stop signal's.
constexpr bool kStartComb[] = {true, false, true};
constexpr std::size_t kStopComb = 1;
// What a shallow notch lets through of its line (kCarrierShallowDb down).
const double kShallowPass = std::pow(10.0, -kCarrierShallowDb / 20.0);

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
  int comb = -1;  // the comb (index into kCombHz) whose line it is; -1 none
  bool besideTone = false;  // in a guard band, heard while the signal sent the other tone
  bool weak = false;        // in a guard band, standing out only of its quieter side
  bool admitted = false;    // in a guard band, and a candidate all the same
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

// The bins searched for lines (their neighbourhoods and main lobes inside
// the analysed ones).
BinRange Searched_Bins(const CarrierNotch& n) {
  const float binHz = Bin_Hz(n);
  const BinRange range = Analysed_Bins(n);
  return {std::max<std::uint32_t>(range.first + kReach + 3, static_cast<std::uint32_t>(kLowestHz / binHz)),
          std::min<std::uint32_t>(range.last - kReach - 3, static_cast<std::uint32_t>(kHighestHz / binHz))};
}

// The power of the searched band, from the running sum.
double Band_Power(const CarrierNotch& n) {
  const BinRange searched = Searched_Bins(n);
  return n.powerSum[searched.last + 1] - n.powerSum[searched.first];
}

// Mean power of bins [from, to), from the running sum.
double Mean_Power(const CarrierNotch& n, std::uint32_t from, std::uint32_t to) {
  return (n.powerSum[to] - n.powerSum[from]) / static_cast<double>(to - from);
}

double Neighbourhood(const CarrierNotch& n, std::uint32_t k) {
  return 0.5 * (Mean_Power(n, k - kReach, k - kGap + 1) + Mean_Power(n, k + kGap, k + kReach + 1));
}

// The quieter side of the neighbourhood: a carrier beside a tone has the
// tone's line on the other side.
double Quiet_Side(const CarrierNotch& n, std::uint32_t k) {
  return std::min(Mean_Power(n, k - kReach, k - kGap + 1), Mean_Power(n, k + kGap, k + kReach + 1));
}

// Whether `hz` lies in the guard band around `tone` (0: no tone).
bool Near_Tone(float tone, float hz) { return tone > 0 && std::fabs(hz - tone) <= kCarrierGuardHz; }

bool In_Guard(const CarrierNotch& n, float hz) { return Near_Tone(n.blackHz, hz) || Near_Tone(n.whiteHz, hz); }

// The main lobe's energy around bin k (the window spreads a line over
// five bins; their sum does not depend on where in its bin it lies).
double Lobe_Energy(const CarrierNotch& n, std::uint32_t k) { return n.powerSum[k + 3] - n.powerSum[k - 2]; }

// The comb partners of the line at bin k at the spacing kCombHz[s]: lines
// within kPartnerBins of where the comb puts its ±1 and ±2 neighbours, at
// most 20 dB below the line and 15 dB above their own neighbourhood; and
// the main-lobe energy of the ±1 ones.
struct Partners {
  int count = 0;
  double nearest = 0;
};
Partners Comb_Partners(const CarrierNotch& n, std::uint32_t k, std::size_t s) {
  const float binHz = Bin_Hz(n);
  const BinRange range = Analysed_Bins(n);
  const float need = n.power[k] * kPartnerRatio;
  Partners partners;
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
    ++partners.count;
    if (m == -1 || m == 1) partners.nearest += Lobe_Energy(n, at);
  }
  return partners;
}

// Which start or stop signal the line at bin k belongs to (an index into
// kCombHz; -1: none): it has comb partners at two of ±1 and ±2 times the
// signal's spacing, and stands no further above its two nearest partners
// than such a comb's lines do (the alternation of the standard shift puts
// a line at most 3.6 dB above the mean of its neighbours at 300 and 450 Hz
// spacing, 7.9 dB at 675 Hz). A carrier on a comb line stands further
// above them.
int Comb_Of(const CarrierNotch& n, std::uint32_t k) {
  const float binHz = Bin_Hz(n);
  const double energy = Lobe_Energy(n, k);
  for (std::size_t s = 0; s < std::size(kCombHz); ++s) {
    const Partners partners = Comb_Partners(n, k, s);
    // The 300 Hz comb's centre line (between the tones) is its own
    // neighbours' weaker one, 2.4 dB below them, and a carrier on it may
    // cancel part of it: there any line stronger than its neighbours is one.
    const float centreHz = 0.5f * (n.blackHz + n.whiteHz);
    const bool centre = s == 0 && n.blackHz > 0 &&
                        std::fabs(static_cast<float>(k) * binHz - centreHz) <= static_cast<float>(kPartnerBins) * binHz;
    const double dominance = centre ? kCombCentreDominance : kCombDominance[s];
    if (partners.count >= 2 && energy <= dominance * 0.5 * partners.nearest) return static_cast<int>(s);
  }
  return -1;
}

// Puts `c` into the list `out` of `count` candidates (at most `capacity`),
// strongest first; the weakest falls off a full list.
void Keep_Strongest(Candidate* out, std::size_t& count, std::size_t capacity, const Candidate& c) {
  std::size_t at = count < capacity ? count++ : capacity;
  if (at == capacity) {
    if (c.power <= out[capacity - 1].power) return;
    at = capacity - 1;
  }
  while (at > 0 && out[at - 1].power < c.power) {
    out[at] = out[at - 1];
    --at;
  }
  out[at] = c;
}

// Sums over a sub-block run in kLanes independent partial sums, one per
// vector lane: a single running float sum could not be vectorised
// without reordering the additions, which the compiler may not do.
constexpr std::uint32_t kLanes = 8;
static_assert(kSubBlock % kLanes == 0 && kCrossBlock % kLanes == 0);

float Lane_Sum(const float* lane) {
  float sum = 0;
  for (std::uint32_t l = 0; l < kLanes; ++l) sum += lane[l];
  return sum;
}

// A reference of `hz` over one sub-block of `size` samples. A
// sub-block's level does not depend on the phase the reference has where
// it begins, so one table of a sub-block's length serves them all: plain
// float sums the compiler vectorises, where a running rotation would hold
// every sample up on the one before.
struct Reference {
  float cosine[kSubBlock], sine[kSubBlock];
  std::uint32_t size;
};

void Make_Reference(const CarrierNotch& n, float hz, std::uint32_t size, Reference& r) {
  assert(size <= kSubBlock && size % kLanes == 0);
  r.size = size;
  const double w = kTwoPi * hz / n.sampleRate;
  const double stepRe = std::cos(w), stepIm = std::sin(w);
  double c = 1.0, s = 0.0;
  for (std::uint32_t i = 0; i < size; ++i) {
    r.cosine[i] = static_cast<float>(c);
    r.sine[i] = static_cast<float>(s);
    const double next = c * stepRe - s * stepIm;
    s = c * stepIm + s * stepRe;
    c = next;
  }
}

// The level of the reference's frequency in sub-block j of the block (a
// lock-in amplifier's magnitude over the sub-block).
float Sub_Level(const CarrierNotch& n, const Reference& r, std::uint32_t j) {
  const float* b = n.raw.data() + j * r.size;
  float re[kLanes] = {}, im[kLanes] = {};
  for (std::uint32_t i = 0; i < r.size; i += kLanes) {
    for (std::uint32_t l = 0; l < kLanes; ++l) {
      re[l] += b[i + l] * r.cosine[i + l];
      im[l] += b[i + l] * r.sine[i + l];
    }
  }
  const float sumRe = Lane_Sum(re), sumIm = Lane_Sum(im);
  return std::sqrt(sumRe * sumRe + sumIm * sumIm);  // audio levels: nothing to overflow
}

void Sub_Levels(const CarrierNotch& n, float hz, std::uint32_t size, float* level) {
  Reference r;
  Make_Reference(n, hz, size, r);
  for (std::uint32_t j = 0; j < kCarrierBlock / size; ++j) level[j] = Sub_Level(n, r, j);
}

// Whether the block before held a line at bin k too: a peak there
// standing kLineRatio above its neighbourhood.
bool Was_Line(const CarrierNotch& n, std::uint32_t k) {
  const fftwf_complex* x = n.fft->spectrum[1 - n.fft->current];
  const auto power = [&](std::uint32_t j) { return static_cast<double>(x[j][0]) * x[j][0] + static_cast<double>(x[j][1]) * x[j][1]; };
  double around = 0;
  for (std::uint32_t d = kGap; d <= kReach; ++d) around += power(k - d) + power(k + d);
  around /= 2.0 * (kReach - kGap + 1);
  const double peak = std::max({power(k - 1), power(k), power(k + 1)});
  return peak > kLineRatio * around;
}

// Whether the line at `hz` keeps its level over the block (see
// kSubBlock).
bool Is_Steady(const CarrierNotch& n, float hz) {
  float level[kSubBlocks];
  Sub_Levels(n, hz, kSubBlock, level);
  std::sort(level, level + kSubBlocks);
  return level[0] >= kSteadyRatio * level[kSubBlocks * 3 / 4];
}

// What the test beside the other tone needs of a block whatever the
// line: the sub-blocks' energies and the two tones' levels, worked out
// once for all of the block's candidates, and only when one asks.
struct CrossLevels {
  bool haveEnergy = false;
  bool haveTone[2] = {false, false};  // the black, the white tone
  float energy[kCrossBlocks];
  float tone[2][kCrossBlocks];
};

const float* Cross_Energy(const CarrierNotch& n, CrossLevels& cross) {
  if (!cross.haveEnergy) {
    for (std::uint32_t j = 0; j < kCrossBlocks; ++j) {
      const float* b = n.raw.data() + j * kCrossBlock;
      float lanes[kLanes] = {};
      for (std::uint32_t i = 0; i < kCrossBlock; i += kLanes) {
        for (std::uint32_t l = 0; l < kLanes; ++l) lanes[l] += b[i + l] * b[i + l];
      }
      cross.energy[j] = Lane_Sum(lanes);
    }
    cross.haveEnergy = true;
  }
  return cross.energy;
}

const float* Cross_Tone(const CarrierNotch& n, CrossLevels& cross, int white) {
  if (!cross.haveTone[white]) {
    Sub_Levels(n, white != 0 ? n.whiteHz : n.blackHz, kCrossBlock, cross.tone[white]);
    cross.haveTone[white] = true;
  }
  return cross.tone[white];
}

// The sub-blocks the test beside the other tone judges for the line at
// `hz` beside one tone (`side`: 0 black, 1 white; see kCrossBlock): how many the other tone's level
// opened to it into `opened`, the level ratios of those judged into
// `ratio`, how many into `taken` (none when fewer than kCrossMinimum were
// opened and they are not `tallied`). False when the test does not apply
// (no other tone, or a carrier notched near it or near the line).
bool Cross_Ratios(const CarrierNotch& n, float hz, int side, CrossLevels& cross, bool tallied, float* ratio,
                  std::uint32_t& opened, std::uint32_t& taken) {
  opened = taken = 0;
  const int white = 1 - side;  // the other tone's
  const float other = white != 0 ? n.whiteHz : n.blackHz;
  if (other <= 0) return false;
  // A carrier notched near the other tone would be taken for the signal's;
  // another one near the line, within a sub-block's resolution, would be
  // taken for the line's own (the test sees the audio before the notches).
  const float reach = n.sampleRate / static_cast<float>(kCrossBlock);
  const float self = 1.5f * Bin_Hz(n);  // its own track: the line within a bin of its peak
  for (const CarrierNotch::Track& t : n.tracks) {
    if (!t.notched) continue;
    if (std::fabs(t.hz - hz) > kCarrierGuardHz && std::fabs(t.hz - other) < reach) return false;
    if (std::fabs(t.hz - hz) > self && std::fabs(t.hz - hz) < reach) return false;
  }
  const float* energy = Cross_Energy(n, cross);
  const float* tone = Cross_Tone(n, cross, white);
  // A sine of amplitude a gives a level of a·size/2 and an energy of
  // a²·size/2. The two lines must explain kCrossExplained of a
  // sub-block's energy and the tone be kCrossToneShare of them, so the
  // tone alone must reach the product of both: most sub-blocks fail
  // that before the line's level is needed.
  const double least = kCrossToneShare * kCrossToneShare * kCrossExplained * kCrossBlock / 2.0 * (1.0 - 1e-6);
  std::uint32_t open[kCrossBlocks];
  for (std::uint32_t j = 0; j < kCrossBlocks; ++j) {
    if (energy[j] > 0 && static_cast<double>(tone[j]) * tone[j] >= least * energy[j]) open[opened++] = j;
  }
  // Fewer than kCrossMinimum decide nothing unless they go to the tally.
  if (opened == 0 || (!tallied && opened < kCrossMinimum)) return true;
  Reference line;
  Make_Reference(n, hz, kCrossBlock, line);
  for (std::uint32_t i = 0; i < opened; ++i) {
    const std::uint32_t j = open[i];
    const float level = Sub_Level(n, line, j);
    const double both = static_cast<double>(level) * level + static_cast<double>(tone[j]) * tone[j];
    const double explained = 2.0 * both / kCrossBlock;
    if (!(explained >= kCrossExplained * energy[j])) continue;
    if (!(tone[j] >= kCrossToneShare * std::sqrt(both))) continue;
    ratio[taken++] = level / tone[j];
  }
  return true;
}

bool Median_AtLeast(float* ratio, std::uint32_t count, float least) {
  std::nth_element(ratio, ratio + count / 2, ratio + count);
  return ratio[count / 2] >= least;
}

// Whether the line at `hz`, on or beside one tone, is heard while the
// signal sends the other tone (see kCrossBlock): then it is not the
// signal's. This block decides alone when it holds kCrossMinimum
// sub-blocks to judge; else the tone's tally of the last blocks does,
// for the first such line of each tone in a block (the strongest: the
// candidates come strongest first), which feeds it (`tallied`).
bool Heard_Beside_OtherTone(CarrierNotch& n, float hz, CrossLevels& cross, bool* tallied) {
  const int side = Near_Tone(n.blackHz, hz) ? 0 : Near_Tone(n.whiteHz, hz) ? 1 : -1;
  if (side < 0) return false;
  CarrierNotch::CrossTally& tally = n.crossTally[side];
  // The tally speaks for the line that feeds it, the strongest beside
  // the tone: the sub-blocks cannot tell lines beside one tone apart
  // (they are 250 Hz wide, the guard band 120), and once a carrier is
  // heard there the tone's own line spread around it would pass too.
  const bool feeds = !tallied[side];
  float ratio[kCrossBlocks];
  std::uint32_t opened = 0, taken = 0;
  if (!Cross_Ratios(n, hz, side, cross, feeds, ratio, opened, taken)) return false;
  if (feeds) {
    tallied[side] = true;
    for (std::uint32_t i = 0; i < taken; ++i) {
      tally.kept[tally.next] = {ratio[i], n.blocks};
      tally.next = (tally.next + 1) % tally.kept.size();
    }
    tally.counts[tally.nextCount] = {n.blocks, opened, taken};
    tally.nextCount = (tally.nextCount + 1) % tally.counts.size();
  }
  if (taken >= kCrossMinimum) return Median_AtLeast(ratio, taken, kCrossRatio);
  if (!feeds) return false;
  const auto recent = [&](std::uint64_t block) { return block > 0 && block + kCrossTallyBlocks > n.blocks; };
  std::uint64_t openedThen = 0, takenThen = 0;
  for (const CarrierNotch::CrossCount& c : tally.counts) {
    if (!recent(c.block)) continue;
    openedThen += c.opened;
    takenThen += c.taken;
  }
  if (static_cast<double>(takenThen) < kCrossTallyClean * static_cast<double>(openedThen)) return false;
  float kept[std::tuple_size_v<decltype(tally.kept)>];
  std::uint32_t count = 0;
  for (const CarrierNotch::CrossRatio& r : tally.kept) {
    if (recent(r.block)) kept[count++] = r.ratio;
  }
  return count >= kCrossMinimum && Median_AtLeast(kept, count, kCrossRatio);
}

// Whether the line of a proven carrier is still there, candidate or not:
// its strongest bin within one of the last one stands kProvenRatio above
// the quieter side of its neighbourhood (a tone beside it fills the other
// side, and on a tone the picture's own runs of the tone, each with a
// phase of its own, spread around the line: 14 to 27 dB below it with a
// carrier on white where it stood 29 to 41 dB above them through the
// phasing lines) and holds kBandShare of the band.
bool Proven_Present(const CarrierNotch& n, const CarrierNotch::Track& t) {
  std::uint32_t at = t.bin;
  for (std::uint32_t j = t.bin - 1; j <= t.bin + 1; ++j) at = n.power[j] > n.power[at] ? j : at;
  return n.power[at] > kProvenRatio * Quiet_Side(n, at) && Lobe_Energy(n, at) >= kBandShare * Band_Power(n);
}

// Whether a track proven a carrier follows the line at bin k.
bool Proven_At(const CarrierNotch& n, std::uint32_t k) {
  for (const CarrierNotch::Track& t : n.tracks) {
    if (t.used && t.proven && k + 1 >= t.bin && k <= t.bin + 1) return true;
  }
  return false;
}

// The lines of this block that may be carriers, strongest first; whether
// a start signal's comb is among them into `startComb`. A line within a
// guard band is one only beside a start signal's comb (which has no line
// on the tones) or where a proven carrier is followed.
std::size_t Find_Candidates(CarrierNotch& n, Candidate* out, bool& startComb) {
  const float binHz = Bin_Hz(n);
  const auto [low, high] = Searched_Bins(n);
  std::size_t count = 0;
  Candidate guarded[kMaxGuarded];
  std::size_t guardedCount = 0;
  const float* p = n.power.data();
  const double band = Band_Power(n);
  for (std::uint32_t k = low; k <= high; ++k) {
    if (!(p[k] > p[k - 1] && p[k] >= p[k + 1] && p[k] >= p[k - 2] && p[k] >= p[k + 2])) continue;
    // On a tone the picture's own runs of it spread around a carrier (see
    // Proven_Present): there a line may stand lower, for the test beside
    // the other tone alone.
    const bool guard = In_Guard(n, static_cast<float>(k) * binHz);
    const bool strong = p[k] > kLineRatio * Neighbourhood(n, k);
    if (!(strong || (guard && p[k] > kProvenRatio * Quiet_Side(n, k)))) continue;
    // The line's power: the window's main lobe.
    if (!(n.powerSum[k + 3] - n.powerSum[k - 2] >= kBandShare * band)) continue;
    if (guard) {
      Candidate c{k, p[k], -1};
      c.weak = !strong;
      Keep_Strongest(guarded, guardedCount, kMaxGuarded, c);
    } else {
      Keep_Strongest(out, count, kMaxCandidates, Candidate{k, p[k], -1});
    }
  }
  startComb = false;
  for (std::size_t i = 0; i < count; ++i) {
    out[i].comb = Comb_Of(n, out[i].bin);
    startComb = startComb || (out[i].comb >= 0 && kStartComb[out[i].comb]);
  }
  for (std::size_t i = 0; i < guardedCount; ++i) {
    guarded[i].comb = Comb_Of(n, guarded[i].bin);
    startComb = startComb || (guarded[i].comb >= 0 && kStartComb[guarded[i].comb]);
  }
  CrossLevels cross;
  bool tallied[2] = {false, false};
  for (std::size_t i = 0; i < guardedCount; ++i) {
    if (guarded[i].comb >= 0) continue;
    if (guarded[i].weak || !(startComb || Proven_At(n, guarded[i].bin))) {
      if (!Heard_Beside_OtherTone(n, static_cast<float>(guarded[i].bin) * binHz, cross, tallied)) continue;
      guarded[i].besideTone = true;
    }
    guarded[i].admitted = true;
  }
  // A carrier on one tone is heard beside the other by the other's line
  // too (while the signal sends the first, both sound at once): the
  // carrier's is the sharper line, the signal's tone being spread by the
  // phase every excursion to the other tone gives it anew.
  double sharpest[2] = {0, 0};  // beside the black, the white tone
  const auto side = [&](const Candidate& c) { return Near_Tone(n.blackHz, static_cast<float>(c.bin) * binHz) ? 0 : 1; };
  const auto sharpness = [&](const Candidate& c) { return c.power / std::max(Quiet_Side(n, c.bin), 1e-30); };
  for (std::size_t i = 0; i < guardedCount; ++i) {
    if (guarded[i].besideTone) sharpest[side(guarded[i])] = std::max(sharpest[side(guarded[i])], sharpness(guarded[i]));
  }
  for (std::size_t i = 0; i < guardedCount; ++i) {
    if (!guarded[i].admitted) continue;
    if (guarded[i].besideTone && sharpness(guarded[i]) < sharpest[1 - side(guarded[i])]) continue;
    Keep_Strongest(out, count, kMaxCandidates, guarded[i]);
  }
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

void Design_Notch(CarrierNotch& n, CarrierNotch::Track& t) {
  const double w = kTwoPi * t.hz / n.sampleRate;
  const double r = 1.0 - std::numbers::pi * kCarrierNotchHz / n.sampleRate;
  t.b1 = -2.0 * std::cos(w);
  t.a1 = -2.0 * r * std::cos(w);
  t.a2 = r * r;
}

// Follows the candidates of this block in the tracks: a notched track
// takes any line near its bin; a new one only a line without comb
// partners, whose phase advances coherently from block to block. A notch
// placed or followed beside a start signal's comb (`startComb`) is proven
// a carrier.
void Follow_Lines(CarrierNotch& n, const Candidate* c, std::size_t count, bool startComb) {
  bool updated[std::tuple_size_v<decltype(n.tracks)>] = {};
  bool taken[kMaxCandidates] = {};
  for (std::size_t ti = 0; ti < n.tracks.size(); ++ti) {
    CarrierNotch::Track& t = n.tracks[ti];
    if (!t.used) continue;
    for (std::size_t i = 0; i < count; ++i) {
      if (taken[i] || (c[i].comb >= 0 && !t.notched)) continue;
      if (c[i].bin + 1 < t.bin || c[i].bin > t.bin + 1) continue;
      taken[i] = true;
      const float hz = Line_Hz(n, c[i].bin);
      const float previousHz = t.hz;
      const bool coherent = previousHz > 0 && std::fabs(hz - previousHz) <= kCoherentHz;
      if (t.notched && !coherent && t.proven) {
        // A proven carrier on a tone: the tone's own stretches, with their
        // phase set anew by every excursion to the other tone, add to the
        // line and upset its phase advance. The carrier is still there;
        // its notch stays as it was.
        t.missed = 0;
        updated[ti] = true;
        break;
      }
      t.bin = c[i].bin;
      t.hz = hz;
      if (t.notched) {
        if (coherent) {
          Design_Notch(n, t);
          t.missed = 0;
          updated[ti] = true;
          t.proven = t.proven || startComb;
        }
      } else {
        // The second block gives the first frequency; coherence counts
        // from the third.
        const bool first = t.seen == 1 && previousHz == 0;
        // Heard beside the other tone it is there, whatever the tone's own
        // runs add to its level and phase.
        t.seen = c[i].besideTone ? t.seen + 1 : !Is_Steady(n, hz) ? 0 : coherent || first ? t.seen + 1 : 1;
        t.besideTone = c[i].besideTone;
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
    if (t.notched && t.proven && Proven_Present(n, t)) {
      t.missed = 0;
      continue;
    }
    t.seen = 0;
    if (++t.missed >= (t.notched ? kReleaseBlocks : 1)) {
      if (t.notched) ++n.changes;
      t = CarrierNotch::Track{};
    }
  }
  // New lines into free tracks.
  for (std::size_t i = 0; i < count; ++i) {
    if (taken[i] || c[i].comb >= 0) continue;
    for (CarrierNotch::Track& t : n.tracks) {
      if (t.used) continue;
      t = CarrierNotch::Track{};
      t.used = true;
      t.bin = c[i].bin;
      t.seen = c[i].besideTone || Is_Steady(n, static_cast<float>(c[i].bin) * Bin_Hz(n)) ? 1 : 0;
      t.besideTone = c[i].besideTone;
      // Beside a start signal a line the block before held too (a carrier
      // on a tone, which is a candidate only there) has its frequency now.
      if (startComb && t.seen == 1 && Was_Line(n, t.bin)) {
        t.hz = Line_Hz(n, t.bin);
        t.seen = 2;
      }
      break;
    }
  }
  // Confirmed lines become notches while there is room.
  std::size_t notched = 0;
  for (const CarrierNotch::Track& t : n.tracks) notched += t.notched ? 1 : 0;
  for (CarrierNotch::Track& t : n.tracks) {
    if (notched >= kMaxCarriers) break;
    if (!t.used || t.notched || t.seen < (startComb ? kConfirmBesideStart : kConfirmBlocks)) continue;
    t.notched = true;
    t.proven = startComb || t.besideTone;
    t.z1 = t.z2 = 0;
    Design_Notch(n, t);
    ++n.changes;
    ++notched;
  }
}

// Whether the notch of `t`, with `stopPartners` partners of the stop
// signal's comb, sits on the signal's own line: within kCarrierNotchHz of
// a tone (where a full notch would take the tone's steady stretches with
// the carrier), or on a line of the stop signal's comb (whose centre line
// carries much of its power).
bool On_SignalLine(const CarrierNotch& n, const CarrierNotch::Track& t, int stopPartners) {
  const auto near = [&](float tone) { return tone > 0 && std::fabs(t.hz - tone) <= kCarrierNotchHz; };
  return near(n.blackHz) || near(n.whiteHz) || stopPartners >= 2;
}

// Partners at three of the stop signal's comb's ±1 and ±2 spacings: the
// comb stands around the notch (see Stop_AroundCarrier).
constexpr int kStopAroundPartners = 3;

// A line that now lies in a guard band goes with its notch (the tones
// have moved onto it), unless it was proven a carrier or a start signal's
// comb stands beside it now.
void Drop_Guarded(CarrierNotch& n, bool startComb) {
  for (CarrierNotch::Track& t : n.tracks) {
    if (!t.used || t.proven || t.besideTone || startComb || !In_Guard(n, t.hz > 0 ? t.hz : static_cast<float>(t.bin) * Bin_Hz(n))) continue;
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
  bool startComb = false;
  const std::size_t count = Find_Candidates(n, candidates, startComb);
  Follow_Lines(n, candidates, count, startComb);
  Drop_Guarded(n, startComb);
  bool stopAround = false;
  for (CarrierNotch::Track& t : n.tracks) {
    if (!t.notched) continue;
    const int stopPartners = Comb_Partners(n, t.bin, kStopComb).count;
    t.pass = On_SignalLine(n, t, stopPartners) ? kShallowPass : 0.0;
    stopAround = stopAround || stopPartners >= kStopAroundPartners;
  }
  n.stopBlocks = stopAround ? n.stopBlocks + 1 : 0;
}

void Filter(CarrierNotch& n, float* s, std::uint32_t count) {
  for (CarrierNotch::Track& t : n.tracks) {
    if (!t.notched) continue;
    double z1 = t.z1, z2 = t.z2;
    const double b1 = t.b1, a1 = t.a1, a2 = t.a2;
    // Shallow: the line keeps `pass` of itself (the notch's output plus
    // that much of the band-pass it took out).
    const double keep = t.pass, take = 1.0 - t.pass;
    for (std::uint32_t i = 0; i < count; ++i) {
      const double x = s[i];
      const double y = x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = x - a2 * y;
      s[i] = static_cast<float>(take * y + keep * x);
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
  n.stopBlocks = 0;
  n.crossTally = {};
  if (n.fft) {
    std::fill(n.fft->input, n.fft->input + kCarrierBlock, 0.0f);
    for (fftwf_complex* s : n.fft->spectrum) std::fill(&s[0][0], &s[0][0] + 2 * kBins, 0.0f);
  }
}

void Set_CarrierTones(CarrierNotch& n, float blackHz, float whiteHz) {
  if (blackHz != n.blackHz || whiteHz != n.whiteHz) n.crossTally = {};  // judged beside the old tones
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
                                  std::uint8_t* values, std::uint32_t count, std::uint8_t* sharpValues,
                                  std::uint8_t* heldValues, float* powerValues) {
  float block[kByteSampleBlock];
  while (count > 0) {
    const std::uint32_t n = std::min(count, kByteSampleBlock);
    for (std::uint32_t k = 0; k < n; ++k) block[k] = static_cast<float>(samples[k]) - 128.0f;
    Notch_Carriers(notch, block, n);
    Demodulate_QuadratureFloat(demod, block, values, n, sharpValues, heldValues, powerValues);
    samples += n;
    values += n;
    if (sharpValues != nullptr) sharpValues += n;
    if (heldValues != nullptr) heldValues += n;
    if (powerValues != nullptr) powerValues += n;
    count -= n;
  }
}

bool Stop_AroundCarrier(const CarrierNotch& n) { return n.stopBlocks >= kStopAroundCarrierBlocks; }

std::size_t Notched_Carriers(const CarrierNotch& n, float* hz) {
  std::size_t count = 0;
  for (const CarrierNotch::Track& t : n.tracks) {
    if (t.notched && count < kMaxCarriers) hz[count++] = t.hz;
  }
  std::sort(hz, hz + count);
  return count;
}
