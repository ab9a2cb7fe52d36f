// The sound-card acquisition: the discriminator on tones, the slew-rate
// limiter and its memory, the despeckle, AM, the pass length with its
// corrections on a real waveform device, the media-control failures of a
// run, and a whole transmission through the live threads from a WAV file.
#include "engine/sound_acquisition.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "detection_support.h"
#include "engine/line_step.h"
#include "engine/reception_controls.h"
#include "engine/reception_run.h"
#include "platform/wave_in.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"
#include "dsp/tuning.h"
#include "tools/siggen.h"

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kPixels = 4000;  // 120 lines per minute

// A sine of `hz` as 8-bit unsigned samples at 8000 per second.
std::vector<std::uint8_t> Tone(double hz, std::size_t count, double phase) {
  std::vector<std::uint8_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000.0 + phase);
    samples[i] = static_cast<std::uint8_t>(std::lround(128 + 100 * x));
  }
  return samples;
}

// Passes read from `recording` in turn, `next` the position reached.
void Play_Recording(RecordingPasses& passes, const std::vector<std::uint8_t>& recording, std::size_t& next) {
  passes.read = [&recording, &next](std::uint8_t* out, std::size_t count) {
    const std::size_t take = std::min(count, recording.size() - next);
    std::copy_n(recording.begin() + static_cast<std::ptrdiff_t>(next), take, out);
    next += take;
    return take;
  };
}

// Samples whose bit 7 changes between raw[j] and raw[j + 1] exactly where
// crossings[j] is 1: the discriminator's view of a signal, written down
// directly.
std::vector<std::uint8_t> From_Crossings(const std::vector<int>& crossings) {
  std::vector<std::uint8_t> raw(crossings.size() + 1);
  raw[0] = 0x40;
  for (std::size_t j = 0; j < crossings.size(); ++j) raw[j + 1] = raw[j] ^ (crossings[j] ? 0x80 : 0x00);
  return raw;
}

class SoundLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detection::Reset_Reception(kModeManual, kSoundSampleRate, kPixels);
    run = detection::Make_Run(kSoundSampleRate);
    soundAcquisition.limiterMemory = 127;
    Set_SoundModulation(1);
    Set_SlewRate(0);
  }
  void TearDown() override {
    Set_SlewRate(0);
    Set_SoundModulation(1);
    soundAcquisition.limiterMemory = 127;
    receptionState.runActive = 0;
    for (auto& k : receptionState.activeCorrection) k = 0;
    receptionState.rowCounter = 0;
  }
  std::vector<std::uint8_t> Line(std::size_t from, std::size_t count) {
    CritSecGuard section;
    const auto& line = run->buffers->line;
    return {line.begin() + static_cast<std::ptrdiff_t>(from),
            line.begin() + static_cast<std::ptrdiff_t>(from + count)};
  }
  std::shared_ptr<RunContext> run;
};

// A high tone is black at every position of the line and its copy, a low
// one white, whatever phase the line starts at.
TEST_F(SoundLineTest, PureTonesGiveOneLevelEverywhere) {
  struct Case {
    double hz;
    std::uint8_t level;
  } cases[] = {{2300, 255}, {1000, 0}, {1900, 255}, {1100, 0}};
  for (const Case& c : cases) {
    for (double phase : {0.0, 0.7, 2.9}) {
      SCOPED_TRACE(testing::Message() << c.hz << " Hz, phase " << phase);
      std::vector<std::uint8_t> raw = Tone(c.hz, kPixels + kDiscriminatorReach + 1, phase);
      Demodulate_SoundLine(*run, raw.data());
      const std::vector<std::uint8_t> expected(kPixels - 1, c.level);
      EXPECT_EQ(Line(1, kPixels - 1), expected);
      EXPECT_EQ(Line(kPixels + 1, kPixels - 1), expected) << "the copy";
    }
  }
}

// Slew rate 10 after a sample of 100: a jump to 200 comes out as 110, 120,
// … 200; the memory carries over to the next line and to the next run.
TEST_F(SoundLineTest, SlewRateLimitsEachStepAndRemembersTheLastSample) {
  Set_SlewRate(10);
  soundAcquisition.limiterMemory = 100;
  std::vector<std::uint8_t> raw(kPixels + kDiscriminatorReach + 1, 200);
  Demodulate_SoundLine(*run, raw.data());
  for (std::uint32_t i = 1; i <= 12; ++i) {
    EXPECT_EQ(raw[i], std::min(100 + 10 * i, 200u)) << "sample " << i;
  }
  EXPECT_EQ(soundAcquisition.limiterMemory.load(), 200u);

  // The next line starts from 200, not from its own first sample.
  std::fill(raw.begin(), raw.end(), 50);
  Demodulate_SoundLine(*run, raw.data());
  EXPECT_EQ(raw[1], 190);
  EXPECT_EQ(raw[2], 180);

  // A new run keeps the memory as well.
  const auto next = detection::Make_Run(kSoundSampleRate);
  std::fill(raw.begin(), raw.end(), 255);
  Demodulate_SoundLine(*next, raw.data());
  EXPECT_EQ(raw[1], 60);

  // Random samples: no step above the limit anywhere.
  std::uint32_t state = 12345;
  for (auto& s : raw) {
    state = state * 1103515245u + 12345u;
    s = static_cast<std::uint8_t>(state >> 24);
  }
  soundAcquisition.limiterMemory = 127;
  Demodulate_SoundLine(*run, raw.data());
  EXPECT_LE(std::abs(raw[1] - 127), 10);
  for (std::uint32_t i = 2; i < kPixels; ++i) {
    ASSERT_LE(std::abs(raw[i] - raw[i - 1]), 10) << "sample " << i;
  }
}

TEST_F(SoundLineTest, SlewRateZeroLeavesTheSamplesAlone) {
  std::vector<std::uint8_t> raw(kPixels + kDiscriminatorReach + 1);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 97);
  const std::vector<std::uint8_t> before = raw;
  Demodulate_SoundLine(*run, raw.data());
  EXPECT_EQ(raw, before);
  EXPECT_EQ(soundAcquisition.limiterMemory.load(), before[kPixels - 1]) << "p follows the samples";
}

// The discriminator's window and the despeckle, on signals built from
// their crossings. Ones at positions ≡ 0, 2 (mod 5) put exactly 4
// crossings into every window (black); moving the one at 500 to 501 leaves
// a single window with 3 (position 491). Ones at ≡ 0, 3, 6 (mod 10) put 3
// into every window (white); moving the one at 600 to 601 leaves a single
// window with 4 (position 601).
TEST_F(SoundLineTest, DespeckleRemovesSingleSamplesOnly) {
  const std::size_t count = kPixels + kDiscriminatorReach;
  std::vector<int> black(count), white(count);
  for (std::size_t j = 0; j < count; ++j) {
    black[j] = j % 5 == 0 || j % 5 == 2;
    white[j] = j % 10 == 0 || j % 10 == 3 || j % 10 == 6;
  }
  struct Case {
    const char* name;
    std::vector<int> crossings;
    std::uint8_t background;
    std::vector<std::size_t> odd;     // positions of the other level in work
    std::vector<std::size_t> stays;   // those that survive into the line
  };
  std::vector<Case> cases;
  {
    auto c = black;
    c[500] = 0;
    c[501] = 1;
    cases.push_back({"255 0 255", c, 255, {491}, {}});
  }
  {
    auto c = white;
    c[600] = 0;
    c[601] = 1;
    cases.push_back({"0 255 0", c, 0, {601}, {}});
  }
  {
    auto c = black;
    c[500] = 0;  // ten windows lose a crossing: a run of ten whites stays
    std::vector<std::size_t> run10;
    for (std::size_t i = 491; i <= 500; ++i) run10.push_back(i);
    cases.push_back({"ten whites", c, 255, run10, run10});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> raw = From_Crossings(c.crossings);
    Demodulate_SoundLine(*run, raw.data());
    const std::uint8_t other = c.background == 255 ? 0 : 255;
    std::vector<std::uint8_t> work(kPixels - 1, c.background), line(kPixels - 1, c.background);
    for (std::size_t i : c.odd) work[i - 1] = other;
    for (std::size_t i : c.stays) line[i - 1] = other;
    {
      CritSecGuard section;
      const auto& w = run->buffers->work;
      EXPECT_EQ(std::vector<std::uint8_t>(w.begin() + 1, w.begin() + kPixels), work) << "the discriminator";
    }
    EXPECT_EQ(Line(1, kPixels - 1), line) << "the despeckle";
  }
}

// The last pixel of a line has no right neighbour of this line: whatever
// the work buffer held from an earlier line must not decide it.
TEST_F(SoundLineTest, LastPixelDoesNotDependOnAnEarlierLine) {
  constexpr std::uint32_t n = 64;
  // Three crossings reach both of the last two windows and one more reaches
  // only the last, so work[n − 2] is white and work[n − 1] is black: a
  // speckle if a stale black followed it, a plain black pixel otherwise.
  std::vector<int> crossings(n + kDiscriminatorReach - 1, 0);
  for (std::size_t j : {n + 1, n + 3, n + 5, n + 8}) crossings[j] = 1;
  std::vector<std::vector<std::uint8_t>> lines;
  for (std::uint8_t stale : {0x00, 0xFF}) {
    SCOPED_TRACE(static_cast<int>(stale));
    std::vector<std::uint8_t> raw = From_Crossings(crossings);
    ASSERT_EQ(raw.size(), n + kDiscriminatorReach);
    std::vector<std::uint8_t> work(n + 1, stale), line(n, 0x77);
    std::uint16_t p = 127;
    Discriminate_FM(raw.data(), work.data(), line.data(), n, 0, p);
    EXPECT_EQ(work[n - 2], 0);
    EXPECT_EQ(work[n - 1], 255);
    EXPECT_EQ(line[n - 1], 255);
    lines.push_back(line);
  }
  EXPECT_EQ(lines[0], lines[1]);
}

TEST_F(SoundLineTest, AmPassesTheRawSamples) {
  Set_SoundModulation(0);
  Set_SlewRate(10);  // the limiter belongs to FM only
  std::vector<std::uint8_t> raw(kPixels + kDiscriminatorReach + 1);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const std::vector<std::uint8_t> before = raw;
  Demodulate_SoundLine(*run, raw.data());
  const std::vector<std::uint8_t> expected(before.begin(), before.begin() + kPixels);
  EXPECT_EQ(Line(0, kPixels), expected);
  EXPECT_EQ(Line(kPixels, kPixels), expected);
  EXPECT_EQ(raw, before);
  EXPECT_EQ(soundAcquisition.limiterMemory.load(), 127u);
}

// ------------------------------------------------------------ pass length

// A WAV file of a steady tone, removed when the test ends.
struct TempWav {
  std::string path;
  explicit TempWav(double seconds, double hz = 1000) {
    char name[] = "/tmp/kivo-sound-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    path = std::string(name) + ".wav";
    std::rename(name, path.c_str());
    FaxTransmission tx;
    tx.segments = {Constant_Level(0, seconds)};
    AudioFormat format;
    format.blackHz = hz;
    std::string error;
    EXPECT_TRUE(Write_Wav(path, tx, format, error)) << error;
  }
  ~TempWav() { std::remove(path.c_str()); }
};

// Entry 4 of the corrections is 1: the passes of lines 4, 13, 22 … are one
// sample longer, the others n; a picture's drift adds to that; the length
// stays inside the raw buffer.
TEST_F(SoundLineTest, CorrectionLengthensOnePassInNine) {
  receptionState.activeCorrection[4] = 1;
  int longer = 0;
  for (std::uint32_t row = 0; row < 18; ++row) {
    receptionState.rowCounter = row;
    const std::uint32_t length = Sound_PassLength(1333, 16000);
    EXPECT_EQ(length, row % 9 == 4 ? 1334u : 1333u) << "row " << row;
    longer += length == 1334;
  }
  EXPECT_EQ(longer, 2);
  // A picture's measured drift lengthens or shortens the passes on top.
  receptionState.slantCorrection[4] = 2;
  receptionState.slantCorrection[5] = -1;
  receptionState.rowCounter = 13;
  EXPECT_EQ(Sound_PassLength(1333, 16000), 1336u);
  receptionState.rowCounter = 14;
  EXPECT_EQ(Sound_PassLength(1333, 16000), 1332u);
  Clear_SlantCorrection();
  EXPECT_EQ(Sound_PassLength(1333, 16000), 1333u);
  receptionState.rowCounter = 0;
  receptionState.activeCorrection[0] = -5000;
  EXPECT_EQ(Sound_PassLength(1333, 16000), 1u);
  receptionState.activeCorrection[0] = 20000;
  EXPECT_EQ(Sound_PassLength(1333, 16000), 16000u);
}

// A recording stepped line by line through the sound card's own
// acquisition: every line takes the next pass from the recording, n
// samples, n + 1 for the line whose correction entry is 1, so the lines
// follow each other in the recording without a gap or an overlap. AM shows
// the samples as they are.
TEST_F(SoundLineTest, RecordingStepsThroughTheLoopingPass) {
  const std::uint32_t n = 1333;
  Set_DisplayWidth(imageStore, n);
  Set_SoundModulation(0);
  receptionState.activeCorrection[2] = 1;
  std::vector<std::uint8_t> recording(10 * n);
  for (std::size_t i = 0; i < recording.size(); ++i) recording[i] = static_cast<std::uint8_t>(i % 251);
  RecordingPasses passes;
  std::size_t next = 0;
  Play_Recording(passes, recording, next);
  SoundLineState state;
  state.source = Recording_PassSource(passes);
  Begin_SoundLines(*run, state);

  std::size_t offset = 0;
  for (std::uint32_t row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    receptionState.rowCounter = row;
    Acquire_SoundLine(*run, state);
    End_SoundLine(*run, state);
    const std::vector<std::uint8_t> expected(recording.begin() + static_cast<std::ptrdiff_t>(offset),
                                             recording.begin() + static_cast<std::ptrdiff_t>(offset + n));
    EXPECT_EQ(Line(0, n), expected);
    offset += row == 2 ? n + 1 : n;
    EXPECT_EQ(passes.consumed, offset);
  }
  EXPECT_FALSE(passes.ended);

  // Past its end the recording gives silence and says so.
  receptionState.rowCounter = 6;
  for (int k = 0; k < 5; ++k) Acquire_SoundLine(*run, state);
  EXPECT_TRUE(passes.ended);
  EXPECT_EQ(passes.consumed, recording.size());
  EXPECT_EQ(Line(0, n), std::vector<std::uint8_t>(n, 128));
}

// The quadrature chain's picture: strokes of three samples, about two
// chart pixels at 180 lines per minute, that the main output blurs away
// come through the sharp output on a clean signal. The signals and the
// phasing read the main output all the same. In heavy noise the picture
// shows the main output with its clicks held over.
TEST_F(SoundLineTest, ThePictureShowsTheSharpOutputWhileItIsCleanAndTheSignalsReadTheMainOne) {
  const std::uint32_t n = 2667;
  Set_DisplayWidth(imageStore, n);
  Set_SoundDemodulator(1);
  constexpr std::size_t kLines = 30;
  // The strokes 30 to 70 samples apart at random: evenly spaced ones
  // would be steady lines in the spectrum, which the carrier notch takes
  // for interference.
  std::vector<bool> black(kLines * n + 64);
  std::size_t strokes = 0;
  {
    std::minstd_rand random(5);
    std::uniform_int_distribution<std::size_t> gap(30, 70);
    for (std::size_t i = gap(random); i + 3 < black.size(); i += 3 + gap(random), ++strokes)
      black[i] = black[i + 1] = black[i + 2] = true;
  }
  const double strokeShare = 3.0 * static_cast<double>(strokes) / static_cast<double>(black.size());
  const auto audio = [&](double noiseRms) {
    std::vector<std::uint8_t> out(black.size());
    std::minstd_rand random(11);
    std::normal_distribution<double> noise(0.0, noiseRms);
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(128 + 60 * std::sin(phase) + noise(random)), 0L, 255L));
      phase += 2 * std::numbers::pi * (black[i] ? 1900.0 : 1100.0) / 8000.0;
    }
    return out;
  };
  // The decisions (bit 0) of the last lines after kLines lines: as the
  // signals and the phasing read them, and as the writers do.
  struct Bits {
    std::vector<std::uint8_t> read, shown;
  };
  const auto receive = [&](const std::vector<std::uint8_t>& recording) {
    RecordingPasses passes;
    std::size_t next = 0;
    Play_Recording(passes, recording, next);
    SoundLineState state;
    state.source = Recording_PassSource(passes);
    receptionState.pictureActive = 1;
    Begin_SoundLines(*run, state);
    Bits bits;
    for (std::uint32_t row = 0; row < kLines; ++row) {
      receptionState.rowCounter = row;
      Acquire_SoundLine(*run, state);
      End_SoundLine(*run, state);
      if (row + 5 < kLines) continue;
      {
        CritSecGuard section;
        EXPECT_EQ(run->buffers->rowBase, 4 * n);
      }
      for (const std::uint8_t v : Line(0, n)) bits.read.push_back(v & 1);
      for (const std::uint8_t v : Line(5 * n, n)) bits.shown.push_back(v & 1);
    }
    return bits;
  };
  const auto blackShare = [](const std::vector<std::uint8_t>& bits) {
    return static_cast<double>(std::count(bits.begin(), bits.end(), 1)) / static_cast<double>(bits.size());
  };
  const Bits clean = receive(audio(0));
  // Of a stroke's three samples the decision's hysteresis takes two or three.
  EXPECT_NEAR(blackShare(clean.shown), 0.8 * strokeShare, 0.15 * strokeShare);
  EXPECT_LT(blackShare(clean.read), 0.001);
  // 0 dB: noise of the tone's own power.
  const Bits noisy = receive(audio(60 / std::sqrt(2.0)));
  // The main output reads 2.8 % of these samples black (clicks and
  // noise, the strokes lost), the held one 2.2 %; the sharp one would
  // read 11 %.
  EXPECT_LT(blackShare(noisy.shown), 0.9 * blackShare(noisy.read));
  EXPECT_GT(blackShare(noisy.shown), 0.5 * blackShare(noisy.read));
  Set_SoundDemodulator(0);
}

// The same on a recording device: after the line with rowCounter 4 the
// device's next pass is n + 1 samples long, after the next line n again.
TEST_F(SoundLineTest, CorrectionReachesTheDevice) {
  const std::uint32_t n = 1333;  // 360 lines per minute: passes of 167 ms
  Set_DisplayWidth(imageStore, n);
  const TempWav wav(5);
  std::uint16_t id = 0;
  ASSERT_EQ(Wave_Open("file:" + wav.path, run->buffers->raw.data(),
                      static_cast<std::uint32_t>(run->buffers->raw.size()), n, id), 0u)
      << Wave_LastErrorDetail();
  receptionState.soundDevice = id;
  ASSERT_EQ(Wave_SetFormat(id, 8000, 1, 8), 0u);
  ASSERT_EQ(Wave_Record(id), 0u);
  receptionState.activeCorrection[4] = 1;
  SoundLineState state;
  Begin_SoundLines(*run, state);

  // The pass after the next boundary, once the device has begun it.
  const auto Next_Pass = [&] {
    WaveStatus s;
    Wave_Status(id, s);
    const std::uint64_t passes = s.passesCompleted;
    for (int i = 0; i < 300 && s.passesCompleted < passes + 1; ++i) {
      std::this_thread::sleep_for(5ms);
      Wave_Status(id, s);
    }
    EXPECT_GE(s.passesCompleted, passes + 1);
    return s.passLength;
  };
  struct Case {
    std::uint32_t row, length;
  } cases[] = {{4, n + 1}, {5, n}, {13, n + 1}, {0, n}};
  for (const Case& c : cases) {
    receptionState.rowCounter = c.row;
    Acquire_SoundLine(*run, state);
    EXPECT_EQ(Next_Pass(), c.length) << "row " << c.row;
  }
  receptionState.soundDevice = 0;
  EXPECT_EQ(Wave_Close(id), 0u);
}

// ------------------------------------------------------------ runs

// What a stand-in writer saw at each wake-up: the sound-card lines taken
// so far.
std::mutex seenLock;
std::vector<std::uint64_t> seenLines;

void Watching_Writer(const std::shared_ptr<RunContext>& run) {
  Sem_Wait(*run->sems.startGate);
  while (receptionState.writerRunning.load() == 1) {
    Sem_WaitReset(*run->sems.output);
    if (receptionState.writerRunning.load() != 1) break;
    std::lock_guard<std::mutex> guard(seenLock);
    seenLines.push_back(Sound_LinesTaken());
  }
}

class SoundRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 1; k <= 8; ++k) setenv(("KIVO_COM" + std::to_string(k)).c_str(), "none", 1);
    Fake_Ui_Reset();
    Beep_SetAudible(false);
    ASSERT_EQ(Create_RunSemaphores(), 0u);
    workerTable = Default_WorkerTable();
    imageStore.width = kSoundSampleRate;
    imageStore.height = kBitmapHeight;
    imageStore.bitsPerPixel = 1;
    imageStore.colourCount = 2;
    imageStore.lineBlitPoints = 3;
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    converterType = 4;
    commandSettings = CommandSettings{};
    startStopSettings = StartStopSettings{};
    startStopSettings.decoder = 2;
    for (auto& row : correctionTable) std::fill(std::begin(row), std::end(row), 0);
    currentStation.drumSpeed = 360;
    currentStation.drumSpeedIndex = 5;
    currentStation.fm = 1;
    soundTuning = 0;
    autoSave = 1;
    Set_SlewRate(0);
  }
  void TearDown() override {
    Stop_Run();
    Close_RunSemaphores();
    Delete_Bitmaps(imageStore);
    soundDevice = "default";
    converterType = 1;
    autoSave = 0;
    startStopSettings = StartStopSettings{};
    currentStation.drumSpeed = 120;
    currentStation.drumSpeedIndex = 2;
  }
};

// A device that cannot be opened: one "MMPM" box with the device's text,
// no run, nothing left open.
TEST_F(SoundRunTest, DeviceThatCannotOpenIsReportedOnceAndTheRunStops) {
  soundDevice = "file:/nonexistent/kivo-recording.wav";
  EXPECT_EQ(Start_Manual(), 0);
  EXPECT_EQ(receptionState.runActive.load(), 0u);
  EXPECT_EQ(receptionState.startMode.load(), 0u);
  EXPECT_EQ(receptionState.soundDevice.load(), 0u);
  const auto boxes = Fake_Ui_ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "MMPM");
  EXPECT_EQ(boxes[0].second, Wave_ErrorText(WAVERR_FILE_NOT_FOUND));
  FakeUi& ui = Fake_Ui();
  std::lock_guard<std::mutex> guard(ui.lock);
  EXPECT_TRUE(ui.menuEnabled[401]) << "the menus are back to idle";
}

// Recording runs: the slew-rate and IOC buttons are enabled, the status
// names the sound card, pause and resume reach the device, and the stop
// closes it.
TEST_F(SoundRunTest, RunRecordsPausesResumesAndCloses) {
  const TempWav wav(10);
  soundDevice = "file:" + wav.path;
  ASSERT_EQ(Start_Manual(), 1);
  const std::uint16_t id = receptionState.soundDevice.load();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(imageStore.displayWidth.load(), 1333u);
  {
    FakeUi& ui = Fake_Ui();
    std::lock_guard<std::mutex> guard(ui.lock);
    EXPECT_TRUE(ui.barEnabled[9818]);
    EXPECT_TRUE(ui.barEnabled[9810]);
    const bool named = std::any_of(ui.paneHistory.begin(), ui.paneHistory.end(), [](const auto& p) {
      return p.first == 9814 && p.second == "8kHz Samplingfrq.";
    });
    EXPECT_TRUE(named);
  }
  WaveStatus status;
  ASSERT_EQ(Wave_Status(id, status), 0u);
  EXPECT_TRUE(status.recording);

  Pause_LineClock();
  ASSERT_EQ(Wave_Status(id, status), 0u);
  EXPECT_TRUE(status.paused);
  Resume_LineClock();
  ASSERT_EQ(Wave_Status(id, status), 0u);
  EXPECT_TRUE(status.recording);
  EXPECT_FALSE(status.paused);

  // The thread turns the 1000 Hz tone into white lines.
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(receptionState.rowCounter.load(), 0u);

  Stop_Run();
  EXPECT_EQ(receptionState.soundDevice.load(), 0u);
  EXPECT_EQ(Wave_Status(id, status), static_cast<std::uint32_t>(WAVERR_INVALID_DEVICE_ID));
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
  FakeUi& ui = Fake_Ui();
  std::lock_guard<std::mutex> guard(ui.lock);
  EXPECT_FALSE(ui.barEnabled[9818]);
}

// A recording played through "file:" is the whole transmission: after its
// last sample the run saves what it received and asks to be ended, and
// writes no line of the silence that follows.
TEST_F(SoundRunTest, TheEndOfTheRecordingSavesAndEndsTheRun) {
  const TempWav wav(1.5);  // 9 lines at 360 lines per minute
  soundDevice = "file:" + wav.path;
  ASSERT_EQ(Start_Manual(), 1);
  const auto ended = [] {
    for (const auto& [command, param] : Fake_Ui_Commands()) {
      if (command == 402) return true;
    }
    return false;
  };
  for (int i = 0; i < 400 && !ended(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ended()) << "the run asks to be ended";
  const auto commands = Fake_Ui_Commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0].first, 201);
  EXPECT_NEAR(static_cast<double>(commands[0].second), 9.0, 1.5) << "the lines of the recording, no more";
  EXPECT_EQ(commands[1], (std::pair<int, std::intptr_t>{402, 0}));
  const std::uint32_t rows = receptionState.rowCounter.load();
  std::this_thread::sleep_for(500ms);  // three more line periods
  EXPECT_EQ(receptionState.rowCounter.load(), rows) << "nothing is written after the end";
  EXPECT_EQ(Fake_Ui_Commands().size(), commands.size()) << "asked once";
  Stop_Run();
  EXPECT_EQ(imageStore.lineCount.load(), static_cast<std::uint32_t>(commands[0].second));
}

// ------------------------------------------------------------ live pictures

// Every tick the writer wakes only after the sound-card thread has taken
// the tick's line, so it never writes the line before a second time.
TEST_F(SoundRunTest, WriterWakesAfterTheSoundLineIsTaken) {
  const TempWav wav(10);
  soundDevice = "file:" + wav.path;
  {
    std::lock_guard<std::mutex> guard(seenLock);
    seenLines.clear();
  }
  workerTable.writer2 = Watching_Writer;
  ASSERT_EQ(Start_Manual(), 1);
  std::this_thread::sleep_for(3s);  // 18 ticks at 360 lines per minute
  Stop_Run();
  std::lock_guard<std::mutex> guard(seenLock);
  ASSERT_GE(seenLines.size(), 12u);
  for (std::size_t i = 1; i < seenLines.size(); ++i) {
    EXPECT_GT(seenLines[i], seenLines[i - 1]) << "wake-up " << i;
  }
}

// The whole chain in real time: a transmission from a WAV file through the
// "file:" device, the sound-card thread, the tone detector, the phasing and
// the writer at 360 lines per minute, in mode "v". The stop signal saves
// (posts 201) and the stored rows show the picture.
TEST_F(SoundRunTest, LiveTransmissionFromAFileGivesThePicture) {
  const auto picture = Draw_Block_Picture(80, 24, 7, 4);
  FaxTransmission tx;
  tx.linesPerMinute = 360;
  tx.segments = {Silence(0.5),         Start_Signal(300, 2.0), Phasing_Lines(20),
                 Picture_Lines(picture), Stop_Signal(450, 2.0),  Constant_Level(1, 1.0)};
  ASSERT_EQ(Check_Transmission(tx), "");
  AudioFormat format;
  format.blackHz = 1900;  // the discriminator's black and white as the input tuning delivers them
  format.whiteHz = 1100;
  char name[] = "/tmp/kivo-live-XXXXXX";
  ::close(::mkstemp(name));
  const std::string path = std::string(name);
  std::string error;
  ASSERT_TRUE(Write_Wav(path, tx, format, error)) << error;
  soundDevice = "file:" + path;

  ASSERT_EQ(Start_Automatic(), 1);
  const auto seconds = std::chrono::duration<double>(Transmission_Seconds(tx) + 0.7);
  const auto until = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < until && Fake_Ui_Commands().empty()) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  const auto commands = Fake_Ui_Commands();
  Stop_Run();
  std::remove(path.c_str());

  ASSERT_EQ(commands.size(), 1u) << "one save at the stop signal";
  EXPECT_EQ(commands[0].first, 201);
  const auto lines = static_cast<std::uint32_t>(commands[0].second);
  // Start detected on the 7th of 12 start lines, 20 phasing lines, the
  // picture, the stop detected on the 6th stop line.
  EXPECT_NEAR(static_cast<double>(lines), 5 + 20 + 24 + 6, 3.0);

  // Picture row r shows on line first + r, column content from `shift` on
  // (the phasing starts the line inside the line-start pulse). Both are
  // searched near where they should be; the best match counts.
  const std::uint32_t n = 1333;
  const int pulse = Pulse_Samples(tx, 8000);
  const int content = static_cast<int>(n) - pulse;
  std::vector<std::vector<int>> stored(lines + 1);
  for (std::uint32_t line = 1; line <= lines; ++line) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(imageStore.scanBytes));
    Query_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1, n, bytes.data(), bytes.size());
    stored[line].resize(n);
    for (std::uint32_t i = 0; i < n; ++i) stored[line][i] = bytes[i / 8] >> (7 - i % 8) & 1;
  }
  double best = 0;
  int bestFirst = 0, bestShift = 0;
  for (int first = static_cast<int>(lines) - 36; first <= static_cast<int>(lines) - 26; ++first) {
    if (first < 1) continue;
    for (int shift = 0; shift <= 80; ++shift) {
      long hits[2] = {0, 0}, totals[2] = {0, 0};
      for (int r = 0; r < picture->height; ++r) {
        const auto& row = stored[static_cast<std::size_t>(first + r)];
        for (int j = 0; j < content - 2 && shift + j < static_cast<int>(n); j += 2) {
          const int x = j * picture->width / content;
          const int black = picture->pixels[static_cast<std::size_t>(r * picture->width + x)] < 128;
          ++totals[black];
          hits[black] += row[static_cast<std::size_t>(shift + j)] == black;
        }
      }
      const double balanced = 0.5 * (static_cast<double>(hits[0]) / totals[0] + static_cast<double>(hits[1]) / totals[1]);
      if (balanced > best) {
        best = balanced;
        bestFirst = first;
        bestShift = shift;
      }
    }
  }
  std::printf("live picture match (balanced): %.3f, picture from line %d, content from pixel %d\n", best, bestFirst,
              bestShift);
  EXPECT_GE(best, 0.88);
}

// A drum speed read off the phasing lines holds after its picture ends in
// mode "v": the ended picture stays whole in the view and for a save by
// hand. The user's speed comes back as the next transmission starts, and
// that one is then received at its own speed.
TEST_F(SoundRunTest, FoundDrumSpeedHoldsUntilTheNextTransmissionStarts) {
  currentStation.drumSpeed = 120;
  currentStation.drumSpeedIndex = 2;
  Set_SoundDemodulator(1);
  AudioFormat format;
  format.blackHz = 1900;  // as the input tuning delivers them
  format.whiteHz = 1100;
  const auto picture = Draw_Block_Picture(80, 30, 7, 4);
  std::vector<float> audio;
  std::size_t secondFrom = 0;
  for (const int lpm : {240, 120}) {
    FaxTransmission tx;
    tx.linesPerMinute = lpm;
    tx.segments = {Silence(0.5), Start_Signal(300, 5.0), Phasing_Lines(30), Picture_Lines(picture),
                   Stop_Signal(450, 5.0), Silence(4.0)};
    ASSERT_EQ(Check_Transmission(tx), "");
    if (lpm == 120) secondFrom = audio.size();
    const std::vector<float> part = Render_Audio_All(tx, format);
    audio.insert(audio.end(), part.begin(), part.end());
  }
  std::vector<std::uint8_t> recording(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) recording[i] = Sample_ToU8(audio[i]);

  RecordingPasses passes;
  std::size_t position = 0;
  Play_Recording(passes, recording, position);
  LineStages stages = Default_LineStages(kModeAuto);
  stages.acquisition->sound.source = Recording_PassSource(passes);
  SteppedRun stepped;
  ASSERT_EQ(Prepare_SteppedRun(stepped, kModeAuto, SerialPortSettings{}, std::move(stages)), 1);

  std::size_t taken = 0;
  bool restoredEarly = false;
  std::uint32_t widthBeforeSecond = 0;
  int speedBeforeSecond = 0;
  std::vector<int> found;  // the parameters of command 421, in order
  // The second transmission's start signal is recognised after about
  // seven of its lines (3.5 s at 120 lines per minute).
  const std::size_t secondStarted = secondFrom + static_cast<std::size_t>(8000 * (0.5 + 4.0));
  while (passes.consumed < recording.size() && !passes.ended) {
    if (!Step_Line(stepped).ran) break;
    const auto commands = Fake_Ui_Commands();
    for (; taken < commands.size(); ++taken) {
      const auto [command, param] = commands[taken];
      if (command != 421) continue;
      found.push_back(static_cast<int>(param));
      if (param < 0 && passes.consumed < secondFrom) restoredEarly = true;
      Take_DrumSpeedCommand(command, param);
    }
    if (passes.consumed < secondFrom) {
      widthBeforeSecond = imageStore.displayWidth.load();
      speedBeforeSecond = currentStation.drumSpeed;
    }
    if (passes.consumed >= secondStarted) break;
  }
  Finish_SteppedRun(stepped);
  Set_SoundDemodulator(0);

  ASSERT_FALSE(found.empty()) << "the first transmission's speed was never found";
  EXPECT_EQ(found.front(), 4) << "240 lines per minute";
  EXPECT_FALSE(restoredEarly) << "the user's speed came back while the ended picture was still shown";
  EXPECT_EQ(speedBeforeSecond, 240);
  EXPECT_EQ(widthBeforeSecond, 2000u) << "the ended picture keeps its line length";
  EXPECT_NE(std::find(found.begin(), found.end(), -1), found.end()) << "the next start brings the user's speed back";
  EXPECT_EQ(currentStation.drumSpeed, 120);
}

}  // namespace
