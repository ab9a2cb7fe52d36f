#include "engine/phasing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "platform/crit_sec.h"
#include "shell/image_store.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// From this line number on the first line start found is taken as final.
constexpr std::uint32_t kFixingRow = 16;

// Grey lines. A phasing line is one level with a pulse of the other over
// 5 % of the line. The pulse is where a window of the pulse's width holds
// the least (a light pulse on a dark line) or the most (a dark pulse on a
// light line) of the line's darkness; the window's first sample is the
// pulse's leading edge. Noise that breaks single samples barely moves a
// sum over 5 % of the line, so the edge stays within a few samples even
// at 0 dB. A line counts as a phasing line when the pulse stands out
// from the rest by kMinContrast and the rest is clearly of one level.
constexpr std::uint32_t kPulsePercent = 5;
constexpr double kMinContrast = 64.0;
constexpr double kDarkRest = 150.0;   // mean grey of the rest of a light-pulse line, at least
constexpr double kLightRest = 105.0;  // … of a dark-pulse line, at most
// Lines whose edges agree (within 1 % of the line) before the line start
// is fixed: one line may be a picture line that looks like a phasing line
// by chance, five in a row are not.
constexpr std::size_t kAgreeingLines = 5;
// Without that many phasing lines by this line the phasing gives up and
// keeps the last edge it found (a transmission without phasing lines).
constexpr std::uint32_t kLastPulseRow = 80;
// After the line start is fixed, a line is one more phasing line only if
// the level outside its pulse is that of the lines that fixed it: within
// kLevelScatters of their scatter, at least kLevelTolerance grey values.
// A dark picture (a satellite picture, a black title band with its
// lettering) has lines with a light stretch at the line start too, and
// their edges, pulled by the content beside the pulse, tilted the drift
// of a straight picture by 1 to 3 pixels per 100 lines and spoilt a real
// clock error's correction. Phasing lines keep their level within a grey
// value or two from one to the next even at 0 dB; a satellite picture's
// lines lie 40 and more below it.
constexpr double kLevelScatters = 5.0;
constexpr double kLevelTolerance = 10.0;

// The drift measured on the phasing lines after the line start is fixed.
// A few lines in a row that are no phasing lines (the picture has begun)
// end the measuring; single ones lost in noise do not.
constexpr std::uint32_t kMissedLines = 3;
// A drift from fewer lines, or over a shorter stretch, is left alone: its
// error would slant the chart as much as the clock does.
constexpr std::size_t kMinFitLines = 8;
constexpr double kMinFitSpan = 8.0;
// A sound card's clock is off by a few hundred ppm at most; a larger drift
// is a wrong drum speed, not something to hide in the pass lengths.
constexpr double kMaxDriftPerMille = 1.0;
// A drift counts when it is this many standard errors away from none, the
// errors' scatter known (normal scatter strays that far once in 370). The
// scatter is only estimated from the lines themselves, and from a few
// lines a wide one can come out narrow: the threshold grows as Student's
// t does for those lines (Drift_Threshold). With 3 standard errors flat,
// pictures at −3 dB without any clock error slanted by 4 to 5 pixels per
// 100 lines in 1 seed of 20 (the edges scatter by several samples there
// and the outliers left out narrow what remains).
constexpr double kSignificance = 3.0;
// The scatter of edges that are found to whole samples (uniform over one
// sample) when nothing else scatters them.
constexpr double kWholeSampleScatter = 0.29;
// The corrections spread a whole number of samples over this many lines.
constexpr int kCycle = 9;

// One grey pass as the phasing reads it: `now` holds its n samples. With
// `continuous`, the previous pass lies right before them (now[-n] …
// now[-1]), so that the stretch of one line length around any point is
// what the receiver heard; without it, the pass is read as a circle.
struct Grey_Pass {
  const std::uint8_t* now = nullptr;
  std::uint32_t n = 0;
  bool continuous = false;
};

// The pulse in one grey pass: its leading edge (0 … n − 1) and whether it
// is dark on light; false when the line is no phasing line. The search
// covers one line length centred on `centre` (the line start so far). A
// circle would join the pass's end to its own start, and with a clock
// error that seam is a jump by the drift: an edge read across it lands
// a drift's length off, and a drift measured over edges that cross it
// comes out wrong. Read from the previous pass, the seam lies opposite
// the pulse, where nothing is measured.
bool Find_Pulse(const Grey_Pass& pass, std::uint32_t centre, std::int32_t& edge, bool& inverse,
                double* fraction = nullptr, double* restLevel = nullptr) {
  const std::uint32_t n = pass.n;
  const std::uint32_t width = std::max<std::uint32_t>(1, n * kPulsePercent / 100);
  if (n < 2 * width) return false;
  const auto size = static_cast<std::int32_t>(n);
  std::int32_t from = 0;  // where the searched stretch begins, relative to the pass
  std::uint32_t starts = n;
  if (pass.continuous) {
    auto c = static_cast<std::int32_t>(centre % n);
    if (c > size / 2) c -= size;
    from = c - size / 2;
    starts = n - width + 1;
  }
  const std::uint8_t* s = pass.now + from;
  const auto at = [&](std::uint32_t i) { return pass.continuous ? s[i] : pass.now[i % n]; };
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < n; ++i) total += at(i);
  std::uint64_t window = 0;
  for (std::uint32_t i = 0; i < width; ++i) window += at(i);
  std::uint64_t least = window, most = window;
  std::uint32_t leastAt = 0, mostAt = 0;
  for (std::uint32_t k = 1; k < starts; ++k) {
    window = window - at(k - 1) + at(k + width - 1);
    if (window < least) {
      least = window;
      leastAt = k;
    }
    if (window > most) {
      most = window;
      mostAt = k;
    }
  }
  const auto inside = [&](std::uint64_t w) { return static_cast<double>(w) / width; };
  const auto rest = [&](std::uint64_t w) { return static_cast<double>(total - w) / (n - width); };
  const auto wrapped = [&](std::uint32_t k) { return ((from + static_cast<std::int32_t>(k)) % size + size) % size; };
  const double lightPulse = rest(least) - inside(least);
  const double darkPulse = inside(most) - rest(most);
  std::uint32_t k = 0;
  if (lightPulse >= darkPulse) {
    if (lightPulse < kMinContrast || rest(least) < kDarkRest) return false;
    k = leastAt;
    inverse = false;
  } else {
    if (darkPulse < kMinContrast || rest(most) > kLightRest) return false;
    k = mostAt;
    inverse = true;
  }
  edge = wrapped(k);
  if (restLevel != nullptr) *restLevel = inverse ? rest(most) : rest(least);
  if (fraction != nullptr) {
    // The demodulator's band blurs the pulse's edges over several samples,
    // so about its extreme the window's sum is a parabola rather than a V:
    // the vertex of the parabola fitted to the sums at k − 2 … k + 2. (The
    // V through the neighbours alone read the edges of a 10 dB phasing
    // line at 360 lines per minute as whole samples, 0.6 samples apart
    // from line to line; the parabola halves that scatter's effect on the
    // drift.) Five sums rather than three: each step between two sums is
    // two noisy samples.
    *fraction = 0;
    if (k >= 2 && k + width + 1 < n) {
      // The sums against the one at k.
      const double s1 = static_cast<double>(at(k - 1)) - at(k + width - 1);
      const double s0 = s1 + at(k - 2) - at(k + width - 2);
      const double s3 = static_cast<double>(at(k + width)) - at(k);
      const double s4 = s3 + at(k + width + 1) - at(k + 1);
      const double slope = (2 * (s4 - s0) + (s3 - s1)) / 10.0;
      const double curve = (2 * s0 - s1 - s3 + 2 * s4) / 14.0;
      // A curve of the wrong sign or none is noise on a flat stretch.
      const bool extreme = inverse ? curve < 0 : curve > 0;
      if (extreme) *fraction = std::clamp(-slope / (2 * curve), -1.0, 1.0);
    }
  }
  return true;
}

// Distance from b to a on a circle of n, in −n/2 … n/2.
std::int32_t Circular(std::int32_t a, std::int32_t b, std::int32_t n) {
  std::int32_t d = ((a - b) % n + n) % n;
  return d > n / 2 ? d - n : d;
}

using PulseTrack = RunBuffers::PulseTrack;

std::uint32_t Wrapped(std::int64_t v, std::uint32_t n) {
  const auto size = static_cast<std::int64_t>(n);
  return static_cast<std::uint32_t>((v % size + size) % size);
}

// Moves phaseOffset by `delta` samples around the line. A compare-exchange:
// the user may shift the line start by hand at the same time, and keeps
// that shift.
void Move_PhaseOffset(std::int64_t delta, std::uint32_t n) {
  if (delta == 0 || n == 0) return;
  std::uint32_t offset = receptionState.phaseOffset.load(kRelaxed);
  while (!receptionState.phaseOffset.compare_exchange_weak(offset, Wrapped(std::int64_t{offset % n} + delta, n),
                                                           kRelaxed)) {
  }
}

struct Line_Fit {
  double a = 0, b = 0;  // y = a + b x
  double error = 0;     // the standard error of b
  double centre = 0;    // the mean x of the points kept: where a + b x is surest
  std::size_t kept = 0; // the points it was fitted to
  bool valid = false;
};

// Least squares over the points not in `rejected`.
Line_Fit Fit_Points(const PulseTrack& track, const bool* rejected) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
  for (std::size_t i = 0; i < track.fitCount; ++i) {
    if (rejected[i]) continue;
    sx += track.fitX[i];
    sy += track.fitY[i];
    sxx += track.fitX[i] * track.fitX[i];
    sxy += track.fitX[i] * track.fitY[i];
    count += 1;
  }
  Line_Fit fit;
  const double det = count * sxx - sx * sx;
  if (count < 2 || det <= 0) {
    fit.a = count > 0 ? sy / count : 0;
    return fit;
  }
  fit.b = (count * sxy - sx * sy) / det;
  fit.a = (sy - fit.b * sx) / count;
  fit.valid = true;
  return fit;
}

// A line through the points that a few far off do not tilt: the median
// of the slopes between the points of the first half (by x) and those
// half the points later, and the median offset from it. Least squares
// let one edge far off at the end of a short track (the recording's first
// line, the demodulator still settling) tilt the line so far that the
// others seemed to scatter and none was left out.
Line_Fit Median_Line(const PulseTrack& track) {
  Line_Fit fit;
  const std::size_t count = track.fitCount;
  if (count < 2) return fit;
  std::size_t order[PulseTrack::kFitLines];
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order, order + count, [&](std::size_t a, std::size_t b) { return track.fitX[a] < track.fitX[b]; });
  const std::size_t half = count / 2;
  double values[PulseTrack::kFitLines];
  std::size_t slopes = 0;
  for (std::size_t k = 0; k + half < count; ++k) {
    const std::size_t i = order[k], j = order[k + half];
    const double dx = track.fitX[j] - track.fitX[i];
    if (dx > 0) values[slopes++] = (track.fitY[j] - track.fitY[i]) / dx;
  }
  if (slopes == 0) return fit;
  std::nth_element(values, values + slopes / 2, values + slopes);
  fit.b = values[slopes / 2];
  for (std::size_t i = 0; i < count; ++i) values[i] = track.fitY[i] - fit.b * track.fitX[i];
  std::nth_element(values, values + count / 2, values + count);
  fit.a = values[count / 2];
  fit.valid = true;
  return fit;
}

// The drift over the measured phasing lines: from a line that a few edges
// far off do not tilt (Median_Line), least squares without the edges that
// lie off the line by more than three times the scatter of the rest (a
// picture line that passed for a phasing line, a pulse broken up by
// noise), until none more is left out. The scatter is taken from the
// median distance (1.4826 times it is the standard deviation of normal
// scatter): at 0 dB two or three edges a few samples off swelled the root
// mean square so far that none of them was left out, and over 25 phasing
// lines they tilted the drift by up to 9 pixels per 100 lines.
Line_Fit Robust_Fit(const PulseTrack& track) {
  bool rejected[PulseTrack::kFitLines]{};
  Line_Fit fit = Median_Line(track);
  if (!fit.valid) fit = Fit_Points(track, rejected);
  for (int round = 0; round < 4 && fit.valid; ++round) {
    double distances[PulseTrack::kFitLines];
    std::size_t count = 0;
    for (std::size_t i = 0; i < track.fitCount; ++i) {
      if (!rejected[i]) distances[count++] = std::fabs(track.fitY[i] - fit.a - fit.b * track.fitX[i]);
    }
    if (count <= 2) break;
    std::nth_element(distances, distances + count / 2, distances + count);
    const double sigma = 1.4826 * distances[count / 2];
    const double limit = std::max(3 * sigma, 1.5);
    bool changed = false;
    for (std::size_t i = 0; i < track.fitCount; ++i) {
      if (rejected[i] || std::fabs(track.fitY[i] - fit.a - fit.b * track.fitX[i]) <= limit) continue;
      rejected[i] = true;
      changed = true;
    }
    if (!changed) break;
    fit = Fit_Points(track, rejected);
  }
  fit = Fit_Points(track, rejected);
  std::size_t kept = 0;
  double lowest = 0, highest = 0, sx = 0;
  for (std::size_t i = 0; i < track.fitCount; ++i) {
    if (rejected[i]) continue;
    lowest = kept == 0 ? track.fitX[i] : std::min(lowest, track.fitX[i]);
    highest = kept == 0 ? track.fitX[i] : std::max(highest, track.fitX[i]);
    sx += track.fitX[i];
    ++kept;
  }
  fit.valid = fit.valid && kept >= kMinFitLines && highest - lowest >= kMinFitSpan;
  if (!fit.valid) return fit;
  // The scatter about the line, at least that of edges found to whole
  // samples, and the spread of the lines give the drift's standard error.
  double squares = 0, spread = 0;
  const double meanX = sx / static_cast<double>(kept);
  for (std::size_t i = 0; i < track.fitCount; ++i) {
    if (rejected[i]) continue;
    const double r = track.fitY[i] - fit.a - fit.b * track.fitX[i];
    squares += r * r;
    spread += (track.fitX[i] - meanX) * (track.fitX[i] - meanX);
  }
  // Nor narrower than the median distance of all the edges says: leaving
  // the far ones out must not make the rest look surer than they are
  // (from the median line more edges are left out, and at −3 dB a straight
  // chart under a black band came out slanted by 2.6 pixels per 100 lines).
  double distances[PulseTrack::kFitLines];
  for (std::size_t i = 0; i < track.fitCount; ++i)
    distances[i] = std::fabs(track.fitY[i] - fit.a - fit.b * track.fitX[i]);
  std::nth_element(distances, distances + track.fitCount / 2, distances + track.fitCount);
  const double sigma = std::max({kWholeSampleScatter, std::sqrt(squares / static_cast<double>(kept - 2)),
                                 1.4826 * distances[track.fitCount / 2]});
  fit.error = sigma / std::sqrt(spread);
  fit.centre = meanX;
  fit.kept = kept;
  return fit;
}

// The picture's lines refine the drift the phasing lines measured: the
// phasing sees some 25 lines, and at 0 dB their edges scatter by one or two
// samples, which leaves the drift uncertain by a few hundredths of a sample
// per line (several pixels per 100 lines). Each picture line's content is
// compared with the line kLag lines before it (whole correction cycles, so
// that the passes between them always add up to the same): what stands
// straight in the chart has moved by kLag times the drift the line start
// has yet to follow, and over kLag lines even noise leaves that shift
// sharp to a small fraction of a sample per line. A chart's own slanted
// strokes move too, by their slope rather than the clock: the shift is
// taken piece by piece along the line over a block of lines, only the
// pieces whose lines were most alike count (a grid line, the frame, a
// coast running down the chart look the same kLag lines on, a stroke
// crossing the lines does not), their estimates are combined by the
// median, and the result may move the phasing lines' drift only by a few
// of their standard errors.

// A piece whose lines are that little alike (blank paper, noise) says
// nothing.
constexpr double kMinLikeness = 0.02;
// The share of the estimates, those of the most alike pieces, that count.
constexpr double kTopShare = 0.25;
// Estimates before the picture's drift counts, and the most it may differ
// from the phasing lines' one: a few of their standard errors, at least a
// hundredth of a sample per line.
constexpr std::size_t kMinEstimates = 32;
constexpr double kMaxRefineErrors = 4.0;
constexpr double kMinRefine = 0.01;
constexpr double kMinSamplesPerElement = 2.0;

void Start_Refining(PulseTrack& track) {
  for (auto& piece : track.covariance) std::fill(std::begin(piece), std::end(piece), 0.0);
  std::fill(std::begin(track.spread), std::end(track.spread), 0.0);
  std::fill(std::begin(track.historyLine), std::end(track.historyLine), 0);
  track.historyLength = 0;
  track.blockPairs = 0;
  track.estimateCount = 0;
}

// The content of `line` against `earlier`: covariances, summed into the
// block piece by piece, for shifts of kReach samples either side of the
// block's expected one. The slopes of the grey values (the difference two
// samples apart) rather than the values themselves: a chart's large areas
// would give a peak as wide as themselves, its edges give one a few
// samples wide.
void Add_Pair(PulseTrack& track, const std::uint8_t* line, const std::uint8_t* earlier, std::uint32_t n) {
  constexpr int reach = PulseTrack::kReach;
  const std::uint32_t margin = static_cast<std::uint32_t>(reach + std::abs(track.expected) + 2);
  if (n <= 4 * margin + PulseTrack::kPieces || track.slopes.size() < 2 * static_cast<std::size_t>(n)) return;
  // The slopes of both lines once, for every shift to use.
  std::int16_t* slopeLine = track.slopes.data();
  std::int16_t* slopeEarlier = slopeLine + n;
  for (std::uint32_t i = 1; i + 1 < n; ++i) {
    slopeLine[i] = static_cast<std::int16_t>(line[i + 1] - line[i - 1]);
    slopeEarlier[i] = static_cast<std::int16_t>(earlier[i + 1] - earlier[i - 1]);
  }
  const std::uint32_t usable = n - 2 * margin;
  for (std::size_t k = 0; k < PulseTrack::kPieces; ++k) {
    const std::uint32_t from = margin + static_cast<std::uint32_t>(k * usable / PulseTrack::kPieces);
    const std::uint32_t to = margin + static_cast<std::uint32_t>((k + 1) * usable / PulseTrack::kPieces);
    std::int64_t squaresLine = 0, squaresEarlier = 0;
    for (std::uint32_t i = from; i < to; ++i) {
      squaresLine += std::int32_t{slopeLine[i]} * slopeLine[i];
      squaresEarlier += std::int32_t{slopeEarlier[i]} * slopeEarlier[i];
    }
    if (squaresLine <= 0 || squaresEarlier <= 0) continue;
    for (int shift = -reach; shift <= reach; ++shift) {
      const std::int16_t* moved = slopeLine + (track.expected + shift);
      std::int64_t products = 0;
      for (std::uint32_t i = from; i < to; ++i) products += std::int32_t{moved[i]} * slopeEarlier[i];
      track.covariance[k][shift + reach] += static_cast<double>(products);
    }
    track.spread[k] += std::sqrt(static_cast<double>(squaresLine) * static_cast<double>(squaresEarlier));
  }
  ++track.blockPairs;
}

// A full block: in each piece the peak of its covariance, to a fraction of
// a sample by the parabola through the peak and its neighbours, is the
// content's shift over kLag lines, one estimate of the drift the line
// start has to follow.
void Close_Block(PulseTrack& track) {
  constexpr int reach = PulseTrack::kReach;
  for (std::size_t k = 0; k < PulseTrack::kPieces; ++k) {
    const double* c = track.covariance[k];
    int peak = 0;
    for (int i = 1; i <= 2 * reach; ++i)
      if (c[i] > c[peak]) peak = i;
    if (peak > 0 && peak < 2 * reach && track.spread[k] > 0 && c[peak] >= kMinLikeness * track.spread[k]) {
      const double curve = c[peak - 1] - 2 * c[peak] + c[peak + 1];
      const double fraction = curve < 0 ? 0.5 * (c[peak - 1] - c[peak + 1]) / curve : 0.0;
      track.estimates[track.estimateCount % PulseTrack::kEstimates] =
          (track.expected + peak - reach + fraction) / static_cast<double>(PulseTrack::kLag);
      track.likeness[track.estimateCount % PulseTrack::kEstimates] = c[peak] / track.spread[k];
      ++track.estimateCount;
    }
    std::fill(track.covariance[k], track.covariance[k] + 2 * reach + 1, 0.0);
    track.spread[k] = 0;
  }
  track.blockPairs = 0;
}

// The estimates so far against the phasing lines' drift: the median of
// the most alike pieces' ones, with a standard error from their spread,
// weighed with the phasing's estimate; the line start then runs through
// the phasing lines' surest point with the combined drift (the lines
// written so far stay as they are). A median far off the phasing's drift
// is the chart's own slant and is not taken.
void Update_Drift(PulseTrack& track) {
  const std::size_t count = std::min(track.estimateCount, PulseTrack::kEstimates);
  if (count < kMinEstimates) return;
  // The pieces whose lines were most alike: the lines that stand straight
  // over many lines (grid, frame, text margins) rather than strokes that
  // cross the lines at a slant.
  double sorted[PulseTrack::kEstimates];
  std::copy(track.likeness, track.likeness + count, sorted);
  const std::size_t top = std::max<std::size_t>(1, static_cast<std::size_t>(kTopShare * static_cast<double>(count)));
  std::nth_element(sorted, sorted + (count - top), sorted + count);
  const double least = sorted[count - top];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (track.likeness[i] >= least) sorted[kept++] = track.estimates[i];
  std::nth_element(sorted, sorted + kept / 2, sorted + kept);
  const double median = sorted[kept / 2];
  for (std::size_t i = 0; i < kept; ++i) sorted[i] = std::fabs(sorted[i] - median);
  std::nth_element(sorted, sorted + kept / 2, sorted + kept);
  // The median's standard error: 1.4826 MAD is the scatter of one
  // estimate, the median costs a factor 1.25 over the mean.
  const double scatter = std::max(1.4826 * sorted[kept / 2], 1e-3);
  const double error = 1.25 * scatter / std::sqrt(static_cast<double>(kept));
  const double reach = std::max(kMaxRefineErrors * track.phasingError, kMinRefine);
  double rest = track.phasingRest;
  if (std::fabs(median - track.phasingRest) <= reach) {
    const double wPhasing = 1.0 / (track.phasingError * track.phasingError);
    const double wPicture = 1.0 / (error * error);
    rest = (wPhasing * track.phasingRest + wPicture * median) / (wPhasing + wPicture);
  }
  const double atPivot = track.base + track.rest * track.pivot;
  track.rest = rest;
  track.base = atPivot - rest * track.pivot;
}

// One picture line while the drift is followed.
void Refine_Drift(RunBuffers& buffers, const Grey_Pass& pass, std::uint64_t line) {
  const std::uint32_t n = pass.n;
  PulseTrack& track = buffers.pulses;
  constexpr std::size_t lag = PulseTrack::kLag;
  if (track.history.size() < lag * n) return;
  // Below two samples per picture element (IOC × π of them in a line) the
  // demodulator's band blurs the chart's edges into broad, weak peaks: at
  // 0 dB their estimates pulled the drift off more than the phasing lines'
  // own scatter (180 and 240 lines per minute at IOC 576).
  const double elements = std::numbers::pi * (receptionState.doubleRows.load(kRelaxed) == 1 ? 288.0 : 576.0);
  if (static_cast<double>(n) < kMinSamplesPerElement * elements) return;
  if (track.historyLength != n) {
    std::fill(std::begin(track.historyLine), std::end(track.historyLine), 0);
    track.historyLength = n;
  }
  const std::uint8_t* now = pass.now;
  std::uint8_t* earlier = track.history.data() + (line % lag) * n;
  if (line >= lag && track.historyLine[line % lag] == line - lag + 1) {
    if (track.blockPairs == 0) track.expected = static_cast<int>(std::lround(track.rest * lag));
    Add_Pair(track, now, earlier, n);
    if (track.blockPairs >= PulseTrack::kBlockPairs) {
      Close_Block(track);
      Update_Drift(track);
    }
  }
  std::copy(now, now + n, earlier);
  track.historyLine[line % lag] = line + 1;
}

// The standard errors a drift fitted to `kept` lines must lie away from
// none: kSignificance as a quantile of Student's t with kept − 2 degrees of
// freedom (the Cornish–Fisher series about the normal quantile: 0.2 under
// the exact quantile at 6 degrees, under 0.1 from 8 on): 4.2 for 10 lines,
// 3.4 for 23.
double Drift_Threshold(std::size_t kept) {
  const double z = kSignificance;
  const double dof = static_cast<double>(std::max<std::size_t>(kept, 8) - 2);
  return z + (z * z * z + z) / (4 * dof) + (5 * std::pow(z, 5) + 16 * z * z * z + 3 * z) / (96 * dof * dof);
}

// Whether a fit of the phasing lines' edges shows a clock's drift: over
// enough lines (Robust_Fit's valid), Drift_Threshold standard errors away
// from none, and no more than a sound card's clock can be off.
bool Drift_Shown(const Line_Fit& fit, std::uint32_t n) {
  return fit.valid && std::fabs(fit.b) <= kMaxDriftPerMille * n / 1000.0 &&
         std::fabs(fit.b) >= Drift_Threshold(fit.kept) * fit.error;
}

// The end of a picture's phasing lines: their drift goes into the pass
// lengths (whole samples spread over the nine-line cycle, as the exact
// corrections of a drum speed are), the line start moves to where the
// latest phasing line had its edge, and what the cycle cannot take (under
// a ninth of a sample per line) the line start follows from now on.
void Finish_Measuring(PulseTrack& track, std::uint64_t line, std::uint32_t n) {
  track.stage = PulseTrack::Stage::Searching;
  const Line_Fit fit = Robust_Fit(track);
  // A drift the edges' scatter could have made up is left alone: applied,
  // it would slant a chart that came in straight. The line start goes
  // back to where the agreeing lines fixed it.
  if (!Drift_Shown(fit, n)) {
    Move_PhaseOffset(track.start - track.placed, n);
    track.placed = track.start;
    return;
  }
  const long total = std::lround(kCycle * fit.b);
  for (int i = 0; i < kCycle; ++i) {
    receptionState.slantCorrection[i].store(static_cast<std::int16_t>((i + 1) * total / kCycle - i * total / kCycle),
                                            kRelaxed);
  }
  const double x = static_cast<double>(line - track.origin);
  track.base = track.start + fit.a + fit.b * x - (fit.b - static_cast<double>(total) / kCycle) * x;
  track.rest = fit.b - static_cast<double>(total) / kCycle;
  const std::int64_t now = std::llround(track.base + track.rest * x);
  Move_PhaseOffset(now - track.placed, n);
  track.placed = now;
  track.phasingRest = track.rest;
  track.phasingError = fit.error;
  track.pivot = fit.centre;
  Start_Refining(track);
  track.stage = PulseTrack::Stage::Following;
}

// While the phasing lines are measured the picture may already be
// written (a black band at its top passes for phasing lines): once their
// edges show a drift, the line start follows the fit, or those rows would
// slant by all the drift measured so far.
void Follow_Measured(PulseTrack& track, double x, std::uint32_t n) {
  if (track.fitCount < kMinFitLines) return;
  const Line_Fit fit = Robust_Fit(track);
  if (!Drift_Shown(fit, n)) return;
  const std::int64_t now = track.start + std::llround(fit.a + fit.b * x);
  Move_PhaseOffset(now - track.placed, n);
  track.placed = now;
}

// A grey line after the line start was fixed: while the phasing lines
// last, their edges near the track are kept for the drift.
void Measure_GreyLine(RunBuffers& buffers, const Grey_Pass& pass, std::uint64_t line) {
  PulseTrack& track = buffers.pulses;
  const std::uint32_t n = pass.n;
  if (track.fitCount > 0 && static_cast<double>(line - track.origin) <= track.fitX[track.fitCount - 1]) return;
  const double x = static_cast<double>(line - track.origin);
  bool none[PulseTrack::kFitLines]{};
  const Line_Fit fit = Fit_Points(track, none);
  const double expected = fit.a + fit.b * x;
  std::int32_t edge = 0;
  bool inverse = false;
  double fraction = 0;
  double level = 0;
  bool phasing = Find_Pulse(pass, Wrapped(track.start + std::llround(expected), n), edge, inverse, &fraction, &level) &&
                 inverse == track.fixedInverse &&
                 std::fabs(level - track.restLevel) <= std::max(kLevelTolerance, kLevelScatters * track.restScatter);
  if (phasing) {
    const auto size = static_cast<std::int32_t>(n);
    const double y = Circular(edge, track.start, size) + fraction;
    phasing = std::fabs(y - expected) <= std::max<std::int32_t>(2, size / 100);
    if (phasing) {
      track.fitX[track.fitCount] = x;
      track.fitY[track.fitCount] = y;
      ++track.fitCount;
      track.misses = 0;
      Follow_Measured(track, x, n);
    }
  }
  if (!phasing) ++track.misses;
  if (track.misses >= kMissedLines || track.fitCount >= PulseTrack::kFitLines) Finish_Measuring(track, line, n);
}

// The picture's lines after the drift went into the pass lengths: the line
// start moves on by what is left, a sample at a time.
void Follow_Drift(RunBuffers& buffers, const Grey_Pass& pass, std::uint64_t line) {
  PulseTrack& track = buffers.pulses;
  const std::uint32_t n = pass.n;
  Refine_Drift(buffers, pass, line);
  const std::int64_t now = std::llround(track.base + track.rest * static_cast<double>(line - track.origin));
  Move_PhaseOffset(now - track.placed, n);
  track.placed = now;
}

// The level outside the pulse of the agreeing lines `at[0 … count)`:
// their median and its scatter.
void Set_RestLevel(PulseTrack& track, const std::size_t* at, std::size_t count) {
  double levels[PulseTrack::kLines];
  for (std::size_t i = 0; i < count; ++i) levels[i] = track.level[at[i]];
  std::nth_element(levels, levels + count / 2, levels + count);
  const double median = levels[count / 2];
  for (std::size_t i = 0; i < count; ++i) levels[i] = std::fabs(levels[i] - median);
  std::nth_element(levels, levels + count / 2, levels + count);
  track.restLevel = median;
  track.restScatter = 1.4826 * levels[count / 2];
}

// The pulse of one grey pass into the track, searched around `centre`:
// false when the pass is no phasing line. Lines of another length (the
// drum speed changed) start the track again.
bool Record_Pulse(PulseTrack& track, const Grey_Pass& pass, std::uint32_t centre, std::uint64_t line,
                  std::int32_t& edge, bool& inverse) {
  if (track.length != pass.n) {
    track.count = 0;
    track.length = pass.n;
  }
  double fraction = 0;
  double level = 0;
  if (!Find_Pulse(pass, centre, edge, inverse, &fraction, &level)) return false;
  const std::size_t at = track.count % PulseTrack::kLines;
  track.edge[at] = edge;
  track.fraction[at] = fraction;
  track.inverse[at] = inverse;
  track.level[at] = level;
  track.line[at] = line;
  ++track.count;
  return true;
}

// One grey line of the phasing: its pulse recorded,
// the line start following the latest pulse, and fixed once enough lines
// of one convention agree.
void Phase_GreyLine(RunBuffers& buffers, const Grey_Pass& pass, std::uint32_t row, std::uint64_t line) {
  const std::uint32_t n = pass.n;
  RunBuffers::PulseTrack& track = buffers.pulses;
  // Phasing again after this track's line start was fixed: a new picture.
  if (track.stage != PulseTrack::Stage::Searching) {
    track.stage = PulseTrack::Stage::Searching;
    track.count = 0;
  }
  // The writer numbers the rows in its own thread: this reader may see one
  // number twice, or skip one, and both are still this picture's lines.
  // Only a lower number starts a new picture.
  if (row < track.lastRow) track.count = 0;
  track.lastRow = row;

  std::int32_t edge = 0;
  bool inverse = false;
  if (Record_Pulse(track, pass, receptionState.phaseOffset.load(kRelaxed), line, edge, inverse)) {
    receptionState.phaseOffset.store(static_cast<std::uint32_t>(edge), kRelaxed);
  } else if (track.count > 0) {
    // A picture begun from its phasing lines may have none left: the
    // lines kept while waiting fix the start all the same.
    const std::size_t latest = (track.count - 1) % PulseTrack::kLines;
    edge = track.edge[latest];
    inverse = track.inverse[latest];
  }
  if (track.count > 0) {
    // The recorded lines of this convention near the latest edge.
    const auto size = static_cast<std::int32_t>(n);
    const std::int32_t tolerance = std::max<std::int32_t>(2, size / 100);
    std::int32_t near[RunBuffers::PulseTrack::kLines];
    std::size_t nearAt[RunBuffers::PulseTrack::kLines];
    std::size_t agreeing = 0;
    const std::size_t kept = std::min(track.count, RunBuffers::PulseTrack::kLines);
    for (std::size_t i = 0; i < kept; ++i) {
      const std::int32_t d = Circular(track.edge[i], edge, size);
      if (track.inverse[i] == inverse && std::abs(d) <= tolerance) {
        nearAt[agreeing] = i;
        near[agreeing++] = d;
      }
    }
    if (agreeing >= kAgreeingLines) {
      // Their median: a slanted picture's edges drift, the middle one
      // stands for them all.
      std::int32_t middle[RunBuffers::PulseTrack::kLines];
      std::copy(near, near + agreeing, middle);
      std::nth_element(middle, middle + agreeing / 2, middle + agreeing);
      const std::int32_t start = ((edge + middle[agreeing / 2]) % size + size) % size;
      receptionState.phaseOffset.store(static_cast<std::uint32_t>(start), kRelaxed);
      // The agreeing lines start the drift's measurement, their edges
      // taken against the start around the circle (the start may lie just
      // across the line's end from them).
      track.fitCount = 0;
      for (std::size_t k = 0; k < agreeing; ++k) {
        track.fitX[track.fitCount] = -static_cast<double>(line - track.line[nearAt[k]]);
        track.fitY[track.fitCount] = Circular(track.edge[nearAt[k]], start, size) + track.fraction[nearAt[k]];
        ++track.fitCount;
      }
      track.stage = PulseTrack::Stage::Measuring;
      track.origin = line;
      track.start = start;
      track.placed = start;
      track.fixedInverse = inverse;
      track.misses = 0;
      Set_RestLevel(track, nearAt, agreeing);
      // Dark pulses on light lines are a phasing convention of its own:
      // the picture that follows is written as it comes. Its content
      // never inverts it (a black title band or a satellite picture is
      // mostly dark), so the polarity is left alone here.
      receptionState.phasingActive.store(0, kRelaxed);
      return;
    }
  }
  if (row >= kLastPulseRow) receptionState.phasingActive.store(0, kRelaxed);
}

// The line length the phasing reads: the displayed line, as far as the
// buffers hold it.
std::uint32_t Line_Length(const RunBuffers& buffers) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>({imageStore.displayWidth.load(kRelaxed), buffers.lineBytes / 2, buffers.phasing.size()}));
}

// This grey pass into buffers.phasing, with the previous pass before it
// where the grey chain keeps that (rowBase 4n: the phasing's copy at 2n).
Grey_Pass Copy_GreyPass(RunBuffers& buffers, std::uint32_t n) REQUIRES(critSection) {
  const std::size_t size = n;
  if (buffers.rowBase == 4 * size && 4 * size <= buffers.line.size() && 2 * size <= buffers.phasing.size()) {
    std::copy(buffers.line.begin() + static_cast<std::ptrdiff_t>(2 * size),
              buffers.line.begin() + static_cast<std::ptrdiff_t>(4 * size), buffers.phasing.begin());
    return {buffers.phasing.data() + size, n, true};
  }
  std::copy(buffers.line.begin(), buffers.line.begin() + n, buffers.phasing.begin());
  return {buffers.phasing.data(), n, false};
}

// Mode "v" between pictures. A transmission whose start signal was missed
// is begun from its phasing lines once the acquisition has seen them for
// some seconds, and by then many of them have passed: their pulses are
// kept meanwhile, so that they fix the line start and measure the drift
// with the ones still to come. Without them a recording that began 14
// phasing lines before its picture left too few to measure, and the
// sound card's clock slanted the chart by 18 to 36 pixels per 100 lines.
// A few lines in a row that are no phasing lines (the start signal, a
// picture, noise) clear the track.
void Watch_WaitingLine(RunBuffers& buffers) {
  PulseTrack& track = buffers.pulses;
  Grey_Pass pass;
  std::uint64_t line = 0;
  {
    CritSecGuard section;
    if (!buffers.greyLine) {
      track.count = 0;
      return;
    }
    line = buffers.greyLines;
    pass = Copy_GreyPass(buffers, Line_Length(buffers));
  }
  if (pass.n == 0) return;
  const std::uint32_t centre =
      track.count > 0 ? static_cast<std::uint32_t>(track.edge[(track.count - 1) % PulseTrack::kLines]) : 0;
  std::int32_t edge = 0;
  bool inverse = false;
  track.lastRow = 0;
  if (Record_Pulse(track, pass, centre, line, edge, inverse)) {
    track.misses = 0;
  } else if (++track.misses >= kMissedLines) {
    track.count = 0;
  }
}

}  // namespace

void Phase_Line(const RunContext& run) {
  if (receptionState.startMode.load(kRelaxed) <= kModeManualAuto) return;
  const bool phasing = receptionState.phasingActive.load(kRelaxed) == 1;
  const PulseTrack::Stage stage = run.buffers ? run.buffers->pulses.stage : PulseTrack::Stage::Searching;
  const bool afterFix = !phasing && stage != PulseTrack::Stage::Searching &&
                        receptionState.pictureActive.load(kRelaxed) == 1;
  if (!phasing && !afterFix) {
    if (!run.buffers) return;
    run.buffers->pulses.stage = PulseTrack::Stage::Searching;
    // Between two pictures the phasing rests at least a line: the next
    // picture's pulses start a track of their own. Waiting in mode "v",
    // the track keeps the phasing lines that may begin one.
    if (receptionState.startMode.load(kRelaxed) == kModeAuto && receptionState.pictureActive.load(kRelaxed) == 0) {
      Watch_WaitingLine(*run.buffers);
    } else {
      run.buffers->pulses.count = 0;
    }
    return;
  }
  const std::uint32_t row = receptionState.rowCounter.load(kRelaxed);
  if (row < receptionState.firstPhasingRow.load(kRelaxed) || !run.buffers) return;

  RunBuffers& buffers = *run.buffers;
  std::uint32_t n = 0;
  std::uint32_t zeros = 0;
  bool grey = false;
  std::uint64_t line = 0;
  Grey_Pass pass;
  {
    CritSecGuard section;
    n = Line_Length(buffers);
    grey = buffers.greyLine;
    line = buffers.greyLines;
    if (grey) {
      pass = Copy_GreyPass(buffers, n);
    } else if (!afterFix) {
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t bit = buffers.line[i] & 1;
        buffers.phasing[i] = bit;
        zeros += bit == 0;
      }
    }
  }
  if (afterFix) {
    if (!grey || n == 0) {
      buffers.pulses.stage = PulseTrack::Stage::Searching;
    } else if (stage == PulseTrack::Stage::Measuring) {
      Measure_GreyLine(buffers, pass, line);
    } else {
      Follow_Drift(buffers, pass, line);
    }
    return;
  }
  if (grey) {
    Phase_GreyLine(buffers, pass, row, line);
    return;
  }
  const std::uint32_t ones = n - zeros;
  const std::uint32_t t95 = 95 * n / 100;
  const std::uint32_t t3 = 3 * n / 100;

  if (ones < n - t95 && zeros > t95 && receptionState.polarityDecided.load(kRelaxed) == 0) {
    receptionState.rasterOp.store(kRopInverted, kRelaxed);
    receptionState.polarityDecided.store(1, kRelaxed);
  }

  // The pulse is the minority level of a phasing line: zeros (white) on a
  // normal line, ones once the line was taken as inverted.
  const std::uint8_t pulse = receptionState.polarityDecided.load(kRelaxed) == 1 ? 1 : 0;
  std::uint32_t count = 0;  // pulse samples since the last position found, not a run
  for (std::uint32_t i = 0; i < n; ++i) {
    if (buffers.phasing[i] != pulse) continue;
    if (++count <= t3) continue;
    receptionState.phaseOffset.store(i, kRelaxed);
    count = 0;
    if (row >= kFixingRow) {
      receptionState.phasingActive.store(0, kRelaxed);
      break;
    }
  }
}

void Phasing_Thread(const std::shared_ptr<RunContext>& run) {
  Sem_Wait(*run->sems.startGate);
  while (receptionState.startMode.load(kRelaxed) > kModeManualAuto) {
    Sem_WaitReset(*run->sems.phasing);
    Phase_Line(*run);
  }
  receptionState.phasingActive.store(0, kRelaxed);
}
