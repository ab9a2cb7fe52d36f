#include "engine/sound_acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "config/records.h"
#include "engine/detectors.h"
#include "engine/reception_run.h"
#include "platform/crit_sec.h"
#include "platform/wave_in.h"
#include "resources/ui_ids.h"
#include "shell/error_reports.h"
#include "shell/image_store.h"
#include "shell/ui.h"
#include "stations/station_entry.h"

SoundAcquisition soundAcquisition;

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

bool Running() { return receptionState.runActive.load(kRelaxed) == 1; }

// Lines the sound-card acquisition has handled (a diagnostic).
std::atomic<std::uint64_t> linesTaken{0};

// Pixels per line as far as the run's buffers take them: the line twice in
// the line buffer, the line plus the discriminator's reach in the raw and
// work buffers. A drum speed never makes a line longer than the sample
// rate, so this only guards against a damaged width.
std::uint32_t Line_Length(const RunBuffers& buffers) {
  std::size_t n = imageStore.displayWidth.load(kRelaxed);
  n = std::min(n, buffers.lineBytes / 2);
  const std::size_t reach = kDiscriminatorReach + 1;
  const std::size_t raw = std::min(buffers.raw.size(), buffers.work.size());
  n = std::min(n, raw > reach ? raw - reach : 0);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

void Set_SoundModulation(std::int32_t fm) { soundAcquisition.fm.store(fm == 1 ? 1u : 0u, kRelaxed); }

void Set_SoundDemodulator(std::int32_t demodulator) {
  soundAcquisition.demodulator.store(demodulator == 1 ? 1u : 0u, kRelaxed);
}

void Demodulate_SoundLine(RunContext& run, std::uint8_t* raw) {
  RunBuffers* buffers = run.buffers.get();
  if (buffers == nullptr || raw == nullptr) return;
  const std::uint32_t n = Line_Length(*buffers);
  if (soundAcquisition.fm.load(kRelaxed) == 1) {
    std::uint16_t p = soundAcquisition.limiterMemory.load(kRelaxed);
    std::uint8_t* work = buffers->work.data();
    CritSecGuard section;
    std::uint8_t* line = buffers->line.data();
    Discriminate_FM(raw, work, line, n, Slew_Rate(), p);
    soundAcquisition.limiterMemory.store(p, kRelaxed);
    std::memcpy(line + n, line, n);
    buffers->greyLine = false;
    buffers->rowBase = 0;
  } else {
    CritSecGuard section;
    std::uint8_t* line = buffers->line.data();
    std::memcpy(line, raw, n);
    std::memcpy(line + n, line, n);
    buffers->greyLine = false;
    buffers->rowBase = 0;
  }
}

std::uint32_t Sound_PassLength(std::uint32_t pixels, std::uint32_t capacity) {
  const std::uint32_t row = receptionState.rowCounter.load(kRelaxed);
  const std::int64_t k = receptionState.activeCorrection[row % 9].load(kRelaxed) +
                        receptionState.slantCorrection[row % 9].load(kRelaxed);
  const std::int64_t length = static_cast<std::int64_t>(pixels) + k;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(length, 1, std::max<std::uint32_t>(capacity, 1)));
}

namespace {

void Device_SetPassLength(void*, std::uint32_t samples) {
  Wave_SetPassLength(receptionState.soundDevice.load(kRelaxed), samples);
}

std::uint32_t Device_CopyRaw(void*, std::uint8_t* dst, std::uint32_t count) {
  std::uint32_t copied = 0;
  Wave_CopyRaw(receptionState.soundDevice.load(kRelaxed), dst, count, copied);
  return copied;
}

void Recording_SetPassLength(void* context, std::uint32_t samples) {
  static_cast<RecordingPasses*>(context)->passLength = samples;
}

std::uint32_t Recording_CopyRaw(void* context, std::uint8_t* dst, std::uint32_t count) {
  RecordingPasses& rec = *static_cast<RecordingPasses*>(context);
  const std::size_t pass = rec.passLength;
  if (rec.raw.size() < std::max<std::size_t>(pass, count)) rec.raw.resize(std::max<std::size_t>(pass, count), 0);
  std::size_t got = 0;
  while (got < pass && !rec.ended) {
    const std::size_t more = rec.read ? rec.read(rec.raw.data() + got, pass - got) : 0;
    if (more == 0) rec.ended = true;
    got += more;
  }
  if (got < pass) std::memset(rec.raw.data() + got, 128, pass - got);
  rec.consumed += got;
  std::memcpy(dst, rec.raw.data(), count);
  return count;
}

bool Device_Ended(void*) {
  WaveStatus status;
  return Wave_Status(receptionState.soundDevice.load(kRelaxed), status) == 0 && status.sourceEnded;
}

}  // namespace

SoundPassSource Device_PassSource() {
  return SoundPassSource{Device_SetPassLength, Device_CopyRaw, nullptr, Device_Ended};
}

SoundPassSource Recording_PassSource(RecordingPasses& recording) {
  return SoundPassSource{Recording_SetPassLength, Recording_CopyRaw, &recording};
}

bool Sound_Mistuning(std::uint32_t inputTuning, std::int32_t& hz) {
  if (soundAcquisition.tuningMeasured.load(kRelaxed) != 1) return false;
  const std::int32_t shift = soundAcquisition.tuningShiftHz.load(kRelaxed);
  hz = inputTuning != 0 ? -shift : shift;
  return true;
}

namespace {

// The tones as the input tuning delivers them: black 1900 Hz, white 1100 Hz.
constexpr float kBlackHz = 1900.0f;
constexpr float kWhiteHz = 1100.0f;
constexpr float kCentreHz = 0.5f * (kBlackHz + kWhiteHz);
// How far automatic tuning may move the centre: a receiver mistuned by up
// to 200 Hz, with room to spare.
constexpr float kMaxShiftHz = 300.0f;
// The decision's hysteresis, in grey values either side of the middle. A
// narrower one keeps more of the thin lines: with the FM chain's filter,
// ±12 decode a 10 dB chart at 97.0 % balanced against 96.4 % with ±24, as
// well at 0 and −3 dB, and the start signal's edges stay in their window
// down to −6 dB. The AM envelope keeps ±24: with ±12 a 0 dB AM chart lost
// its line start.
constexpr int kFmHysteresis = 12;
constexpr int kAmHysteresis = 24;
// Start-signal lines measured this far apart do not count (at 0 dB they
// lie within some 20 Hz of each other).
constexpr float kMaxSpreadHz = 60.0f;
// How often the start signal is measured again around the centre found.
constexpr int kRemeasures = 2;

void Start_Tuning(SoundLineState& state) {
  state.tuning = SoundLineState::Tuning::Waiting;
  state.recentCount = 0;
  state.quadrature.measure = true;
  soundAcquisition.tuningShiftHz.store(0, kRelaxed);
  soundAcquisition.tuningMeasured.store(0, kRelaxed);
}

void Design_SoundQuadrature(SoundLineState& state, std::size_t rawSize) {
  Design_Quadrature(state.quadrature, static_cast<float>(kSoundSampleRate), kBlackHz, kWhiteHz);
  state.remeasure = state.quadrature;
  Design_SharpQuadrature(state.quadrature);
  state.quadratureOut.assign(rawSize, 0);
  state.sharpOut.assign(rawSize, 0);
  state.heldOut.assign(rawSize, 0);
  state.sharpFirm = state.sharpClicks = 0;
  state.sharpClean = false;
  state.powerOut.assign(rawSize, 0.0f);
  state.concealedOut.assign(rawSize, 0);
  state.fadePower = state.fadeNoise = state.fadePieces = 0;
  state.recentRaw.assign(SoundLineState::kRecentLines * rawSize, 128);
  std::fill(std::begin(state.recentRawLength), std::end(state.recentRawLength), 0);
  Design_CarrierNotch(state.carrierNotch, static_cast<float>(kSoundSampleRate));
  Start_Tuning(state);
}

// Moves the demodulator's centre by the tones' measured offset, within
// the tuning's range.
void Shift_Centre(SoundLineState& state, float offsetHz) {
  const float centre = std::clamp(state.quadrature.centreHz + offsetHz, kCentreHz - kMaxShiftHz, kCentreHz + kMaxShiftHz);
  Retune_Quadrature(state.quadrature, centre);
  soundAcquisition.tuningShiftHz.store(static_cast<std::int32_t>(std::lround(centre - kCentreHz)), kRelaxed);
}

// A start signal's lines as measured around one centre: the offset and
// the tone sums of each line of an even alternation.
struct StartLines {
  float offsetHz[SoundLineState::kRecentLines]{};
  ToneSums sums[SoundLineState::kRecentLines];
  std::size_t count = 0;
  void Add(const QuadratureDemod& demod, const ToneSums& line) {
    bool even = false;
    const float offset = Tone_OffsetHz(demod, line, even);
    if (!even || count >= SoundLineState::kRecentLines) return;
    offsetHz[count] = offset;
    sums[count++] = line;
  }
};

// The tones' offset from `demod`'s centre by the lines that agree: those
// within half of kMaxSpreadHz of the lines' median, at least two. A line
// that began before the start signal (noise or silence, as a recording's
// first second is) measures the old centre rather than the tones and is
// left out; lines that scatter all over (noise taken for a start signal)
// give nothing, and the centre stays where it is.
bool Combine_StartLines(const QuadratureDemod& demod, const StartLines& lines, float& offsetHz) {
  if (lines.count < 2) return false;
  float sorted[SoundLineState::kRecentLines];
  // Four values at most: sorted by insertion (std::sort's unrolled small
  // case reads as out of bounds to the compiler's array check).
  for (std::size_t i = 0; i < lines.count; ++i) {
    std::size_t j = i;
    for (; j > 0 && sorted[j - 1] > lines.offsetHz[i]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = lines.offsetHz[i];
  }
  const std::size_t half = lines.count / 2;
  const float median = lines.count % 2 == 1 ? sorted[half] : 0.5f * (sorted[half - 1] + sorted[half]);
  ToneSums sum;
  std::size_t agreeing = 0;
  for (std::size_t i = 0; i < lines.count; ++i) {
    if (std::fabs(lines.offsetHz[i] - median) > 0.5f * kMaxSpreadHz) continue;
    ++agreeing;
    sum.stepSum += lines.sums[i].stepSum;
    sum.count += lines.sums[i].count;
    sum.countAbove += lines.sums[i].countAbove;
  }
  bool valid = false;
  offsetHz = Tone_OffsetHz(demod, sum, valid);
  return valid && agreeing >= 2;
}

// The start signal's last `lines` lines (oldest first) demodulated again
// around `centreHz`: the tones' offset from it as Combine_StartLines takes
// it. The second demodulator is a copy of the first's design (the same
// sizes, so no allocation) with a stream of its own.
bool Remeasure_StartSignal(SoundLineState& state, std::size_t lines, float centreHz, float& offsetHz) {
  const std::size_t room = state.recentRaw.size() / SoundLineState::kRecentLines;
  if (room == 0 || state.quadratureOut.size() < room) return false;
  QuadratureDemod& demod = state.remeasure;
  demod = state.quadrature;
  Retune_Quadrature(demod, centreHz);
  Reset_Quadrature(demod);
  demod.measure = true;
  StartLines measured;
  for (std::size_t j = 0; j < lines; ++j) {
    const std::size_t slot = (state.recentCount - lines + j) % SoundLineState::kRecentLines;
    Demodulate_Quadrature(demod, state.recentRaw.data() + slot * room, state.quadratureOut.data(),
                          state.recentRawLength[slot]);
    measured.Add(demod, Take_ToneSums(demod));
  }
  return Combine_StartLines(demod, measured, offsetHz);
}

// Before a line: the tuning's stage from the detector's and the phasing's
// flags. A recognised start signal moves the centre by what its last lines
// measured; a picture's end lets the tuning wait for the next start.
void Tuning_BeforeLine(SoundLineState& state) {
  using Tuning = SoundLineState::Tuning;
  const bool picture = receptionState.pictureActive.load(kRelaxed) == 1;
  const bool phasing = receptionState.phasingActive.load(kRelaxed) == 1;
  if (!picture) {
    state.tuning = Tuning::Waiting;
    soundAcquisition.tuningMeasured.store(0, kRelaxed);
    return;
  }
  if (state.tuning == Tuning::Waiting && phasing) {
    // The start signal's last lines (those of an even alternation) taken
    // together: one measurement around the centre they were taken at,
    // then measured again around where the tones were found, twice (in
    // heavy noise a tone far from the old centre pulls the first one
    // short). A carrier notched meanwhile is in the stored samples: then
    // the first measurement stands.
    const std::size_t lines = std::min(state.recentCount, SoundLineState::kRecentLines);
    StartLines measured;
    for (std::size_t j = 0; j < lines; ++j) {
      measured.Add(state.quadrature, state.recent[(state.recentCount - lines + j) % SoundLineState::kRecentLines]);
    }
    float offset = 0;
    const bool valid = Combine_StartLines(state.quadrature, measured, offset);
    float notched[kMaxCarriers];
    float hz = 0;
    for (int again = 0; valid && again < kRemeasures && Notched_Carriers(state.carrierNotch, notched) == 0 &&
                        Remeasure_StartSignal(state, lines, state.quadrature.centreHz + offset, hz);
         ++again) {
      offset += hz;
    }
    if (valid) Shift_Centre(state, offset);
    state.measuredLines = valid ? static_cast<std::uint32_t>(measured.count) : 0;
    soundAcquisition.tuningMeasured.store(1, kRelaxed);
    state.tuning = Tuning::Following;
  } else if (state.tuning == Tuning::Following && !phasing) {
    state.tuning = Tuning::Holding;
  }
}

// This line's samples into the slot its tone sums are about to take (a
// copy per line, so that the two rings always hold the same lines).
void Keep_RecentRaw(SoundLineState& state, std::uint32_t pass) {
  const std::size_t room = state.recentRaw.size() / SoundLineState::kRecentLines;
  const std::size_t slot = state.recentCount % SoundLineState::kRecentLines;
  const auto kept = static_cast<std::uint32_t>(std::min<std::size_t>({pass, room, state.snapshot.size()}));
  std::memcpy(state.recentRaw.data() + slot * room, state.snapshot.data(), kept);
  state.recentRawLength[slot] = kept;
}

// After a line: its tone sums kept for the next start signal; while the
// rest of the start signal comes (until the phasing is done), each of its
// lines moves the centre again, by its share among the lines measured so
// far (one line at 0 dB scatters by some 10 Hz, their mean does not);
// lines of one tone (phasing lines) say nothing about the centre and are
// left out.
void Tuning_AfterLine(SoundLineState& state) {
  const ToneSums line = Take_ToneSums(state.quadrature);
  state.recent[state.recentCount % SoundLineState::kRecentLines] = line;
  ++state.recentCount;
  if (state.tuning != SoundLineState::Tuning::Following) return;
  bool valid = false;
  const float offset = Tone_OffsetHz(state.quadrature, line, valid);
  if (!valid || state.measuredLines == 0 || std::fabs(offset) > kMaxSpreadHz) return;
  ++state.measuredLines;
  Shift_Centre(state, offset / static_cast<float>(state.measuredLines));
}

// A carrier notch came or went during the last line: what the tuning
// measured before was measured with the carrier (a carrier between the
// tones pulls their mean towards itself), so it starts again from the
// next line.
void Tuning_NotchChanged(SoundLineState& state) {
  if (state.tuning == SoundLineState::Tuning::Waiting) state.recentCount = 0;
}

}  // namespace

namespace {

// The drum speed from the phasing lines, looked at twice a second.
constexpr std::uint64_t kSpeedLookEvery = DrumSpeedFinder::kValuesPerSecond / 2;
// The folds of a picture's phasing lines span at least two seconds.
constexpr std::uint64_t kSpeedSpan = 2 * DrumSpeedFinder::kValuesPerSecond;
// Phasing lines last some 30 s after the start signal; a picture that
// showed none by then keeps the user's speed.
constexpr std::uint64_t kSpeedLastLook = 45 * DrumSpeedFinder::kValuesPerSecond;
// Waiting in mode "v": four seconds folded, and two looks half a second
// apart that agree, before phasing lines count as a transmission.
constexpr std::size_t kWaitingSpan = 4 * DrumSpeedFinder::kValuesPerSecond;
constexpr int kWaitingLooks = 2;
constexpr double kSamePlace = 0.02;  // of the line

// This picture's drum speed is `lpm`: shown, and posted when the run's
// line length is another.
void Settle_DrumSpeed(SoundLineState& state, int lpm) {
  state.speedDecided = true;
  soundAcquisition.drumSpeedFound.store(lpm, kRelaxed);
  const std::uint32_t n = imageStore.displayWidth.load(kRelaxed);
  if (Pixels_PerLine(kSoundSampleRate, lpm) == n) return;
  for (int i = 0; i < 6; ++i) {
    if (kDrumSpeeds[i] != lpm) continue;
    Post_Command(ui_id::kDrumSpeedFound, i);
    state.speedSwitched = true;
  }
}

// Waiting in mode "v": phasing lines at one speed, the pulse in one place.
void Watch_Waiting(SoundLineState& state) {
  const DrumSpeedFold fold = Find_DrumSpeed(state.drumSpeed, kWaitingSpan);
  if (fold.lpm == 0 || DrumSpeed_Values(state.drumSpeed) < kWaitingSpan) {
    state.seenLooks = 0;
    return;
  }
  double apart = std::fabs(fold.edge - state.seenEdge);
  apart = std::min(apart, 1.0 - apart);
  const bool same = state.seenLooks > 0 && fold.lpm == state.seenLpm && apart <= kSamePlace;
  state.seenLooks = same ? state.seenLooks + 1 : 1;
  state.seenLpm = fold.lpm;
  state.seenEdge = fold.edge;
  if (state.seenLooks < kWaitingLooks) return;
  state.pendingLpm = fold.lpm;
  receptionState.phasingSeen.store(fold.lpm, kRelaxed);
  state.seenLooks = 0;
}

// The start signal (5 s) goes on after the tone detector has recognised
// it: for 5 s less the lines it counted at the line length in force (as
// Count_ToneLine counts them), and its alternation repeats at every drum
// speed's period, so the fold leaves that time out (with half a second
// to spare), in finder values.
std::uint64_t Start_ToneLeft(std::uint32_t pixels) {
  if (pixels == 0) return 0;
  const double linesPerSecond = static_cast<double>(kSoundSampleRate) / pixels;
  double counted = 7;
  if (linesPerSecond < 2.0) counted = std::max(2.0, std::floor(6 * linesPerSecond / 2.0)) + 1;
  const double left = std::max(0.0, 5.0 - counted / linesPerSecond) + 0.5;
  return static_cast<std::uint64_t>(left * DrumSpeedFinder::kValuesPerSecond);
}

// After each grey pass in the modes "h" and "v": the pass into the
// finder, and a look at the drum speed once a second while it can tell.
void Watch_DrumSpeed(SoundLineState& state, const std::uint8_t* out, std::uint32_t pass) {
  const std::uint8_t mode = receptionState.startMode.load(kRelaxed);
  if (mode < kModeHalfAuto) return;
  DrumSpeedFinder& finder = state.drumSpeed;
  const bool picture = receptionState.pictureActive.load(kRelaxed) == 1;
  // A picture whose drum speed is settled is not folded again.
  if (picture && state.pictureSeen && state.speedDecided) {
    Skip_DrumSpeedFinder(finder, pass);
    return;
  }
  Feed_DrumSpeedFinder(finder, out, pass);
  if (picture && !state.pictureSeen) {
    state.pictureSeen = true;
    state.pictureFrom = finder.values + Start_ToneLeft(imageStore.displayWidth.load(kRelaxed));
    state.speedDecided = false;
    state.seenLooks = 0;
    state.nextLook = state.pictureFrom + kSpeedSpan;
    receptionState.phasingSeen.store(0, kRelaxed);
    if (state.pendingLpm != 0) {
      // Begun by the phasing lines themselves: their speed is known.
      Settle_DrumSpeed(state, state.pendingLpm);
    } else {
      soundAcquisition.drumSpeedFound.store(0, kRelaxed);
      // The last picture's speed held until now, so that the picture
      // stayed whole in the view and for a save by hand; this one starts
      // from the user's again.
      if (state.speedSwitched) Post_Command(ui_id::kDrumSpeedFound, -1);
      state.speedSwitched = false;
    }
    state.pendingLpm = 0;
  } else if (!picture && state.pictureSeen) {
    state.pictureSeen = false;
    // The next transmission's phasing lines are folded on their own.
    Clear_DrumSpeedFinder(finder);
    state.nextLook = finder.values;
  }
  if (finder.values < state.nextLook) return;
  state.nextLook = finder.values + kSpeedLookEvery;
  if (!picture) {
    if (mode == kModeAuto) Watch_Waiting(state);
    return;
  }
  if (state.speedDecided) return;
  const std::uint64_t age = finder.values - state.pictureFrom;
  if (age > kSpeedLastLook) {
    state.speedDecided = true;
    return;
  }
  const DrumSpeedFold fold = Find_DrumSpeed(finder, static_cast<std::size_t>(age));
  if (fold.lpm != 0) Settle_DrumSpeed(state, fold.lpm);
}

void Design_SoundAmEnvelope(SoundLineState& state, std::size_t rawSize) {
  Design_AmEnvelope(state.amEnvelope, static_cast<float>(kSoundSampleRate));
  state.amOut.assign(rawSize, 0);
  state.amLastDecision = 0;
}

// A grey demodulator's values for one pass into the line buffer: the
// first n (the last one repeated should the pass be shorter), bit 0 of each
// set to its black-or-white decision (`decision` carries it from line to
// line), the line copied behind itself; `fm` tells an FM demodulator's
// values from the AM envelope's, which take their own hysteresis. The
// detectors and the phasing read this pass at the start of the buffer
// (and the phasing the previous pass and this one from 2n on); the writers
// read the previous pass and this one from `picture` (the same as `out`,
// or the demodulator's picture output, with decisions of its own) from
// 4n on (rowBase), so that a row from the phase offset on is one
// transmitted line. After a change of the line length the previous pass
// is lost once.
void Put_GreyLine(RunBuffers& buffers, SoundLineState& state, const std::uint8_t* out, const std::uint8_t* picture,
                  std::uint32_t pass, std::uint32_t n, bool fm, std::uint8_t& decision) {
  const int hysteresis = fm ? kFmHysteresis : kAmHysteresis;
  // Grey values with their black-or-white decisions into `to`.
  const auto decide = [&](const std::uint8_t* values, std::uint8_t* to, std::uint8_t& last) {
    std::uint8_t bit = last;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t v = pass == 0 ? 0 : values[std::min(i, pass - 1)];
      bit = v >= 128 + hysteresis ? 1 : (v < 128 - hysteresis ? 0 : bit);
      to[i] = static_cast<std::uint8_t>((v & 0xFEu) | bit);
    }
    last = bit;
  };
  CritSecGuard section;
  std::uint8_t* line = buffers.line.data();
  decide(out, line, decision);
  std::memcpy(line + n, line, n);
  buffers.greyLine = true;
  buffers.greyFm = fm;
  ++buffers.greyLines;
  if (6 * static_cast<std::size_t>(n) + 8 <= buffers.line.size() && state.previousLine.size() >= n &&
      state.previousPicture.size() >= n) {
    if (picture == out) {
      std::memcpy(line + 5 * n, line, n);
      state.pictureDecision = decision;
    } else {
      decide(picture, line + 5 * n, state.pictureDecision);
    }
    if (state.previousLength != n) {
      std::memcpy(state.previousLine.data(), line, n);
      std::memcpy(state.previousPicture.data(), line + 5 * n, n);
    }
    std::memcpy(line + 2 * n, state.previousLine.data(), n);
    std::memcpy(line + 3 * n, line, n);
    std::memcpy(line + 4 * n, state.previousPicture.data(), n);
    std::memcpy(state.previousLine.data(), line, n);
    std::memcpy(state.previousPicture.data(), line + 5 * n, n);
    state.previousLength = n;
    buffers.rowBase = 4 * static_cast<std::size_t>(n);
  } else {
    buffers.rowBase = 0;
  }
}

// AM through the envelope demodulator over this line's pass, which
// continues its stream: the line takes the first n grey values (the last
// one repeated should the pass be shorter), bit 0 of each its
// black-or-white decision with the quadrature chain's hysteresis, so that
// the tone detector, the grey phasing and the writers take it as they take
// an FM line.
void Demodulate_AmEnvelopeLine(RunContext& run, SoundLineState& state, std::uint32_t pass) {
  RunBuffers* buffers = run.buffers.get();
  const std::uint32_t n = Line_Length(*buffers);
  if (state.amEnvelope.taps.empty() || state.amOut.size() < buffers->raw.size()) {
    Design_SoundAmEnvelope(state, buffers->raw.size());
  }
  pass = std::min<std::uint32_t>(pass, static_cast<std::uint32_t>(state.amOut.size()));
  std::uint8_t* out = state.amOut.data();
  Demodulate_AmEnvelope(state.amEnvelope, state.snapshot.data(), out, pass);
  Watch_DrumSpeed(state, out, pass);
  Put_GreyLine(*buffers, state, out, out, pass, n, false, state.amLastDecision);
}

}  // namespace

void Begin_SoundLines(const RunContext& run, SoundLineState& state) {
  if (run.buffers) {
    state.snapshot.assign(run.buffers->raw.size(), 0);
    state.previousLine.assign(run.buffers->raw.size(), 0);
    state.previousPicture.assign(run.buffers->raw.size(), 0);
  }
  state.previousLength = 0;
  soundAcquisition.drumSpeedFound.store(0, kRelaxed);
  Design_SoundQuadrature(state, run.buffers ? run.buffers->raw.size() : 0);
  Design_SoundAmEnvelope(state, run.buffers ? run.buffers->raw.size() : 0);
}

namespace {

// The sharp output is taken once fewer than one in kSharpEnterShare of
// the samples the main output puts firmly on one side (kFirmMargin or
// more from the middle) come out on the other side in it, over the recent
// lines (each line's counts weigh kSharpDecay of the one after), and left
// once more than one in kSharpLeaveShare do. Measured on the generator's
// chart at 120, 180 and 360 lines per minute, the two outputs decode
// equally well at 3 to 4 dB, where that share is 1 in 300 to 1 in 1000;
// at 5 dB it is 1 in 3000, at 0 dB 1 in 40. Between the two shares the
// picture keeps the output it has: with one share the lines about 4 dB
// flipped between the two outputs from line to line, which in a grey
// picture shows as rows of alternately finer and coarser noise. A fade's
// clicks come in bursts, so leaving is quick even though the counts
// reach back some seven lines.
constexpr double kSharpEnterShare = 1400.0;
constexpr double kSharpLeaveShare = 700.0;
constexpr int kFirmMargin = 100;
constexpr double kSharpDecay = 0.85;
// Firm samples the counts need before they say anything: about a line at
// 360 lines per minute.
constexpr double kMinFirm = 1000.0;

// A deep fade leaves the demodulator nothing but noise: a stretch of a
// chart line lost in one is shown as the line before had it there, which
// on a chart (whose strokes run on from one line to the next) is nearly
// always closer than the noise, and a fade over several lines repeats the
// last line it spared. A piece of kFadePiece samples counts as lost when
// its power is under kFadeShare of the signal's usual power and under
// kFadeFloor times the noise's: the signal in it lies below the noise in
// the filter's band. The second test keeps the fades of a strong signal
// (which still decode) out, the first keeps a steady weak signal out: at
// −6 dB the signal lies under the noise all the time, and the line before
// is no better. The noise comes from each piece's second and fourth
// moments (the M2M4 estimate): an FM signal's envelope is constant, so
// what spreads the power about its mean is the noise. Both means run over
// the picture's pieces (all of them at first, then the last kFadePieces,
// about five seconds). Measured with bench_decode_quality on slow fading
// at every drum speed (seeds 1 to 3), the pixels agree better by 0.4 to
// 0.6 % at 10 dB (at 360 lines per minute 95.8–96.0 → 96.3–96.5 %), by 0.6
// to 0.9 % at 0 dB and by up to 0.2 % at 20 dB; the black and white hit
// rates' mean moves by less than half a percent either way at 10 dB. A
// floor of 1.5 or 3 times the noise gains less, the share does not bind
// there (0.1 to 0.3 decode alike), and the sweep's steady signals decode
// exactly as before. A piece is 8 ms.
constexpr std::uint32_t kFadePiece = 64;
constexpr double kFadeShare = 0.2;
constexpr double kFadeFloor = 2.0;
constexpr double kFadePieces = 600;

// The picture's values for this pass with the lost stretches taken from
// the line before (in `state.concealedOut`), or `shown` itself when none
// was lost.
const std::uint8_t* Conceal_Fades(SoundLineState& state, const std::uint8_t* shown, std::uint32_t pass,
                                  std::uint32_t n) {
  const float* power = state.powerOut.data();
  const bool previous = state.previousLength == n && state.previousPicture.size() >= n;
  std::uint8_t* concealed = state.concealedOut.data();
  bool any = false;
  for (std::uint32_t from = 0; from < pass; from += kFadePiece) {
    const std::uint32_t to = std::min(pass, from + kFadePiece);
    // The moments in independent float lanes, which the compiler
    // vectorises; a piece is short enough for float.
    constexpr std::uint32_t kLanes = 8;
    float lanes2[kLanes] = {}, lanes4[kLanes] = {};
    std::uint32_t k = from;
    for (; k + kLanes <= to; k += kLanes) {
      for (std::uint32_t j = 0; j < kLanes; ++j) {
        lanes2[j] += power[k + j];
        lanes4[j] += power[k + j] * power[k + j];
      }
    }
    for (; k < to; ++k) {
      lanes2[0] += power[k];
      lanes4[0] += power[k] * power[k];
    }
    double m2 = 0, m4 = 0;
    for (std::uint32_t j = 0; j < kLanes; ++j) {
      m2 += lanes2[j];
      m4 += lanes4[j];
    }
    m2 /= to - from;
    m4 /= to - from;
    const double signal = std::sqrt(std::max(0.0, 2 * m2 * m2 - m4));
    const double noise = m2 - signal;
    const bool lost = previous && state.fadePieces > 0 && m2 < kFadeShare * state.fadePower &&
                      m2 < kFadeFloor * state.fadeNoise;
    state.fadePieces = std::min(state.fadePieces + 1, kFadePieces);
    state.fadePower += (m2 - state.fadePower) / state.fadePieces;
    state.fadeNoise += (noise - state.fadeNoise) / state.fadePieces;
    // The copy is made only once a piece is lost.
    if (lost && !any) std::memcpy(concealed, shown, from);
    any = any || lost;
    if (!any) continue;
    const std::uint32_t within = lost ? std::min(to, std::max(from, n)) : from;
    std::memcpy(concealed + from, state.previousPicture.data() + from, within - from);
    std::memcpy(concealed + within, shown + within, to - within);
  }
  return any ? concealed : shown;
}

// Whether a carrier is notched on one of the tones. The notch takes that
// tone's power with the carrier, so a stretch of it looks like a fade
// and is none: a black area would take its lines from the last line
// before it.
bool Tone_Notched(const SoundLineState& state) {
  float hz[kMaxCarriers];
  const std::size_t count = Notched_Carriers(state.carrierNotch, hz);
  for (std::size_t i = 0; i < count; ++i) {
    for (const float tone : {state.quadrature.blackHz, state.quadrature.whiteHz}) {
      if (std::fabs(hz[i] - tone) <= kCarrierGuardHz) return true;
    }
  }
  return false;
}

// This pass's sharp output against the main one; whether the picture's
// line takes the sharp values (it did on the last line: `state.sharpClean`).
bool Sharp_IsClean(SoundLineState& state, const std::uint8_t* main, const std::uint8_t* sharp, std::uint32_t pass) {
  std::uint32_t firm = 0, clicks = 0;
  for (std::uint32_t k = 0; k < pass; ++k) {
    const int v = main[k];
    const bool black = v >= 128 + kFirmMargin;
    if (!black && v >= 128 - kFirmMargin) continue;
    ++firm;
    clicks += (sharp[k] >= 128) != black;
  }
  state.sharpFirm = kSharpDecay * state.sharpFirm + firm;
  state.sharpClicks = kSharpDecay * state.sharpClicks + clicks;
  const double share = state.sharpClean ? kSharpLeaveShare : kSharpEnterShare;
  return state.sharpFirm >= kMinFirm && state.sharpClicks * share < state.sharpFirm;
}

// The quadrature demodulator over this line's pass: the `pass` new samples
// continue its stream; the line takes the first n values (the last one
// repeated should the pass be shorter), bit 0 of each set to its
// black-or-white decision.
void Demodulate_QuadratureLine(RunContext& run, SoundLineState& state, std::uint32_t pass) {
  RunBuffers* buffers = run.buffers.get();
  const std::uint32_t n = Line_Length(*buffers);
  if (state.quadrature.taps.empty() || state.quadratureOut.size() < buffers->raw.size()) {
    Design_SoundQuadrature(state, buffers->raw.size());
  }
  pass = std::min<std::uint32_t>(pass, static_cast<std::uint32_t>(state.quadratureOut.size()));
  std::uint8_t* out = state.quadratureOut.data();
  Tuning_BeforeLine(state);
  // A held centre needs no measuring: the picture's lines run without it.
  state.quadrature.measure = state.tuning != SoundLineState::Tuning::Holding;
  // The notches come first and follow the tones as the demodulator now
  // expects them, so that the tuning measures the audio without the
  // carrier.
  CarrierNotch& notch = state.carrierNotch;
  Set_CarrierTones(notch, state.quadrature.blackHz, state.quadrature.whiteHz);
  const std::uint32_t notchChanges = notch.changes;
  // The picture's outputs only while a picture runs. The signals and the
  // phasing keep to the main output: its narrower band holds their tones
  // steadier in noise, and the phasing's pulse edges are read to a
  // fraction of a sample by the shape it gives them.
  const bool picture = receptionState.pictureActive.load(kRelaxed) == 1 && state.sharpOut.size() >= pass &&
                       state.heldOut.size() >= pass;
  std::uint8_t* sharp = picture ? state.sharpOut.data() : nullptr;
  // The held output is wanted unless the sharp one was clean on the last
  // line; should this line turn out otherwise, it shows the main output.
  std::uint8_t* held = picture && !state.sharpClean ? state.heldOut.data() : nullptr;
  // The fades are told on picture lines only.
  float* power = picture && state.powerOut.size() >= pass ? state.powerOut.data() : nullptr;
  Demodulate_QuadratureNotched(state.quadrature, notch, state.snapshot.data(), out, pass, sharp, held, power);
  if (picture && Stop_AroundCarrier(notch)) receptionState.stopHeard.store(1, kRelaxed);
  Keep_RecentRaw(state, pass);
  Tuning_AfterLine(state);
  if (notch.changes != notchChanges) Tuning_NotchChanged(state);
  Watch_DrumSpeed(state, out, pass);
  const std::uint8_t* shown = out;
  if (!picture) {
    // The next picture's signal is its own: it starts on the held output,
    // and its fades are told against its own power and noise.
    state.sharpFirm = state.sharpClicks = 0;
    state.sharpClean = false;
    state.fadePieces = 0;
  } else {
    state.sharpClean = Sharp_IsClean(state, out, sharp, pass);
    shown = state.sharpClean ? sharp : (held != nullptr ? held : out);
    if (power != nullptr && state.concealedOut.size() >= pass && !Tone_Notched(state)) {
      shown = Conceal_Fades(state, shown, pass, n);
    }
  }
  Put_GreyLine(*buffers, state, out, shown, pass, n, true, state.lastDecision);
}

}  // namespace

bool Acquire_SoundLine(RunContext& run, SoundLineState& state) {
  linesTaken.fetch_add(1, kRelaxed);
  RunBuffers* buffers = run.buffers.get();
  if (buffers == nullptr || !Running()) return true;
  if (state.source.ended != nullptr && state.source.ended(state.source.context)) {
    // The line in progress holds the recording's last samples and silence
    // after them: it is not written, and nothing after it either. Until
    // the stop arrives the detectors see a blank line, never the last one
    // over and over (a start tone cut off by the end would count again).
    {
      CritSecGuard section;
      std::fill(buffers->line.begin(), buffers->line.end(), std::uint8_t{0});
    }
    Recognise_RecordingEnd();
    return false;
  }
  const std::uint32_t n = Line_Length(*buffers);
  const auto capacity = static_cast<std::uint32_t>(buffers->raw.size());
  const std::uint32_t pass = Sound_PassLength(n, capacity);
  state.source.setPassLength(state.source.context, pass);

  if (state.snapshot.size() < buffers->raw.size()) state.snapshot.assign(buffers->raw.size(), 0);
  state.source.copyRaw(state.source.context, state.snapshot.data(),
                       std::min(std::max(n + kDiscriminatorReach + 1, pass), capacity));
  if (soundAcquisition.fm.load(kRelaxed) == 1 && soundAcquisition.demodulator.load(kRelaxed) == 1) {
    Demodulate_QuadratureLine(run, state, pass);
  } else if (soundAcquisition.demodulator.load(kRelaxed) == 1) {
    Demodulate_AmEnvelopeLine(run, state, pass);
  } else {
    Demodulate_SoundLine(run, state.snapshot.data());
  }
  return true;
}

void End_SoundLine(RunContext& run, SoundLineState& state) {
  if (!run.buffers) return;
  const std::uint32_t n = Line_Length(*run.buffers);
  state.source.setPassLength(state.source.context,
                             Sound_PassLength(n, static_cast<std::uint32_t>(run.buffers->raw.size())));
}

std::uint64_t Sound_LinesTaken() { return linesTaken.load(kRelaxed); }

// ---------------------------------------------------------------- device glue

int Prepare_SoundFormat() {
  if (imageStore.width == kSoundSampleRate && Bitmap_Exists(imageStore)) return 1;
  imageStore.width = kSoundSampleRate;
  return Init_Bitmaps(imageStore);
}

int Open_SoundDevice(RunContext& run) {
  imageStore.width = kSoundSampleRate;
  RunBuffers* buffers = run.buffers.get();
  if (buffers == nullptr) return 0;
  const std::uint32_t pass = Pixels_PerLine(kSoundSampleRate, currentStation.drumSpeed);
  std::uint16_t id = 0;
  std::uint32_t rc = Wave_Open(soundDevice, buffers->raw.data(),
                               static_cast<std::uint32_t>(buffers->raw.size()), pass, id);
  if (rc != 0) {
    Mci_Error_Report(rc);
    return 0;
  }
  receptionState.soundDevice = id;
  Wave_SetTuning(id, soundTuning);
  Set_SoundModulation(currentStation.fm);
  Set_SoundDemodulator(static_cast<std::int32_t>(soundDemodulator));
  rc = Wave_SetFormat(id, kSoundSampleRate, 1, 8);
  if (rc != 0) {
    Mci_Error_Report(rc);
    Close_SoundDevice();
    return 0;
  }
  return 1;
}

int Start_SoundRecording() {
  const std::uint32_t rc = Wave_Record(receptionState.soundDevice.load());
  if (rc != 0) {
    Mci_Error_Report(rc);
    Close_SoundDevice();
    return 0;
  }
  Bar_Enable(ui_id::kBarSlewRate, true);
  Bar_Enable(ui_id::kBarIoc, true);
  return 1;
}

void Pause_SoundDevice() {
  const std::uint16_t id = receptionState.soundDevice.load();
  if (id != 0) Wave_Pause(id);
}

void Resume_SoundDevice() {
  const std::uint16_t id = receptionState.soundDevice.load();
  if (id != 0) Wave_Resume(id);
}

void Close_SoundDevice() {
  const std::uint16_t id = receptionState.soundDevice.exchange(0);
  if (id == 0) return;
  Wave_Stop(id);
  const std::uint32_t rc = Wave_Close(id);
  if (rc != 0) Mci_Error_Report(rc);
}
