// The spectrum window's computing side: the audio spectrum through the
// input tuning, its markers, the level bar walk, and the drawing thread's
// life (woken per line, ended at once by the close).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <thread>
#include <unistd.h>

#include "config/records.h"
#include "engine/reception_run.h"
#include "engine/spectrum.h"
#include "platform/wave_in.h"
#include "dsp/tuning.h"
#include "shell/image_store.h"
#include "support/fake_ui.h"

using namespace std::chrono_literals;

namespace {

// Two tones of equal amplitude at 8000 samples per second, 8-bit unsigned.
std::vector<std::uint8_t> Two_Tones(double f1, double f2, std::size_t count) {
  std::vector<std::uint8_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 8000.0;
    const double x = 0.45 * std::sin(2 * std::numbers::pi * f1 * t) + 0.45 * std::sin(2 * std::numbers::pi * f2 * t);
    // Two amplitudes of 0.45 add up to at most 0.9, so the sum stays inside the range of -1 to 1
    // and no clipping adds tones of its own.
    samples[i] = Sample_ToU8(static_cast<float>(x));
  }
  return samples;
}

// The frequencies of the two strongest local maxima at least 200 Hz apart,
// lower first.
std::pair<double, double> Two_Peaks(const std::vector<float>& spectrum) {
  std::vector<std::size_t> maxima;
  // Both end bins are left out because they lack a neighbour; writing k + 1 < size() also keeps an
  // empty spectrum from wrapping the unsigned size.
  for (std::size_t k = 1; k + 1 < spectrum.size(); ++k) {
    // The mixed >= and > count a plateau once, at its last bin: of 1, 5, 5, 2 the second 5 is
    // taken. A flat floor gives no maximum.
    if (spectrum[k] >= spectrum[k - 1] && spectrum[k] > spectrum[k + 1]) maxima.push_back(k);
  }
  std::sort(maxima.begin(), maxima.end(), [&](std::size_t a, std::size_t b) { return spectrum[a] > spectrum[b]; });
  if (maxima.empty()) return {0, 0};
  const std::size_t first = maxima[0];
  std::size_t second = first;
  // The maxima run from strongest to weakest, so the first one far enough away is the second tone
  // and not a ripple beside the first. If none is, second stays equal to first and both results
  // are the same frequency.
  for (std::size_t k : maxima) {
    if (std::abs(static_cast<double>(k) - static_cast<double>(first)) * kSpectrumBinHz >= 200) {
      second = k;
      break;
    }
  }
  const double a = static_cast<double>(std::min(first, second)) * kSpectrumBinHz;
  const double b = static_cast<double>(std::max(first, second)) * kSpectrumBinHz;
  return {a, b};
}

TEST(Spectrum, TwoTonesShowWhereTheyAreWhateverTheTuning) {
  const std::vector<std::uint8_t> incoming = Two_Tones(1500, 2300, 4000);  // one line at 120 lpm
  SpectrumAnalyserPtr analyser = Make_SpectrumAnalyser();
  for (std::uint32_t tuning : {0u, 1500u, 1700u}) {
    SCOPED_TRACE(tuning);
    // What the sound card delivers: the incoming audio through the tuning.
    std::vector<std::uint8_t> delivered = incoming;
    // Tuning 0 leaves the copy untouched, the plain case the two tuned spectra must agree with.
    if (tuning != 0) {
      InputTuning state;
      Tuning_Init(state, tuning);
      Tuning_ApplyU8(state, incoming.data(), delivered.data(), delivered.size());
    }
    std::vector<float> tuned, shown;
    Audio_PowerSpectrum(*analyser, delivered.data(), delivered.size(), tuned);
    ASSERT_EQ(tuned.size(), kSpectrumFftSize / 2 + 1);
    Incoming_Spectrum(tuned, tuning, shown);
    ASSERT_EQ(shown.size(), kSpectrumBins);
    const auto [low, high] = Two_Peaks(shown);
    // A peak can be read at whole bins only, hence the tolerance of one bin.
    EXPECT_NEAR(low, 1500, kSpectrumBinHz);
    EXPECT_NEAR(high, 2300, kSpectrumBinHz);
    // The tones stand well clear of the rest.
    const float floor = shown[static_cast<std::size_t>(600 / kSpectrumBinHz)];
    // The floor is read at 600 Hz, 900 Hz below the lower tone. 30 dB more is a thousand times the
    // power.
    EXPECT_GT(shown[static_cast<std::size_t>(std::lround(1500 / kSpectrumBinHz))], floor + 30.0f);
  }
}

TEST(Spectrum, ShortLineAndSilenceStayOnTheFloor) {
  SpectrumAnalyserPtr analyser = Make_SpectrumAnalyser();
  // 128 is the middle of the unsigned 8-bit range, hence silence, and 300 samples do not fill one
  // transform.
  const std::vector<std::uint8_t> silence(300, 128);
  std::vector<float> power;
  Audio_PowerSpectrum(*analyser, silence.data(), silence.size(), power);
  // The comparison is exact: silence has to give the floor value itself, not something close to
  // it.
  for (float p : power) ASSERT_EQ(p, kSpectrumFloorDb);
  // A full-scale sine reads about 0 dB.
  std::vector<std::uint8_t> sine(2048);
  for (std::size_t i = 0; i < sine.size(); ++i) {
    // A cycle of 1000 Hz is 8 samples long, so the buffer holds 256 whole cycles and the tone
    // falls on a bin centre, where its reading is not lowered by lying between two bins.
    sine[i] = Sample_ToU8(static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 8000.0)));
  }
  Audio_PowerSpectrum(*analyser, sine.data(), sine.size(), power);
  EXPECT_NEAR(power[128], 0.0f, 1.0f) << "1000 Hz is bin 128";
}

TEST(Spectrum, MarkersFollowTheInputTuning) {
  struct Case { std::uint32_t tuning, black, white; };
  // Without tuning white lies 800 Hz below black; with tuning black is the tuning itself and white
  // lies 800 Hz above. The tuning therefore turns the band round: at 1700, 1700 Hz goes to 1900
  // and 2500 Hz to 1100.
  for (const Case& c : {Case{0, 1900, 1100}, Case{1500, 1500, 2300}, Case{1700, 1700, 2500}, Case{2000, 2000, 2800}}) {
    const TuningMarkers m = Tuning_Markers(c.tuning);
    EXPECT_EQ(m.blackHz, c.black) << c.tuning;
    EXPECT_EQ(m.whiteHz, c.white) << c.tuning;
    // The tuning really takes the markers to the discriminator's black
    // and white.
    EXPECT_DOUBLE_EQ(Tuned_Frequency(m.blackHz, c.tuning), 1900.0);
    EXPECT_DOUBLE_EQ(Tuned_Frequency(m.whiteHz, c.tuning), 1100.0);
  }
}

TEST(Spectrum, LevelWalkAndBarGeometry) {
  std::vector<std::uint8_t> line(905);
  // Each block of 16 samples has one level in its upper four bits; the added 5 sits in the lower
  // bits and must not change it. At p = 896 the block is 56, 56 % 16 = 8, and the sample is 8 * 16
  // + 5 = 133, level 8.
  for (std::size_t p = 0; p < line.size(); ++p) line[p] = static_cast<std::uint8_t>((p / 16 % 16) * 16 + 5);
  std::atomic<std::uint32_t> open{1};
  const LevelWalk walk = Walk_Levels(line.data(), 905, open);
  EXPECT_FALSE(walk.interrupted);
  EXPECT_EQ(walk.bars, 57u);  // p = 0, 16, … 896
  EXPECT_EQ(walk.last, 896u / 16 % 16);
  // 57 bars are three rounds of 16 levels and 9 more, so levels 0 to 8 occur four times and 9 to
  // 15 three times.
  EXPECT_EQ(walk.counts[0], 4u);
  EXPECT_EQ(walk.counts[15], 3u);

  // With the flag already cleared the walk has to stop before its first bar.
  open = 0;
  const LevelWalk stopped = Walk_Levels(line.data(), 905, open);
  EXPECT_TRUE(stopped.interrupted);
  EXPECT_EQ(stopped.bars, 0u);

  struct Case { std::uint32_t w, h, step, half, height; };
  // The expected values fit whole-number division: 260 / 16 = 16, half of it 8, and 48 / 2 = 24. A
  // window 3 wide gives step 0, which is a valid result.
  for (const Case& c : {Case{260, 48, 16, 8, 24}, Case{100, 21, 6, 3, 10}, Case{3, 3, 0, 0, 1}}) {
    const LevelBarGeometry g = Level_BarGeometry(c.w, c.h);
    EXPECT_EQ(g.step, c.step) << c.w;
    EXPECT_EQ(g.half, c.half) << c.w;
    EXPECT_EQ(g.height, c.height) << c.h;
  }
}

// The drawing thread over a run with a line buffer.
class SpectrumThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    // The semaphores must exist before Run_Semaphores() hands them to the run below.
    ASSERT_EQ(Create_RunSemaphores(), 0u);
    converterType = 3;
    soundTuning = 0;
    imageStore.width = 1810;
    imageStore.bitsPerPixel = 1;
    Set_DisplayWidth(imageStore, 905);
    run = std::make_shared<RunContext>();
    run->sems = Run_Semaphores();
    ASSERT_TRUE(Allocate_RunBuffers(*run, 1810));
    // The edge at 450 lies between the sampled places 448 and 464, so each bar is clearly level 0
    // or level 15.
    for (std::size_t p = 0; p < run->buffers->line.size(); ++p) run->buffers->line[p] = p < 450 ? 0 : 255;
    notified = 0;
  }
  void TearDown() override {
    // The close comes first, since the drawing thread waits on the semaphores and counts into this
    // fixture. It also runs after a close in the test body, or with no window opened at all.
    Spectrum_Close();
    Close_RunSemaphores();
    Set_DisplayWidth(imageStore, 0);
  }
  // The test polls the counter while the drawing thread adds to it, hence the atomic.
  static void Count(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

  std::shared_ptr<RunContext> run;
  std::atomic<int> notified{0};
};

TEST_F(SpectrumThreadTest, OneFramePerLineAndCloseAfterTheRunReturnsAtOnce) {
  EXPECT_FALSE(Spectrum_Open(nullptr, &Count, &notified)) << "no run, no window";
  ASSERT_TRUE(Spectrum_Open(run, &Count, &notified));
  EXPECT_EQ(receptionState.spectrumOpen.load(), 1u) << "the line clock posts for it now";
  EXPECT_FALSE(Spectrum_Open(run, &Count, &notified)) << "one window at a time";

  Sem_Post(*run->sems.spektrum);  // one line
  // Polls for up to 2 seconds, 400 times 5 ms, and goes on as soon as the frame is there.
  for (int i = 0; i < 400 && notified.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(notified.load(), 1);
  const SpectrumFrame frame = Spectrum_LatestFrame();
  EXPECT_EQ(frame.lines, 1u);
  EXPECT_FALSE(frame.audio) << "no audio spectrum without the sound card";
  EXPECT_EQ(frame.levels.bars, 57u);
  EXPECT_EQ(frame.levels.counts[0], 29u);   // p = 0 … 448
  EXPECT_EQ(frame.levels.counts[15], 28u);  // p = 464 … 896
  EXPECT_EQ(frame.levels.last, 15u);

  // The run is over: no line wakes the thread any more. The close wakes it
  // itself.
  auto closing = std::async(std::launch::async, [] { Spectrum_Close(); });
  ASSERT_EQ(closing.wait_for(5s), std::future_status::ready) << "the close waited for a line that never comes";
  EXPECT_FALSE(Spectrum_IsOpen());
  EXPECT_EQ(receptionState.spectrumOpen.load(), 0u);
  // The wake-up by the close is not a line and must not produce a second frame.
  EXPECT_EQ(notified.load(), 1);
}

// An 8-bit mono WAV file of `samples` at 8000 Hz.
void Write_Wav8(const std::string& path, const std::vector<std::uint8_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  // The bytes go out lowest first, as WAV wants them, whatever the byte order of the host.
  const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  const auto u16 = [&](std::uint16_t v) { out.put(static_cast<char>(v & 0xFF)); out.put(static_cast<char>(v >> 8)); };
  const auto size = static_cast<std::uint32_t>(samples.size());
  out.write("RIFF", 4);
  // 36 is what follows this field besides the samples: 4 for WAVE, 8 + 16 for the format chunk and
  // 8 for the data chunk's header.
  u32(36 + size);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(8000);
  u16(1);
  u16(8);
  out.write("data", 4);
  u32(size);
  out.write(reinterpret_cast<const char*>(samples.data()), size);
}

// The sound card's path: the raw buffer through the device, the spectrum
// made with the tuning in force, markers and peaks following it.
TEST_F(SpectrumThreadTest, SoundCardLineGivesTheIncomingSpectrumAndMarkersOfTheTuning) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char name[] = "/tmp/kivo-spectrum-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string wav = std::string(name) + "/tones.wav";
  Write_Wav8(wav, Two_Tones(1500, 2300, 8000 * 4));

  converterType = 4;
  imageStore.width = 8000;
  Set_DisplayWidth(imageStore, 4000);
  // SetUp sized the buffers for 1810; they are made anew for 8000 before the device gets the
  // address of the raw buffer.
  ASSERT_TRUE(Allocate_RunBuffers(*run, 8000));
  std::uint16_t id = 0;
  ASSERT_EQ(Wave_Open("file:" + wav, run->buffers->raw.data(), static_cast<std::uint32_t>(run->buffers->raw.size()),
                      4000, id),
            0u);
  receptionState.soundDevice = id;
  SpectrumLineState state;
  SpectrumFrame frame;
  // Spectrum_Line is called directly on the test's thread, so the flag that Spectrum_Open would
  // set is set by hand.
  receptionState.spectrumOpen = 1;
  for (std::uint32_t tuning : {1500u, 1700u}) {
    SCOPED_TRACE(tuning);
    soundTuning = tuning;
    Wave_SetTuning(id, tuning);
    // Stopping and recording again starts a new pass, so the spectrum is not made from samples of
    // the previous tuning.
    Wave_Stop(id);
    ASSERT_EQ(Wave_Record(id), 0u);
    // One whole pass of the tuned tones.
    WaveStatus status;
    // The comma refreshes the status before each check; the wait ends after about 3 seconds at
    // most.
    for (int i = 0; i < 300 && (Wave_Status(id, status), status.passesCompleted < 1); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(status.passesCompleted, 1u);
    ASSERT_TRUE(Spectrum_Line(state, *run, frame));
    EXPECT_TRUE(frame.audio);
    EXPECT_EQ(frame.markers.blackHz, tuning);
    EXPECT_EQ(frame.markers.whiteHz, tuning + 800);
    const auto [low, high] = Two_Peaks(frame.powerDb);
    // The markers move with the tuning, but the peaks must stay at the incoming 1500 and 2300 Hz.
    EXPECT_NEAR(low, 1500, kSpectrumBinHz);
    EXPECT_NEAR(high, 2300, kSpectrumBinHz);
  }
  // These globals outlive the test and TearDown does not reset them, so they are cleared here,
  // before the device they refer to is closed.
  receptionState.spectrumOpen = 0;
  receptionState.soundDevice = 0;
  Wave_Close(id);
  std::filesystem::remove_all(name);
}

}  // namespace
