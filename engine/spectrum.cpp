/*
 * Turns each received line into a spectrum frame: a level histogram and, with the sound card, the
 * audio's power spectrum on the axis of the incoming tones. A drawing thread sleeps on the run's
 * semaphore, builds its own frame line by line, publishes a copy under a lock and then notifies
 * the window, which fetches the latest copy. Opening and closing belong to the main thread; the
 * flag receptionState.spectrumOpen ends the loop, and closing joins the thread before the run is
 * released.
 */
#include "engine/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>

#include "config/records.h"
#include "engine/sound_acquisition.h"
#include "platform/crit_sec.h"
#include "platform/event_sem.h"
#include "platform/mutex.h"
#include "platform/wave_in.h"
#include "shell/image_store.h"

// The plan is bound to the addresses of input and output, so both buffers must stay in place, and
// be refilled rather than replaced, as long as the plan lives.
struct SpectrumAnalyser {
  double* input = nullptr;          // kSpectrumFftSize windowed samples
  fftw_complex* output = nullptr;   // kSpectrumFftSize / 2 + 1 bins
  fftw_plan plan = nullptr;
  std::vector<double> window;       // Hann
  double windowGain = 1.0;          // sum of the window: a full-scale sine's peak
  std::vector<double> sum;          // power per bin summed over the segments
};

namespace {

constexpr std::uint32_t kBlackWithoutTuning = 1900;  // the discriminator's black
constexpr std::uint32_t kWhiteWithoutTuning = 1100;
constexpr std::uint32_t kTuningWidth = 800;          // white lies this far above black

// FFTW's planner keeps global state.
constinit Mutex plannerLock;

// The drawing thread and what it hands to the window.
struct SpectrumWindow {
  std::thread thread;                 // main thread only
  std::shared_ptr<RunContext> run;    // main thread only
  Mutex frameLock;
  SpectrumFrame frame GUARDED_BY(frameLock);
};
SpectrumWindow spectrumWindow;

void Publish(const SpectrumFrame& frame) {
  LockGuard<Mutex> guard(spectrumWindow.frameLock);
  spectrumWindow.frame = frame;
}

// Holds its own reference to the run, so the semaphore stays valid for the whole loop. The notify
// callback runs on this thread after the frame lock is released, so it may fetch the frame, but it
// must not call Spectrum_Close, which would join the thread it runs on.
void Spectrum_Thread(std::shared_ptr<RunContext> run, SpectrumNotify notify, void* context) {
  SpectrumLineState state;
  state.analyser = Make_SpectrumAnalyser();
  SpectrumFrame frame;
  EventSem& wake = *run->sems.spektrum;
  while (receptionState.spectrumOpen.load(std::memory_order_relaxed) == 1) {
    Sem_WaitReset(wake);
    // Checked again because Spectrum_Close wakes the wait only to end the loop.
    if (receptionState.spectrumOpen.load(std::memory_order_relaxed) != 1) break;
    const std::uint64_t before = frame.lines;
    if (!Spectrum_Line(state, *run, frame)) break;
    // An unchanged count means the line gave nothing to show, so the window keeps the previous
    // frame and is not notified.
    if (frame.lines == before) continue;
    Publish(frame);
    if (notify != nullptr) notify(context);
  }
}

}  // namespace

// Destroying a plan touches the planner's shared state just as making one does, hence the lock
// here too. The plan goes before the buffers it refers to.
void SpectrumAnalyserFree::operator()(SpectrumAnalyser* analyser) const {
  if (analyser == nullptr) return;
  {
    LockGuard<Mutex> guard(plannerLock);
    if (analyser->plan != nullptr) fftw_destroy_plan(analyser->plan);
    fftw_free(analyser->input);
    fftw_free(analyser->output);
  }
  delete analyser;
}

SpectrumAnalyserPtr Make_SpectrumAnalyser() {
  SpectrumAnalyserPtr analyser(new SpectrumAnalyser);
  constexpr std::size_t n = kSpectrumFftSize;
  {
    LockGuard<Mutex> guard(plannerLock);
    analyser->input = fftw_alloc_real(n);
    analyser->output = fftw_alloc_complex(n / 2 + 1);
    // FFTW_ESTIMATE picks a plan without timing trial transforms, so the lock is held briefly and
    // the arrays are not overwritten.
    analyser->plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), analyser->input, analyser->output, FFTW_ESTIMATE);
  }
  analyser->window.resize(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    analyser->window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
    sum += analyser->window[i];
  }
  analyser->windowGain = sum;
  return analyser;
}

// With soundTuning 1500 the markers stand at 1500 for black and 2300 for white; at 0 the order is
// reversed, black 1900 above white 1100.
TuningMarkers Tuning_Markers(std::uint32_t soundTuning) {
  if (soundTuning == 0) return {kBlackWithoutTuning, kWhiteWithoutTuning};
  return {soundTuning, soundTuning + kTuningWidth};
}

// A mirror that puts black at 1900: with soundTuning 1500, an incoming 1500 Hz becomes 1900 and
// 2300 becomes 1100. Applying it twice gives the input back, so the same formula converts either
// way.
double Tuned_Frequency(double incomingHz, std::uint32_t soundTuning) {
  if (soundTuning == 0) return incomingHz;
  return static_cast<double>(soundTuning) + kBlackWithoutTuning - incomingHz;
}

// Averages the power of Hann-windowed segments overlapping by half, so noise fluctuates less than
// in a single transform. A count of 2n gives three segments, starting at 0, n/2 and n. At least
// one segment is always taken, padded with silence if the input is short; in longer input, a tail
// that does not fill a segment is left out.
void Audio_PowerSpectrum(SpectrumAnalyser& analyser, const std::uint8_t* samples, std::size_t count,
                         std::vector<float>& power) {
  constexpr std::size_t n = kSpectrumFftSize;
  constexpr std::size_t bins = n / 2 + 1;
  constexpr std::size_t hop = n / 2;
  std::vector<double>& sum = analyser.sum;
  sum.assign(bins, 0.0);
  std::size_t segments = 0;
  std::size_t start = 0;
  do {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = start + i;
      const double x = at < count ? (static_cast<double>(samples[at]) - 128.0) / 128.0 : 0.0;
      analyser.input[i] = x * analyser.window[i];
    }
    // Needs no planner lock: executing a plan is the one FFTW call that is thread-safe, provided
    // each thread has its own buffers.
    fftw_execute(analyser.plan);
    for (std::size_t k = 0; k < bins; ++k) {
      const double re = analyser.output[k][0], im = analyser.output[k][1];
      sum[k] += re * re + im * im;
    }
    ++segments;
    start += hop;
  } while (start + n <= count);

  // A full-scale sine of amplitude 1 peaks at (windowGain / 2)² in its bin.
  const double reference = analyser.windowGain * analyser.windowGain / 4.0;
  power.resize(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const double p = sum[k] / static_cast<double>(segments) / reference;
    // The tiny addend keeps the logarithm finite for a silent bin, giving about −150 dB before the
    // floor applies. A full-scale sine centred on a bin reads about 0 dB.
    power[k] = std::max(kSpectrumFloorDb, static_cast<float>(10.0 * std::log10(p + 1e-15)));
  }
}

// Works backwards from each displayed bin to the place in the tuned spectrum it came from, so no
// displayed bin is skipped. Bins whose mirror image falls outside the spectrum keep the floor
// value.
void Incoming_Spectrum(const std::vector<float>& tunedPower, std::uint32_t soundTuning, std::vector<float>& out) {
  out.assign(kSpectrumBins, kSpectrumFloorDb);
  if (tunedPower.size() < 2) return;
  const double top = static_cast<double>(tunedPower.size() - 1);
  for (std::size_t k = 0; k < kSpectrumBins; ++k) {
    const double g = Tuned_Frequency(static_cast<double>(k) * kSpectrumBinHz, soundTuning) / kSpectrumBinHz;
    if (g < 0.0 || g > top) continue;
    // The cast rounds down because negative g was skipped above; at g equal to top, both
    // neighbours are the last bin.
    const auto below = static_cast<std::size_t>(g);
    const std::size_t above = std::min(below + 1, tunedPower.size() - 1);
    const double t = g - static_cast<double>(below);
    out[k] = static_cast<float>((1.0 - t) * tunedPower[below] + t * tunedPower[above]);
  }
}

// Takes every 16th sample and sorts it into one of 16 levels, so 8000 samples give 500 bars and a
// sample of 255 counts as level 15. The open flag is read at each step so that closing need not
// wait for the rest of the line.
LevelWalk Walk_Levels(const std::uint8_t* samples, std::uint32_t n, const std::atomic<std::uint32_t>& open) {
  LevelWalk walk;
  for (std::uint32_t p = 0; p < n; p += 16) {
    const std::uint32_t v = samples[p] / 16u;
    if (open.load(std::memory_order_relaxed) != 1) {
      walk.interrupted = true;
      return walk;
    }
    walk.last = v;
    ++walk.counts[v];
    ++walk.bars;
  }
  return walk;
}

LevelBarGeometry Level_BarGeometry(std::uint32_t w, std::uint32_t h) {
  LevelBarGeometry g;
  // The width test keeps the unsigned subtraction from wrapping; a width of 324 gives steps of 20.
  g.step = w >= 4 ? (w - 4) / 16 : 0;
  g.half = g.step / 2;
  g.height = h / 2;
  return g;
}

// Returns false only when the window was closed during the level walk. A line with nothing to show
// returns true and leaves frame.lines as it was, which is how the caller tells the two apart.
bool Spectrum_Line(SpectrumLineState& state, const RunContext& run, SpectrumFrame& frame) {
  const RunBuffers* buffers = run.buffers.get();
  std::uint32_t n = imageStore.displayWidth.load(std::memory_order_relaxed);
  if (n == 0 || buffers == nullptr) return true;
  const bool soundCard = converterType == 4;
  if (soundCard) {
    // The device writes the raw buffer on its own clock; only its copy
    // under the device's lock is a whole line.
    const std::uint16_t device = receptionState.soundDevice.load(std::memory_order_relaxed);
    n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(buffers->raw.size()));
    state.samples.resize(n);
    std::uint32_t copied = 0;
    if (device == 0 || Wave_CopyRaw(device, state.samples.data(), n, copied) != 0) return true;
    n = copied;
  } else {
    n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(buffers->lineBytes));
    state.samples.resize(n);
    CritSecGuard section;
    std::copy_n(buffers->line.begin(), n, state.samples.begin());
  }

  // The sound card's bar shows the demodulated line, as a converter's bar
  // does: its grey values stand for the tones the spectrum shows, the raw
  // audio's amplitude for nothing the eye can tune by.
  const std::uint8_t* levels = state.samples.data();
  std::uint32_t levelCount = n;
  if (soundCard) {
    levelCount = std::min<std::uint32_t>(imageStore.displayWidth.load(std::memory_order_relaxed),
                                         static_cast<std::uint32_t>(buffers->lineBytes));
    state.line.resize(levelCount);
    CritSecGuard section;
    std::copy_n(buffers->line.begin(), levelCount, state.line.begin());
    levels = state.line.data();
  }
  const LevelWalk walk = Walk_Levels(levels, levelCount, receptionState.spectrumOpen);
  if (walk.interrupted) return false;
  frame.levels = walk;
  frame.audio = soundCard;
  if (soundCard) {
    if (!state.analyser) state.analyser = Make_SpectrumAnalyser();
    // Read once, so that the spectrum and the markers of one frame use the same tuning even if the
    // setting changes meanwhile.
    const std::uint32_t tuning = soundTuning;
    Audio_PowerSpectrum(*state.analyser, state.samples.data(), n, state.tunedPower);
    Incoming_Spectrum(state.tunedPower, tuning, frame.powerDb);
    frame.markers = Tuning_Markers(tuning);
  } else {
    frame.powerDb.clear();
  }
  ++frame.lines;
  return true;
}

bool Spectrum_Open(std::shared_ptr<RunContext> run, SpectrumNotify notify, void* context) {
  if (!run || !run->sems.spektrum || spectrumWindow.thread.joinable()) return false;
  Publish(SpectrumFrame{});
  Sem_Reset(*run->sems.spektrum);
  // Set before the thread starts, since its loop would otherwise end at the first test.
  receptionState.spectrumOpen = 1;
  try {
    spectrumWindow.thread = std::thread(Spectrum_Thread, run, notify, context);
  } catch (const std::system_error&) {
    receptionState.spectrumOpen = 0;
    return false;
  }
  spectrumWindow.run = std::move(run);
  return true;
}

void Spectrum_Close() {
  if (!spectrumWindow.thread.joinable()) return;
  // The flag must be cleared before the post: a thread woken first could still see 1 and go back
  // to waiting, and the join would hang.
  receptionState.spectrumOpen = 0;
  Sem_Post(*spectrumWindow.run->sems.spektrum);
  spectrumWindow.thread.join();
  spectrumWindow.run.reset();
}

// Stays true until Spectrum_Close has joined the thread, even if the loop has already ended by
// itself.
bool Spectrum_IsOpen() { return spectrumWindow.thread.joinable(); }

std::shared_ptr<RunContext> Spectrum_Run() { return spectrumWindow.run; }

SpectrumFrame Spectrum_LatestFrame() {
  LockGuard<Mutex> guard(spectrumWindow.frameLock);
  return spectrumWindow.frame;
}
