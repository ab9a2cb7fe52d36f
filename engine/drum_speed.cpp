#include "engine/drum_speed.h"

#include <algorithm>
#include <cmath>

#include "stations/station_entry.h"

namespace {

// Bins of a folded line: a pulse of 5 % fills five, and the pulse's place
// is known to 1 % of the line.
constexpr int kBins = 100;
constexpr int kPulseBins = 5;
// Bins on each side of the pulse left out of the rest: its edges, which
// the demodulator's filter rounds.
constexpr int kEdgeBins = 3;
// A pulse counts with this contrast against the rest (grey values), as a
// single phasing line must show it to the phasing.
constexpr double kMinContrast = 64.0;
// The rest of a phasing fold is of one level: no bin of it lies further
// from its mean than this share of the pulse's contrast (a second pulse, a
// chart's columns, lie much further).
constexpr double kRestSpread = 0.25;
// The levels: a light pulse on a dark rest or a dark pulse on a light
// rest, each on its own side of the middle. Tones that sit both on one
// side (a receiver tuned far off, which the quadrature chain cannot
// follow) show a pulse of some contrast too, but no phasing the picture
// could be written with.
constexpr double kDarkLevel = 150.0;
constexpr double kLightLevel = 105.0;
// Values a fold needs: two lines at 60 lines per minute.
constexpr std::size_t kMinSpan = 2 * DrumSpeedFinder::kValuesPerSecond;

struct Fold {
  double contrast = 0;
  double edge = 0;
  bool inverse = false;
  bool even = false;  // the rest is of one level
  double rest = 0;
  double pulse = 0;   // the pulse's own level
};

// One drum speed's fold of the values from absolute index `first` on.
Fold Fold_At(const DrumSpeedFinder& finder, std::uint64_t first, std::size_t span, int lpm) {
  // A line is 60 000 ÷ lpm values; value t lies (t · lpm mod 60 000) ÷
  // 60 000 of a line past a line start.
  constexpr std::uint64_t kLine = 60 * DrumSpeedFinder::kValuesPerSecond;
  double sum[kBins] = {};
  std::uint32_t count[kBins] = {};
  const std::size_t size = finder.history.size();
  std::uint64_t place = (first * static_cast<std::uint64_t>(lpm)) % kLine;
  for (std::size_t i = 0; i < span; ++i) {
    const std::size_t bin = static_cast<std::size_t>(place * kBins / kLine);
    sum[bin] += finder.history[(first + i) % size];
    ++count[bin];
    place += static_cast<std::uint64_t>(lpm);
    if (place >= kLine) place -= kLine;
  }
  double mean[kBins];
  double total = 0;
  int filled = 0;
  for (int b = 0; b < kBins; ++b) {
    if (count[b] == 0) return Fold{};
    mean[b] = sum[b] / count[b] / DrumSpeedFinder::kDecimation;
    total += mean[b];
    ++filled;
  }
  // The window of the pulse's width with the least and the most darkness,
  // around the circle of the line.
  double window = 0;
  for (int b = 0; b < kPulseBins; ++b) window += mean[b];
  double least = window, most = window;
  int leastAt = 0, mostAt = 0;
  for (int b = 1; b < kBins; ++b) {
    window += mean[(b + kPulseBins - 1) % kBins] - mean[b - 1];
    if (window < least) {
      least = window;
      leastAt = b;
    }
    if (window > most) {
      most = window;
      mostAt = b;
    }
  }
  const auto rest = [&](double w) { return (total - w) / (filled - kPulseBins); };
  const double lightPulse = rest(least) - least / kPulseBins;
  const double darkPulse = most / kPulseBins - rest(most);
  Fold fold;
  fold.inverse = darkPulse > lightPulse;
  const int at = fold.inverse ? mostAt : leastAt;
  fold.contrast = fold.inverse ? darkPulse : lightPulse;
  fold.rest = rest(fold.inverse ? most : least);
  fold.pulse = (fold.inverse ? most : least) / kPulseBins;
  fold.edge = static_cast<double>(at) / kBins;
  // The rest away from the pulse's edges.
  double sumRest = 0;
  int nRest = 0;
  for (int b = kPulseBins + kEdgeBins; b < kBins - kEdgeBins; ++b) {
    sumRest += mean[(at + b) % kBins];
    ++nRest;
  }
  const double restMean = sumRest / nRest;
  double spread = 0;
  for (int b = kPulseBins + kEdgeBins; b < kBins - kEdgeBins; ++b) {
    spread = std::max(spread, std::fabs(mean[(at + b) % kBins] - restMean));
  }
  fold.even = spread <= kRestSpread * fold.contrast;
  return fold;
}

}  // namespace

void Feed_DrumSpeedFinder(DrumSpeedFinder& finder, const std::uint8_t* grey, std::uint32_t count) {
  const std::size_t size = finder.history.size();
  if (size == 0) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    finder.partialSum += grey[i];
    if (++finder.partialCount < DrumSpeedFinder::kDecimation) continue;
    finder.history[finder.values % size] = static_cast<std::uint16_t>(finder.partialSum);
    ++finder.values;
    finder.partialSum = 0;
    finder.partialCount = 0;
  }
}

void Skip_DrumSpeedFinder(DrumSpeedFinder& finder, std::uint32_t count) {
  const std::uint64_t samples = finder.partialCount + static_cast<std::uint64_t>(count);
  finder.values += samples / DrumSpeedFinder::kDecimation;
  finder.partialCount = static_cast<std::uint32_t>(samples % DrumSpeedFinder::kDecimation);
  finder.partialSum = 0;  // a value summed partly from skipped samples is not kept whole anyway
  finder.cleared = finder.values + (finder.partialCount > 0 ? 1 : 0);
}

void Clear_DrumSpeedFinder(DrumSpeedFinder& finder) {
  // The ring stays; only what counts as held is forgotten: the values
  // before `cleared` are never folded.
  finder.cleared = finder.values;
}

std::size_t DrumSpeed_Values(const DrumSpeedFinder& finder) {
  if (finder.values <= finder.cleared) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(finder.values - finder.cleared, finder.history.size()));
}

DrumSpeedFold Find_DrumSpeed(const DrumSpeedFinder& finder, std::size_t span) {
  span = std::min(span, DrumSpeed_Values(finder));
  if (span < kMinSpan) return DrumSpeedFold{};
  const std::uint64_t first = finder.values - span;
  Fold best;
  int bestLpm = 0;
  for (const int lpm : kDrumSpeeds) {
    const Fold fold = Fold_At(finder, first, span, lpm);
    if (fold.contrast > best.contrast) {
      best = fold;
      bestLpm = lpm;
    }
  }
  const bool levels = best.inverse ? best.rest <= kLightLevel && best.pulse >= kDarkLevel
                                   : best.rest >= kDarkLevel && best.pulse <= kLightLevel;
  if (bestLpm == 0 || best.contrast < kMinContrast || !best.even || !levels) return DrumSpeedFold{};
  return DrumSpeedFold{bestLpm, best.edge, best.inverse, best.contrast};
}
