#include "engine/phasing.h"

#include <algorithm>

#include "platform/crit_sec.h"
#include "shell/image_store.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Phasing starts with this line number: the first lines after the start
// signal may still carry the end of the start tone.
constexpr std::uint32_t kFirstPhasingRow = 11;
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
// Picture lines that decide the polarity after phasing lines of the
// inverse convention: a chart is mostly white, a negative mostly dark.
constexpr std::uint32_t kPolarityLines = 8;

// The pulse in one grey line of n samples: its leading edge and whether it
// is dark on light; false when the line is no phasing line.
bool Find_Pulse(const std::uint8_t* line, std::uint32_t n, std::int32_t& edge, bool& inverse) {
  const std::uint32_t width = std::max<std::uint32_t>(1, n * kPulsePercent / 100);
  if (n < 2 * width) return false;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < n; ++i) total += line[i];
  std::uint64_t window = 0;
  for (std::uint32_t i = 0; i < width; ++i) window += line[i];
  std::uint64_t least = window, most = window;
  std::uint32_t leastAt = 0, mostAt = 0;
  // The line is a circle: the window runs over its end into its start.
  for (std::uint32_t k = 1; k < n; ++k) {
    window = window - line[k - 1] + line[(k + width - 1) % n];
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
  const double lightPulse = rest(least) - inside(least);
  const double darkPulse = inside(most) - rest(most);
  if (lightPulse >= darkPulse) {
    if (lightPulse < kMinContrast || rest(least) < kDarkRest) return false;
    edge = static_cast<std::int32_t>(leastAt);
    inverse = false;
  } else {
    if (darkPulse < kMinContrast || rest(most) > kLightRest) return false;
    edge = static_cast<std::int32_t>(mostAt);
    inverse = true;
  }
  return true;
}

// Distance from b to a on a circle of n, in −n/2 … n/2.
std::int32_t Circular(std::int32_t a, std::int32_t b, std::int32_t n) {
  std::int32_t d = ((a - b) % n + n) % n;
  return d > n / 2 ? d - n : d;
}

// One grey line of the phasing (in buffers.phasing): its pulse recorded,
// the line start following the latest pulse, and fixed once enough lines
// of one convention agree.
void Phase_GreyLine(RunBuffers& buffers, std::uint32_t row, std::uint32_t n) {
  RunBuffers::PulseTrack& track = buffers.pulses;
  // The writer numbers the rows in its own thread: this reader may see one
  // number twice, or skip one, and both are still this picture's lines.
  // Only a lower number starts a new picture.
  if (row < track.lastRow) track.count = 0;
  track.lastRow = row;

  std::int32_t edge = 0;
  bool inverse = false;
  if (Find_Pulse(buffers.phasing.data(), n, edge, inverse)) {
    const std::size_t at = track.count % RunBuffers::PulseTrack::kLines;
    track.edge[at] = edge;
    track.inverse[at] = inverse;
    ++track.count;
    receptionState.phaseOffset.store(static_cast<std::uint32_t>(edge), kRelaxed);

    // The recorded lines of this convention near the latest edge.
    const auto size = static_cast<std::int32_t>(n);
    const std::int32_t tolerance = std::max<std::int32_t>(2, size / 100);
    std::int32_t near[RunBuffers::PulseTrack::kLines];
    std::size_t agreeing = 0;
    const std::size_t kept = std::min(track.count, RunBuffers::PulseTrack::kLines);
    for (std::size_t i = 0; i < kept; ++i) {
      const std::int32_t d = Circular(track.edge[i], edge, size);
      if (track.inverse[i] == inverse && std::abs(d) <= tolerance) near[agreeing++] = d;
    }
    if (agreeing >= kAgreeingLines) {
      // Their median: a slanted picture's edges drift, the middle one
      // stands for them all.
      std::nth_element(near, near + agreeing / 2, near + agreeing);
      const std::int32_t start = ((edge + near[agreeing / 2]) % size + size) % size;
      receptionState.phaseOffset.store(static_cast<std::uint32_t>(start), kRelaxed);
      // Dark pulses on light lines: some senders phase that way, and a
      // negative signal (a receiver on the other sideband) looks the same.
      // The picture lines that follow decide.
      if (inverse && receptionState.polarityDecided.load(kRelaxed) == 0) {
        track.polarityLines = kPolarityLines;
        track.phasingLinesAfter = 0;
        track.darkness = 0;
        track.samples = 0;
      }
      receptionState.phasingActive.store(0, kRelaxed);
      return;
    }
  }
  if (row >= kLastPulseRow) receptionState.phasingActive.store(0, kRelaxed);
}

// After phasing lines of the inverse convention: the first picture lines'
// mean grey (255 black) taken; a mostly dark picture is a negative signal
// and is shown inverted, a mostly light one is a chart phased the other way.
// The phasing lines after the fixed start are no picture lines: lines with
// a dark pulse on the line start are passed over (for at most as many
// lines as a phasing may take).
void Decide_Polarity(RunBuffers& buffers) {
  RunBuffers::PulseTrack& track = buffers.pulses;
  if (track.polarityLines == 0 || receptionState.pictureActive.load(kRelaxed) == 0) {
    track.polarityLines = 0;
    return;
  }
  std::uint32_t n = 0;
  {
    CritSecGuard section;
    if (!buffers.greyLine) return;
    n = static_cast<std::uint32_t>(std::min<std::size_t>(
        {imageStore.displayWidth.load(kRelaxed), buffers.lineBytes / 2, buffers.phasing.size()}));
    std::copy(buffers.line.begin(), buffers.line.begin() + n, buffers.phasing.begin());
  }
  if (n == 0) return;
  std::int32_t edge = 0;
  bool inverse = false;
  const auto start = static_cast<std::int32_t>(receptionState.phaseOffset.load(kRelaxed));
  const auto size = static_cast<std::int32_t>(n);
  if (Find_Pulse(buffers.phasing.data(), n, edge, inverse) && inverse &&
      std::abs(Circular(edge, start, size)) <= std::max<std::int32_t>(2, size / 100)) {
    if (++track.phasingLinesAfter > kLastPulseRow) track.polarityLines = 0;
    return;
  }
  for (std::uint32_t i = 0; i < n; ++i) track.darkness += buffers.phasing[i];
  track.samples += n;
  if (--track.polarityLines > 0) return;
  if (track.darkness > 128 * track.samples && receptionState.polarityDecided.load(kRelaxed) == 0) {
    receptionState.rasterOp.store(kRopInverted, kRelaxed);
    receptionState.polarityDecided.store(1, kRelaxed);
  }
}

}  // namespace

void Phase_Line(const RunContext& run) {
  if (receptionState.startMode.load(kRelaxed) <= kModeManualAuto) return;
  if (receptionState.phasingActive.load(kRelaxed) == 0) {
    // Between two pictures the phasing rests at least a line: the next
    // picture's pulses start a track of their own.
    if (run.buffers) {
      run.buffers->pulses.count = 0;
      Decide_Polarity(*run.buffers);
    }
    return;
  }
  const std::uint32_t row = receptionState.rowCounter.load(kRelaxed);
  if (row < kFirstPhasingRow || !run.buffers) return;

  RunBuffers& buffers = *run.buffers;
  std::uint32_t n = 0;
  std::uint32_t zeros = 0;
  bool grey = false;
  {
    CritSecGuard section;
    n = static_cast<std::uint32_t>(
        std::min<std::size_t>({imageStore.displayWidth.load(kRelaxed), buffers.lineBytes / 2,
                               buffers.phasing.size()}));
    grey = buffers.greyLine;
    if (grey) {
      std::copy(buffers.line.begin(), buffers.line.begin() + n, buffers.phasing.begin());
    } else {
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t bit = buffers.line[i] & 1;
        buffers.phasing[i] = bit;
        zeros += bit == 0;
      }
    }
  }
  if (grey) {
    Phase_GreyLine(buffers, row, n);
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
