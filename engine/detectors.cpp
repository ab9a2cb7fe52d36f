#include "engine/detectors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <thread>

#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/crit_sec.h"
#include "platform/serial.h"
#include "resources/ui_ids.h"
#include "shell/image_store.h"
#include "shell/ui.h"

namespace {

constexpr std::int16_t kIoc576 = 576;
constexpr std::int16_t kIoc288 = 288;

// The IOC a signal set, waiting for the main thread; 0 = nothing new.
std::atomic<std::int16_t> signalIoc{0};

constexpr auto kRelaxed = std::memory_order_relaxed;

// How often the control-line detector looks at a held start/stop line: a
// line period is at least 166 ms, so a millisecond loses nothing.
constexpr auto kHeldLinePoll = std::chrono::milliseconds(1);

// One window of the tone detector: an alternation range in Hz (both bounds
// exclusive) and the count toneCount must pass for the signal.
struct ToneWindow {
  double low;
  double high;
  std::uint32_t countAbove;
};
constexpr ToneWindow kStart576{270.0, 330.0, 6};  // the 7th counted line
constexpr ToneWindow kStart288{620.0, 680.0, 6};
constexpr ToneWindow kStop{420.0, 480.0, 5};       // the 6th counted line

bool In_Window(const ToneWindow& window, double hz) { return hz > window.low && hz < window.high; }

// Counts a line inside a window; true when the count has passed its limit.
// The limits are lines at 120 lines per minute and more. A slower drum
// gets fewer lines out of the same tone (a five-second start signal is five
// lines at 60): there the limit shrinks with the line rate, so that the
// tone still has to last as long (3 s for the start, 2.5 s for the stop).
bool Count_ToneLine(const ToneWindow& window, double linesPerSecond) {
  std::uint32_t limit = window.countAbove;
  if (linesPerSecond < 2.0) {
    limit = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(window.countAbove * linesPerSecond / 2.0));
  }
  return receptionState.toneCount.fetch_add(1, kRelaxed) + 1 > limit;
}

void Set_Ioc(std::int16_t ioc) {
  receptionState.doubleRows.store(ioc == kIoc288 ? 1 : 0, kRelaxed);
  signalIoc.store(ioc, kRelaxed);
}

bool Picture_Active() { return receptionState.pictureActive.load(kRelaxed) == 1; }
bool Stop_Seen() { return receptionState.stopSeen.load(kRelaxed) == 1; }
bool Run_Gone() { return receptionState.startMode.load(kRelaxed) == 0; }

// Pixels per line, bounded by the line buffer (a damaged width must not
// make a detector read beyond it).
std::uint32_t Line_Pixels(const RunBuffers& buffers) {
  const std::size_t n = imageStore.displayWidth.load(kRelaxed);
  return static_cast<std::uint32_t>(std::min(n, buffers.lineBytes / 2));
}

// The tone of a grey line (the quadrature chain's values) by the line's
// own correlation half a period later: an alternation at f Hz correlates
// at −1 with itself shifted by half its period, noise near 0. In deep
// noise the black-or-white decision flickers and its edges no longer give
// the frequency; the correlation still does, because the whole line's
// grey values take part. Grey lines come from the sound card only, so the
// periods are counted at its 8000 samples per second.
constexpr std::uint32_t kGreySampleRate = 8000;
struct GreyTone {
  double hz;
  std::uint32_t halfPeriod;  // samples at 8000 per second
};
constexpr GreyTone kGreyTones[] = {{300.0, 13}, {450.0, 9}, {675.0, 6}};
constexpr std::size_t kGrey300 = 0, kGrey450 = 1, kGrey675 = 2;
// The correlation a stop signal must reach when its edges are lost.
constexpr double kGreyToneCorrelation = -0.3;
// What a grey line's edges in a window must be confirmed by: the window's
// tone correlates below kEdgeCorrelation, and below the other grey tones.
// A tone the demodulator reads as its middle grey (a receiver so far off
// that one tone sits on the centre) makes the decision flicker, and such
// flicker lands in the start window now and then; the count keeps every
// such line, so a chart or a noisy pause would in time start a picture.
// Flicker correlates by −0.06 to +0.23 at the start signal's half period,
// the start signal itself by −0.13 to −0.24 at −6 dB and by −0.4 at −3 dB.
// And in deep noise IOC 288's start signal has edges in the stop window
// (some 450 Hz at −3 dB): its correlation at six samples (−0.3) still
// beats the one at nine (−0.2), so it does not stop the picture it began.
constexpr double kEdgeCorrelation = -0.1;
// The correlation that alone counts a line about half black as IOC 288's
// start signal: its lines correlate by −0.21 to −0.39 at −3 dB (mostly
// −0.27 to −0.31), by about −0.5 at 0 dB; noise alone by +0.16 to +0.21.
constexpr double kStart288Correlation = -0.2;

// Each grey tone's correlation (all 0 for a line too short or without
// variation), the share of the line's samples decided black, and the
// correlation one and a half and two of the stop signal's periods later
// (27 and 36 samples; see Stop_InDeepNoise).
constexpr std::uint32_t kStopFarLags[] = {27, 36};
struct GreyCorrelations {
  double r[std::size(kGreyTones)] = {};
  double black = 0;
  double far[std::size(kStopFarLags)] = {};
};

GreyCorrelations Grey_Correlations(const std::uint8_t* line, std::uint32_t n) {
  GreyCorrelations c;
  if (n < 64) return c;
  std::uint64_t total = 0;
  std::uint32_t black = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    total += line[i];
    black += line[i] & 1u;
  }
  c.black = static_cast<double>(black) / n;
  const float mean = static_cast<float>(total) / static_cast<float>(n);
  double energy = 0;
  double lagged[std::size(kGreyTones)] = {};
  for (std::uint32_t i = 0; i + 16 < n; ++i) {
    const float x = line[i] - mean;
    energy += x * x;
    for (std::size_t t = 0; t < std::size(kGreyTones); ++t) lagged[t] += x * (line[i + kGreyTones[t].halfPeriod] - mean);
  }
  if (energy <= 0) return c;
  for (std::size_t t = 0; t < std::size(kGreyTones); ++t) c.r[t] = lagged[t] / energy;
  double far[std::size(kStopFarLags)] = {};
  for (std::uint32_t i = 0; i + kStopFarLags[1] < n; ++i) {
    const float x = line[i] - mean;
    for (std::size_t t = 0; t < std::size(kStopFarLags); ++t) far[t] += x * (line[i + kStopFarLags[t]] - mean);
  }
  for (std::size_t t = 0; t < std::size(kStopFarLags); ++t) c.far[t] = far[t] / energy;
  return c;
}

// Whether the grey tone `tone` correlates below `threshold` and below
// every other grey tone.
bool Grey_StandsOut(const GreyCorrelations& c, std::size_t tone, double threshold) {
  if (!(c.r[tone] < threshold)) return false;
  for (std::size_t t = 0; t < std::size(kGreyTones); ++t) {
    if (t != tone && c.r[t] < c.r[tone]) return false;
  }
  return true;
}

// The tone that stands out (correlation below kGreyToneCorrelation), 0
// when none does.
double Grey_ToneHz(const GreyCorrelations& c) {
  double best = kGreyToneCorrelation, hz = 0.0;
  for (std::size_t t = 0; t < std::size(kGreyTones); ++t) {
    if (c.r[t] < best) {
      best = c.r[t];
      hz = kGreyTones[t].hz;
    }
  }
  return hz;
}

// The stop signal in deep noise. From about −6 dB its lines' edges fall
// outside the stop window (some 310 to 360 a second) and one line's
// correlation at its half period no longer reaches kGreyToneCorrelation
// (−0.04 to −0.21 at −6 dB). Over kStopSpanSeconds of lines it still
// shows: the alternation keeps correlating, negatively one and a half
// periods on and positively two periods on, where the picture's own
// texture and the noise through the demodulator's filter have long
// decayed; half a period on the correlation is below −kStopDip and the
// lowest of the three grey tones' lags; and about half the samples are
// black. Measured on the generator's chart, on pictures of random black
// and white pixels and of random grey at every drum speed, 20 to −6 dB:
// half the difference of the correlations at two and at one and a half
// periods reached at least 0.13 on some span of every stop signal at
// −6 dB, and at most 0.06 on any span of picture lines. Stripes at
// the stop signal's period are the stop signal to this rule, as they
// were to the edges at 10 dB already. The rule speaks only for lines
// whose edges the stop window did not count, so that where the edges do,
// the stop signal is found as before.
constexpr double kStopSpanSeconds = 1.5;
constexpr std::uint32_t kStopSpanMinimum = 3;  // lines
constexpr std::uint32_t kStopSpanMaximum = 12;
constexpr double kStopDip = 0.06;
constexpr double kStopFarCorrelation = 0.095;
constexpr double kStopBlackLow = 0.38, kStopBlackHigh = 0.66;

// The tone detector's last lines of the running picture, for the rule
// above. The detector of a run is one thread; each thread keeps its own
// (a benchmark decodes on several at once), and a line seen while no
// picture runs empties it.
struct StopSpan {
  GreyCorrelations lines[kStopSpanMaximum];
  std::uint32_t count = 0;  // lines held, the newest at lines[(next + kStopSpanMaximum − 1) % kStopSpanMaximum]
  std::uint32_t next = 0;
};
thread_local StopSpan stopSpan;

// Keeps `c` (a picture line's correlations; a line the stop window
// counted by its edges breaks the span) and tells whether the last span
// of lines shows the stop signal.
bool Stop_InDeepNoise(const GreyCorrelations& c, bool counted, double linesPerSecond) {
  StopSpan& span = stopSpan;
  if (counted) {
    span.count = 0;
    return false;
  }
  span.lines[span.next] = c;
  span.next = (span.next + 1) % kStopSpanMaximum;
  span.count = std::min(span.count + 1, kStopSpanMaximum);
  const auto want = std::clamp(static_cast<std::uint32_t>(std::lround(kStopSpanSeconds * linesPerSecond)),
                               kStopSpanMinimum, kStopSpanMaximum);
  if (span.count < want) return false;
  GreyCorrelations mean;
  for (std::uint32_t i = 0; i < want; ++i) {
    const GreyCorrelations& line = span.lines[(span.next + kStopSpanMaximum - 1 - i) % kStopSpanMaximum];
    for (std::size_t t = 0; t < std::size(kGreyTones); ++t) mean.r[t] += line.r[t] / want;
    for (std::size_t t = 0; t < std::size(kStopFarLags); ++t) mean.far[t] += line.far[t] / want;
    mean.black += line.black / want;
  }
  const double half = mean.r[kGrey450];
  const double far = 0.5 * (mean.far[1] - mean.far[0]);
  return half < -kStopDip && half < std::min(mean.r[kGrey300], mean.r[kGrey675]) && far >= kStopFarCorrelation &&
         mean.black >= kStopBlackLow && mean.black <= kStopBlackHigh;
}

// Rising edges of bit 0 in line[0 … n − 2): a dark sample after a light one.
std::uint32_t Rising_Edges(const std::uint8_t* line, std::uint32_t n) {
  std::uint32_t edges = 0;
  for (std::uint32_t i = 0; i + 2 < n; ++i) edges += (line[i] & 1) == 0 && (line[i + 1] & 1) == 1;
  return edges;
}

// A read of the modem input lines; false when it failed.
bool Read_Lines(std::uint8_t& signals) {
  return Serial_ModemInput(receptionState.port.load(), signals) == 0;
}

// One of the four status lines alone.
bool Single_StatusLine(std::uint8_t signals) {
  return signals == MODEM_DSR || signals == MODEM_DCD || signals == MODEM_RI || signals == MODEM_CTS;
}

}  // namespace

void Recognise_StartSignal(std::int16_t ioc) {
  // The old one-line format block needs no preparing here: each row
  // transfer carries its own pixel count.
  receptionState.phaseOffset.store(0, kRelaxed);
  receptionState.polarityDecided.store(0, kRelaxed);
  receptionState.toneCount.store(0, kRelaxed);
  receptionState.stopHeard.store(0, kRelaxed);  // the last picture's
  receptionState.rasterOp.store(kRopCopy, kRelaxed);
  receptionState.firstPhasingRow.store(kFirstPhasingRow, kRelaxed);
  Clear_SlantCorrection();  // the new picture's phasing measures its own
  Set_Ioc(ioc);
  Set_ReceptionStartTime(Clock_Now());
  receptionState.pictureActive.store(1, kRelaxed);
  receptionState.phasingActive.store(1, kRelaxed);
  receptionState.stopSeen.store(0, kRelaxed);
}

DetectorStep Recognise_StopSignal(bool beep) {
  receptionState.pictureActive.store(0, kRelaxed);
  receptionState.stopSeen.store(1, kRelaxed);
  receptionState.phasingActive.store(0, kRelaxed);
  if (beep) Dos_Beep(500, 100);
  receptionState.polarityDecided.store(0, kRelaxed);
  receptionState.rasterOp.store(kRopCopy, kRelaxed);
  receptionState.phaseOffset.store(0, kRelaxed);
  receptionState.toneCount.store(0, kRelaxed);
  Clear_SlantCorrection();
  Set_Ioc(kIoc576);  // doubleRows 0 with it

  const std::uint32_t lines = receptionState.rowCounter.load(kRelaxed);
  imageStore.lineCount.store(lines, kRelaxed);
  receptionState.rowCounter.store(1, kRelaxed);

  const std::uint8_t mode = receptionState.startMode.load(kRelaxed);
  if (mode == kModeManual) return DetectorStep::GoOn;  // mode 1 runs no detector
  if ((mode == kModeHalfAuto || mode == kModeAuto) && autoSave == 1) {
    Post_Command(ui_id::kSave, static_cast<std::intptr_t>(lines));
  }
  if (mode == kModeAuto) {
    receptionState.rowCounter.store(0, kRelaxed);
    return DetectorStep::GoOn;
  }
  return DetectorStep::EndRun;
}

void Recognise_RecordingEnd() {
  if (receptionState.pictureActive.load(kRelaxed) == 1) {
    const std::uint32_t lines = receptionState.rowCounter.load(kRelaxed);
    const std::uint8_t mode = receptionState.startMode.load(kRelaxed);
    Recognise_StopSignal(false);
    // Modes 3 and 4 have posted their save already.
    if ((mode == kModeManual || mode == kModeManualAuto) && autoSave == 1 && lines > 0) {
      Post_Command(ui_id::kSave, static_cast<std::intptr_t>(lines));
    }
  }
  Post_RunEnd(receptionState.runActive);
}

// ------------------------------------------------------------ tone detector

DetectorStep Detect_Tone_Line(const RunContext& run) {
  if (Run_Gone()) return DetectorStep::Quit;
  if (!run.buffers) return DetectorStep::GoOn;
  std::uint32_t n = 0;
  std::uint32_t edges = 0;
  bool grey = false;
  bool fm = false;
  GreyCorrelations correlations;
  const bool stopPossible = Picture_Active();
  {
    CritSecGuard section;
    n = Line_Pixels(*run.buffers);
    edges = Rising_Edges(run.buffers->line.data(), n);
    grey = run.buffers->greyLine && imageStore.width == kGreySampleRate;
    fm = grey && run.buffers->greyFm;
    if (grey) correlations = Grey_Correlations(run.buffers->line.data(), n);
  }
  if (n == 0) return DetectorStep::GoOn;
  const double linesPerSecond = static_cast<double>(imageStore.width) / static_cast<double>(n);
  double hz = edges * linesPerSecond;
  const double greyHz = grey ? Grey_ToneHz(correlations) : 0.0;
  // The edges count where they can; the correlation speaks for the stop
  // signal when noise has put them outside its window. The 300 Hz start
  // signal is found by its edges down to the noise the picture itself can
  // stand (the correlation only confirms them, see kEdgeCorrelation), and
  // a start signal of a receiver tuned to the wrong sideband (its tones
  // exchanged) is better left to the hint than decoded as a negative.
  if (stopPossible && !In_Window(kStop, hz) && In_Window(kStop, greyHz)) {
    hz = greyHz;
  }
  // IOC 288's start signal alternates every six samples: from about 0 dB
  // on the decision misses so many of its half periods that its edges
  // read some 520 Hz (450 at −3 dB), while the grey values still correlate
  // at its half period (kStart288Correlation). The correlation speaks for
  // this start signal alone (the 300 Hz one keeps its edges down to
  // −6 dB), on FM lines, and only for a line about half black: the noise
  // on one steady tone correlates by −0.35 at six samples too.
  if (fm && !stopPossible && !In_Window(kStart576, hz) && !In_Window(kStart288, hz) &&
      Grey_StandsOut(correlations, kGrey675, kStart288Correlation) && correlations.black > 0.25 &&
      correlations.black < 0.75) {
    hz = kGreyTones[kGrey675].hz;
  }

  // Phasing lines the grey chain saw steadily while no picture ran (mode
  // "v"): a transmission whose start signal was missed begins as the
  // start signal would have begun it, at the IOC in force. Not on a line
  // that is itself a signal's alternation: folded at the line period, the
  // stop signal of a transmission received from mid-chart looked like
  // phasing lines and began a picture of itself.
  if (const std::int32_t lpm = receptionState.phasingSeen.exchange(0, kRelaxed);
      lpm != 0 && !Picture_Active() && receptionState.startMode.load(kRelaxed) == kModeAuto && greyHz == 0.0) {
    Recognise_StartSignal(receptionState.doubleRows.load(kRelaxed) == 1 ? kIoc288 : kIoc576);
    receptionState.firstPhasingRow.store(0, kRelaxed);  // no start tone to wait out
  }
  // An FM grey line's edges in a window count only when its grey values
  // alternate at that tone too (see kEdgeCorrelation). The AM envelope's
  // lines count by their edges: in deep noise its alternation correlates
  // too weakly, and an AM start signal at −3 dB would be lost.
  const auto alternates = [&](std::size_t tone) { return !fm || Grey_StandsOut(correlations, tone, kEdgeCorrelation); };
  if (In_Window(kStart576, hz) && !Picture_Active() && alternates(kGrey300)) {
    if (Count_ToneLine(kStart576, linesPerSecond)) Recognise_StartSignal(kIoc576);
  }
  if (In_Window(kStart288, hz) && !Picture_Active() && alternates(kGrey675)) {
    if (Count_ToneLine(kStart288, linesPerSecond)) Recognise_StartSignal(kIoc288);
  }
  const bool stopOpen = Picture_Active() && !Stop_Seen();
  const bool stopLine = stopOpen && In_Window(kStop, hz) && alternates(kGrey450);
  if (stopLine && Count_ToneLine(kStop, linesPerSecond)) return Recognise_StopSignal(true);
  if (!stopPossible) {
    stopSpan.count = 0;
  } else if (fm && Stop_InDeepNoise(correlations, stopLine, linesPerSecond) && stopOpen) {
    return Recognise_StopSignal(true);
  }
  // A carrier on a line of the stop signal's comb: the notch heard the stop
  // signal where its lines cannot show it (see stopHeard).
  if (receptionState.stopHeard.exchange(0, kRelaxed) == 1 && stopOpen) return Recognise_StopSignal(true);
  return DetectorStep::GoOn;
}

// ------------------------------------------------------------ control-line detector

DetectorStep Detect_ControlLine_Line(const RunContext&) {
  if (Run_Gone()) return DetectorStep::Quit;
  const std::uint8_t startLine = static_cast<std::uint8_t>(startStopSettings.startSignal & 0xFF);
  const std::uint8_t stopLine = static_cast<std::uint8_t>(startStopSettings.stopSignal & 0xFF);

  // A mask of 0 means no line was chosen; taken literally it would match
  // every idle moment of the interface (all lines off) and start and stop
  // pictures at random.
  std::uint8_t signals = 0;
  if (!Read_Lines(signals)) return DetectorStep::EndRun;
  if (startLine != 0 && signals == startLine && !Picture_Active()) {
    Recognise_StartSignal(kIoc288);
  }
  if (startStopSettings.startSignal == startStopSettings.stopSignal) {
    // One line carries both signals: let it drop before looking for the
    // stop, or the start would be taken for the stop at once. The port
    // offers no event for a status line that drops, so the lines are
    // polled at a pace that leaves the processor to the other threads.
    while (Single_StatusLine(signals)) {
      if (Run_Gone()) return DetectorStep::Quit;
      std::this_thread::sleep_for(kHeldLinePoll);
      if (!Read_Lines(signals)) return DetectorStep::EndRun;
    }
  }
  if (!Read_Lines(signals)) return DetectorStep::EndRun;
  if (stopLine != 0 && signals == stopLine && Picture_Active() && !Stop_Seen()) {
    return Recognise_StopSignal(false);
  }
  return DetectorStep::GoOn;
}

// ------------------------------------------------------------ data-stream detector

std::uint8_t DataStream_Mask(std::uint16_t bitIndex) {
  return bitIndex < 8 ? static_cast<std::uint8_t>(1u << bitIndex) : 0;
}

DetectorStep Detect_DataStream_Line(const RunContext& run) {
  if (Run_Gone()) return DetectorStep::Quit;
  if (!run.buffers) return DetectorStep::GoOn;
  const std::uint8_t startMask = DataStream_Mask(startStopSettings.startSignal);
  const std::uint8_t stopMask = DataStream_Mask(startStopSettings.stopSignal);

  CritSecGuard section;
  const std::uint32_t n = Line_Pixels(*run.buffers);
  const std::uint8_t* line = run.buffers->line.data();
  for (std::uint32_t i = 0; i < n; ++i) {
    if ((line[i] & startMask) != 0 && !Picture_Active()) Recognise_StartSignal(kIoc288);
    if ((line[i] & stopMask) != 0 && Picture_Active() && !Stop_Seen()) {
      if (Recognise_StopSignal(false) == DetectorStep::EndRun) return DetectorStep::EndRun;
    }
  }
  return DetectorStep::GoOn;
}

// ------------------------------------------------------------ frames

void Detector_Loop(const std::shared_ptr<RunContext>& run, DetectorLineFn examine) {
  Sem_Wait(*run->sems.startGate);
  while (receptionState.detectorRunning.load(kRelaxed) == 1) {
    Sem_WaitReset(*run->sems.startStop);
    const DetectorStep step = examine(*run);
    if (step == DetectorStep::Quit) return;
    if (step == DetectorStep::EndRun) break;
  }
  // The examination may have read the start mode just before Stop_Run
  // ended the run; a 402 posted now could stop the next run instead.
  Post_RunEnd(receptionState.detectorRunning);
}

DetectorLineFn Detector_LineFor(const StartStopSettings& settings) {
  if (settings.decoder != 1) return Detect_Tone_Line;
  return settings.hardwareMode == 1 ? Detect_DataStream_Line : Detect_ControlLine_Line;
}

void ToneDetector_Thread(const std::shared_ptr<RunContext>& run) { Detector_Loop(run, Detect_Tone_Line); }
void LineDetector_Thread(const std::shared_ptr<RunContext>& run) {
  Detector_Loop(run, Detect_ControlLine_Line);
}
void StreamDetector_Thread(const std::shared_ptr<RunContext>& run) {
  Detector_Loop(run, Detect_DataStream_Line);
}

bool Take_SignalIoc(StationEntry& station) {
  const std::int16_t ioc = signalIoc.exchange(0, kRelaxed);
  if (ioc == 0) return false;
  station.ioc = ioc;
  station.iocIndex = ioc == kIoc288 ? 1 : 0;
  return true;
}
