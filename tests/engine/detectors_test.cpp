#include "engine/detectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "detection_support.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/writers.h"
#include "platform/serial_sim.h"
#include "stations/station_entry.h"
#include "tools/siggen.h"

using namespace std::chrono_literals;

namespace {

// 1810 samples per second at 120 lines per minute: 905 pixels, two lines
// per second, so x = 2 × rising edges per line.
constexpr std::uint32_t kRate = 1810;
constexpr std::uint32_t kPixels = 905;

using Commands = std::vector<std::pair<int, std::intptr_t>>;

const DateTime kSignalTime{14, 35, 7, 0, 24, 3, 1996, -60, 0};

class DetectorTest : public ::testing::Test {
 protected:
  detection::GlobalsGuard globals;  // first in, last out
  void Begin(std::uint8_t mode) {
    detection::Reset_Reception(mode, kRate, kPixels);
    run = detection::Make_Run(kRate);
    Clock_Set(kSignalTime);
    StationEntry scratch{};
    Take_SignalIoc(scratch);  // forget what earlier tests left
  }
  void TearDown() override {
    Clock_UseSystem();
    const SerialHandle h = receptionState.port.exchange(SERIAL_NO_PORT);
    if (h != SERIAL_NO_PORT) Serial_Close(h);
    SimPort_Unregister("COM6");
  }
  // The picture is being received (after a start signal and phasing).
  void Picture_Running(std::uint32_t rowCounter) {
    receptionState.pictureActive = 1;
    receptionState.rowCounter = rowCounter;
    receptionState.doubleRows = 1;
    receptionState.rasterOp = kRopInverted;
    receptionState.polarityDecided = 1;
    receptionState.phaseOffset = 55;
  }
  // A simulated interface on COM6 whose modem input follows `reads`.
  std::shared_ptr<SimPort> Interface(std::vector<std::uint8_t> reads) {
    auto sim = SimPort_Register("COM6");
    SimPort_SetSignals(*sim, std::move(reads));
    SerialHandle h = SERIAL_NO_PORT;
    EXPECT_EQ(Serial_Open("COM6", false, h), 0u);
    receptionState.port = h;
    return sim;
  }
  // Tone line k of an alternation at `hz`, as the converter delivers it.
  std::vector<std::uint8_t> Tone_Line(double hz, std::int64_t k) {
    FaxTransmission tx;
    tx.linesPerMinute = 120;
    tx.segments = {Start_Signal(hz, 30.0)};
    std::vector<std::uint8_t> line(kPixels);
    Render_Level_Line(tx, kPixels, LevelFormat{}, k, line.data());
    return line;
  }
  std::vector<std::uint8_t> Noise_Line(std::int64_t k) {
    FaxTransmission tx;
    tx.segments = {Noise(30.0)};
    std::vector<std::uint8_t> line(kPixels);
    Render_Level_Line(tx, kPixels, LevelFormat{}, k, line.data());
    return line;
  }
  DetectorStep Tone(const std::vector<std::uint8_t>& line) {
    detection::Put_Line(*run, line);
    return Detect_Tone_Line(*run);
  }
  // The sound card's grey lines: 8000 samples a second, 4000 a line (120
  // lines per minute).
  static constexpr std::uint32_t kGreyRate = 8000, kGreyLine = 4000;
  void Begin_Grey(std::uint8_t mode) {
    Begin(mode);
    detection::Reset_Reception(mode, kGreyRate, kGreyLine);
    run = detection::Make_Run(kGreyRate);
  }
  // One grey line through the tone detector, an FM demodulator's or
  // (`fm` false) the AM envelope's.
  DetectorStep Grey_Tone(const std::vector<std::uint8_t>& line, bool fm) {
    detection::Put_Line(*run, line);
    {
      CritSecGuard section;
      run->buffers->greyLine = true;
      run->buffers->greyFm = fm;
    }
    return Detect_Tone_Line(*run);
  }
  void Expect_Picture_Started(std::int16_t ioc) {
    EXPECT_EQ(receptionState.pictureActive.load(), 1u);
    EXPECT_EQ(receptionState.phasingActive.load(), 1u);
    EXPECT_EQ(receptionState.stopSeen.load(), 0u);
    EXPECT_EQ(receptionState.doubleRows.load(), ioc == 288 ? 1u : 0u);
    EXPECT_EQ(receptionState.phaseOffset.load(), 0u);
    EXPECT_EQ(receptionState.polarityDecided.load(), 0u);
    EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
    EXPECT_EQ(receptionState.toneCount.load(), 0u);
    const DateTime t = Reception_StartTime();
    EXPECT_EQ(std::make_tuple(t.day, t.month, t.year, t.hours, t.minutes),
              std::make_tuple(24, 3, 1996, 14, 35));
    StationEntry station{};
    EXPECT_TRUE(Take_SignalIoc(station));
    EXPECT_EQ(station.ioc, ioc);
    EXPECT_EQ(station.iocIndex, ioc == 288 ? 1 : 0);
  }
  // The state a stop signal leaves, whatever the mode.
  void Expect_Picture_Stopped(std::uint32_t lines) {
    EXPECT_EQ(receptionState.pictureActive.load(), 0u);
    EXPECT_EQ(receptionState.stopSeen.load(), 1u);
    EXPECT_EQ(receptionState.phasingActive.load(), 0u);
    EXPECT_EQ(receptionState.polarityDecided.load(), 0u);
    EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
    EXPECT_EQ(receptionState.phaseOffset.load(), 0u);
    EXPECT_EQ(receptionState.doubleRows.load(), 0u);
    EXPECT_EQ(receptionState.toneCount.load(), 0u);
    EXPECT_EQ(imageStore.lineCount.load(), lines);
    StationEntry station{};
    EXPECT_TRUE(Take_SignalIoc(station));
    EXPECT_EQ(station.ioc, 576);
  }

  std::shared_ptr<RunContext> run;
};

// Runs a detector thread, waking it line after line until it ends by
// itself or `until` says so; false when it did not end within 10 s.
template <typename Until>
bool Run_Detector(WorkerProc proc, const std::shared_ptr<RunContext>& run, Until until) {
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    proc(run);
    ended = true;
  });
  Sem_Post(*run->sems.startGate);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (until()) {
      receptionState.startMode = 0;  // as the stop sequence leaves it
      receptionState.detectorRunning = 0;
    }
    Sem_Post(*run->sems.startStop);
    std::this_thread::sleep_for(1ms);
  }
  if (!ended) {
    worker.detach();
    return false;
  }
  worker.join();
  return true;
}

// ------------------------------------------------------------ tone detector

TEST_F(DetectorTest, StartToneStartsThePictureOnTheSeventhCountedLineWithItsIoc) {
  struct Case {
    double hz;
    std::int16_t ioc;  // 0: no start
  };
  for (const Case c : {Case{300, 576}, Case{675, 288}, Case{650, 288}, Case{700, 0}}) {
    SCOPED_TRACE(c.hz);
    Begin(kModeAuto);
    // Left over from an earlier picture of the run: the start resets them.
    receptionState.stopSeen = 1;
    receptionState.phaseOffset = 321;
    receptionState.rasterOp = kRopInverted;
    receptionState.polarityDecided = 1;
    for (int k = 0; k < 6; ++k) ASSERT_EQ(Tone(Tone_Line(c.hz, k)), DetectorStep::GoOn);
    EXPECT_EQ(receptionState.pictureActive.load(), 0u);
    EXPECT_EQ(receptionState.toneCount.load(), c.ioc ? 6u : 0u);

    EXPECT_EQ(Tone(Tone_Line(c.hz, 6)), DetectorStep::GoOn);
    if (c.ioc == 0) {
      for (int k = 7; k < 20; ++k) Tone(Tone_Line(c.hz, k));
      EXPECT_EQ(receptionState.pictureActive.load(), 0u);
      EXPECT_EQ(receptionState.toneCount.load(), 0u);
      StationEntry station{};
      EXPECT_FALSE(Take_SignalIoc(station));
    } else {
      Expect_Picture_Started(c.ioc);
    }
    EXPECT_TRUE(Fake_Ui_Commands().empty());
    EXPECT_TRUE(Beep_History().empty());
  }
}

// A slow drum gets few lines out of a five-second start or stop signal
// (five at 60 lines per minute): there the signals need as many seconds as
// at 120, not as many lines. From 120 on the counts stay as they are.
TEST_F(DetectorTest, SlowDrumsNeedTheTonesForAsLongNotForAsManyLines) {
  struct Case {
    std::uint32_t lpm;
    int startLine;  // the line (from 1) on which the start is recognised
    int stopLine;
  };
  for (const Case c : {Case{60, 4, 3}, Case{90, 5, 4}, Case{120, 7, 6}, Case{240, 7, 6}}) {
    SCOPED_TRACE(c.lpm);
    const std::uint32_t pixels = kRate * 60 / c.lpm;
    const double linesPerSecond = c.lpm / 60.0;
    const auto edges = [&](double hz) { return static_cast<std::uint32_t>(hz / linesPerSecond); };
    Begin(kModeHalfAuto);
    detection::Reset_Reception(kModeHalfAuto, kRate, pixels);
    for (int line = 1; line < c.startLine; ++line) Tone(detection::Edge_Line(pixels, edges(300)));
    EXPECT_EQ(receptionState.pictureActive.load(), 0u);
    Tone(detection::Edge_Line(pixels, edges(300)));
    EXPECT_EQ(receptionState.pictureActive.load(), 1u);

    for (int line = 1; line < c.stopLine; ++line) {
      ASSERT_EQ(Tone(detection::Edge_Line(pixels, edges(450))), DetectorStep::GoOn);
    }
    EXPECT_EQ(Tone(detection::Edge_Line(pixels, edges(450))), DetectorStep::EndRun);
  }
}

// Grey lines of the quadrature chain in deep noise: the black-or-white
// decision flickers and its edges give no frequency, but the grey values
// still carry the stop signal's alternation. Lines without one (noise, a
// white line) and other tones count for nothing.
TEST_F(DetectorTest, StopSignalInDeepNoiseIsFoundOnGreyLines) {
  std::minstd_rand random(7);
  std::uniform_int_distribution<int> noise(-150, 150);
  // An alternation at `hz` (0: none, the level `level` around the middle)
  // under heavy noise, with bit 0 the bare decision.
  const auto grey_line = [&](double hz, int level) {
    std::vector<std::uint8_t> line(kGreyLine);
    for (std::uint32_t i = 0; i < kGreyLine; ++i) {
      const bool high = hz == 0 ? level > 0 : std::sin(2 * M_PI * hz * i / kGreyRate) >= 0;
      const int v = 128 + (high ? std::abs(level) : -std::abs(level)) + noise(random);
      line[i] = static_cast<std::uint8_t>((std::clamp(v, 0, 255) & 0xFE) | (v >= 128 ? 1 : 0));
    }
    return line;
  };
  const auto grey = [&](const std::vector<std::uint8_t>& line) { return Grey_Tone(line, false); };
  Begin_Grey(kModeHalfAuto);
  Picture_Running(800);
  for (int k = 0; k < 10; ++k) grey(grey_line(0, 0));     // noise around the middle
  for (int k = 0; k < 10; ++k) grey(grey_line(0, -100));  // a white line in noise
  for (int k = 0; k < 10; ++k) grey(grey_line(300, 100));
  for (int k = 0; k < 10; ++k) grey(grey_line(675, 100));
  EXPECT_EQ(receptionState.toneCount.load(), 0u);
  EXPECT_EQ(receptionState.pictureActive.load(), 1u);

  for (int k = 0; k < 5; ++k) ASSERT_EQ(grey(grey_line(450, 100)), DetectorStep::GoOn);
  EXPECT_EQ(grey(grey_line(450, 100)), DetectorStep::EndRun);
  Expect_Picture_Stopped(800);
}

// Grey lines whose decision edges fall into a signal's window count only
// when the grey values alternate at that signal's tone too, and IOC 288's
// start signal, whose edges deep noise pulls out of its window, is found by
// its grey values alone. Each line: grey values (an alternation at
// `greyHz` of ±`level` around `centre`, 0 Hz a steady level, under uniform
// noise of ±`noise`), bit 0 a square wave of `bitHz` (0: all `bitLevel`),
// as a decision that flickers or misses half periods would set it.
TEST_F(DetectorTest, GreyLinesCountOnlyWhereTheirValuesAlternateAtTheTone) {
  std::minstd_rand random(11);
  struct Line {
    double greyHz;
    int centre, level, noise;
    double bitHz;
    int bitLevel;
  };
  const auto make = [&](const Line& l) {
    std::uniform_int_distribution<int> noise(-l.noise, l.noise);
    std::vector<std::uint8_t> line(kGreyLine);
    for (std::uint32_t i = 0; i < kGreyLine; ++i) {
      const double t = static_cast<double>(i) / kGreyRate;
      const bool high = l.greyHz == 0 || std::sin(2 * M_PI * l.greyHz * t) >= 0;
      const int v = std::clamp(l.centre + (high ? l.level : -l.level) + noise(random), 0, 255);
      const int bit = l.bitHz == 0 ? l.bitLevel : (std::sin(2 * M_PI * l.bitHz * t) >= 0 ? 1 : 0);
      line[i] = static_cast<std::uint8_t>((v & 0xFE) | bit);
    }
    return line;
  };
  const auto grey = [&](const Line& l) { return Grey_Tone(make(l), true); };
  // A tone on the demodulator's centre: the decision flickers at the start
  // signal's rate, the grey values are noise.
  const Line flicker{0, 128, 0, 120, 300, 0};
  // Noise on one steady black tone correlates at six samples as IOC 288's
  // start signal does, but the line is black throughout.
  const Line steadyBlack{675, 225, 25, 5, 0, 1};
  // IOC 288's start signal at 0 dB (correlating by about −0.6; the
  // decision misses half periods and its edges read 520 Hz) and at −3 dB
  // (about −0.26; edges at 450 Hz, in the stop window).
  const struct {
    int level;
    double edgeHz;
  } starts[] = {{100, 520}, {55, 450}};
  for (const auto& start : starts) {
    SCOPED_TRACE(testing::Message() << "start signal at ±" << start.level);
    Begin_Grey(kModeAuto);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(grey(flicker), DetectorStep::GoOn);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(grey(steadyBlack), DetectorStep::GoOn);
    EXPECT_EQ(receptionState.toneCount.load(), 0u);
    EXPECT_EQ(receptionState.pictureActive.load(), 0u);

    const Line start288{675, 128, start.level, 150, start.edgeHz, 0};
    for (int k = 0; k < 6; ++k) grey(start288);
    EXPECT_EQ(receptionState.pictureActive.load(), 0u);
    grey(start288);
    Expect_Picture_Started(288);

    // The rest of that start signal, its edges in the stop window as deep
    // noise leaves them, does not stop the picture it began; a stop signal
    // does.
    const Line rest288{675, 128, start.level, 150, 450, 0};
    for (int k = 0; k < 10; ++k) ASSERT_EQ(grey(rest288), DetectorStep::GoOn);
    EXPECT_EQ(receptionState.pictureActive.load(), 1u);
    EXPECT_EQ(receptionState.toneCount.load(), 0u);
    const Line stop{450, 128, 100, 150, 450, 0};
    for (int k = 0; k < 6; ++k) grey(stop);
    EXPECT_EQ(receptionState.pictureActive.load(), 0u);
    EXPECT_EQ(receptionState.stopSeen.load(), 1u);
  }
}

TEST_F(DetectorTest, ToneWindowsExcludeTheirBounds) {
  struct Case {
    std::uint32_t edges;  // per line: x = 2 × edges
    bool pictureActive;
    bool counted;
  };
  const Case cases[] = {
      {135, false, false}, {136, false, true}, {164, false, true}, {165, false, false},  // 270 … 330
      {310, false, false}, {311, false, true}, {339, false, true}, {340, false, false},  // 620 … 680
      {210, true, false},  {211, true, true},  {239, true, true},  {240, true, false},   // 420 … 480
      {150, true, false},  {225, false, false},  // a window whose condition does not hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edges);
    Begin(kModeAuto);
    receptionState.pictureActive = c.pictureActive ? 1 : 0;
    Tone(detection::Edge_Line(kPixels, c.edges));
    EXPECT_EQ(receptionState.toneCount.load(), c.counted ? 1u : 0u);
  }
}

TEST_F(DetectorTest, CountedLinesNeedNotFollowEachOther) {
  Begin(kModeHalfAuto);
  for (int k = 0; k < 3; ++k) Tone(Tone_Line(300, k));
  for (int k = 0; k < 5; ++k) Tone(Noise_Line(k));
  EXPECT_EQ(receptionState.toneCount.load(), 3u);  // noise neither counts nor resets
  for (int k = 3; k < 6; ++k) Tone(Tone_Line(300, k));
  EXPECT_EQ(receptionState.pictureActive.load(), 0u);
  Tone(Tone_Line(300, 6));
  Expect_Picture_Started(576);
}

TEST_F(DetectorTest, StopToneStopsOnTheSixthCountedLineWithABeep) {
  Begin(kModeHalfAuto);
  Picture_Running(800);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(Tone(Tone_Line(450, k)), DetectorStep::GoOn);
  EXPECT_EQ(receptionState.pictureActive.load(), 1u);
  EXPECT_TRUE(Beep_History().empty());

  EXPECT_EQ(Tone(Tone_Line(450, 5)), DetectorStep::EndRun);
  Expect_Picture_Stopped(800);
  EXPECT_EQ(receptionState.rowCounter.load(), 1u);
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{500, 100}}));
  EXPECT_TRUE(Fake_Ui_Commands().empty());  // the thread posts 402 as it leaves, autoSave is off
}

TEST_F(DetectorTest, StopInModeFourWaitsForTheNextPictureFromTheTop) {
  Begin(kModeAuto);
  autoSave = 1;
  Picture_Running(1234);
  for (int k = 0; k < 6; ++k) Tone(Tone_Line(450, k));
  Expect_Picture_Stopped(1234);
  EXPECT_EQ(receptionState.rowCounter.load(), 0u);
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{201, 1234}}));

  // More stop tone changes nothing; the next start tone starts a picture.
  for (int k = 6; k < 12; ++k) EXPECT_EQ(Tone(Tone_Line(450, k)), DetectorStep::GoOn);
  for (int k = 0; k < 7; ++k) Tone(Tone_Line(300, k));
  Expect_Picture_Started(576);
  EXPECT_EQ(receptionState.rowCounter.load(), 0u);
  EXPECT_EQ(Fake_Ui_Commands().size(), 1u);
}

TEST_F(DetectorTest, DetectorThreadSavesAndEndsTheRunAtTheStopByMode) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t autoSave;
    Commands commands;
  };
  const Case cases[] = {
      {kModeHalfAuto, 1, {{201, 800}, {402, 0}}},
      {kModeHalfAuto, 0, {{402, 0}}},
      {kModeManualAuto, 1, {{402, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Begin(c.mode);
    autoSave = c.autoSave;
    Picture_Running(800);
    detection::Put_Line(*run, Tone_Line(450, 0));
    ASSERT_TRUE(Run_Detector(ToneDetector_Thread, run, [] { return false; }));
    EXPECT_EQ(Fake_Ui_Commands(), c.commands);
    EXPECT_EQ(imageStore.lineCount.load(), 800u);
  }
}

// The end of a recording ends the run in every mode, and the picture in
// progress is saved when automatic saving is on; a run between pictures
// (mode 4 after a stop) has nothing to save.
TEST_F(DetectorTest, TheEndOfARecordingSavesThePictureInProgressAndEndsTheRun) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t autoSave;
    bool picture;
    Commands commands;
  };
  const Case cases[] = {
      {kModeManual, 1, true, {{201, 800}, {402, 0}}},   {kModeManualAuto, 1, true, {{201, 800}, {402, 0}}},
      {kModeHalfAuto, 1, true, {{201, 800}, {402, 0}}}, {kModeAuto, 1, true, {{201, 800}, {402, 0}}},
      {kModeManual, 0, true, {{402, 0}}},               {kModeAuto, 0, true, {{402, 0}}},
      {kModeAuto, 1, false, {{402, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.mode} << " autoSave " << c.autoSave << " picture " << c.picture);
    Begin(c.mode);
    autoSave = c.autoSave;
    if (c.picture) Picture_Running(800);
    Recognise_RecordingEnd();
    EXPECT_EQ(Fake_Ui_Commands(), c.commands);
    EXPECT_EQ(receptionState.pictureActive.load(), 0u) << "no line is written after the end";
    if (c.picture) {
      EXPECT_EQ(imageStore.lineCount.load(), 800u);
    }
    EXPECT_TRUE(Beep_History().empty()) << "a recording's end is not a stop tone";
  }
  // Once Stop_Run has ended the run, nothing more is posted.
  Begin(kModeManual);
  receptionState.runActive = 0;
  Recognise_RecordingEnd();
  EXPECT_EQ(Fake_Ui_Commands(), Commands{});
}

// The stop signal may be recognised from a start mode read just before
// Stop_Run ended the run. A 402 posted after that stop would reach the
// window behind any start command queued meanwhile (the timer's) and end
// that new run; the detector therefore posts only while its run lasts.
std::atomic<int> examined{0};
DetectorStep Stop_SeenAsTheRunEnds(const RunContext&) {
  ++examined;
  receptionState.startMode = 0;  // what Stop_Run does meanwhile
  receptionState.detectorRunning = 0;
  return DetectorStep::EndRun;
}
DetectorStep Stop_SeenWhileRunning(const RunContext&) {
  ++examined;
  return DetectorStep::EndRun;
}

TEST_F(DetectorTest, DetectorPostsNoStopCommandAfterTheRunHasEnded) {
  const std::pair<DetectorLineFn, Commands> cases[] = {{Stop_SeenAsTheRunEnds, {}},
                                                       {Stop_SeenWhileRunning, {{402, 0}}}};
  for (const auto& [examine, commands] : cases) {
    Begin(kModeHalfAuto);
    examined = 0;
    std::thread worker([this, fn = examine] { Detector_Loop(run, fn); });
    Sem_Post(*run->sems.startGate);
    Sem_Post(*run->sems.startStop);
    worker.join();
    EXPECT_EQ(examined.load(), 1);
    EXPECT_EQ(Fake_Ui_Commands(), commands);
  }
}

TEST_F(DetectorTest, DetectorThreadInModeFourGoesOnAfterTheStopAndLeavesSilentlyWithTheRun) {
  Begin(kModeAuto);
  autoSave = 1;
  Picture_Running(800);
  detection::Put_Line(*run, Tone_Line(450, 0));
  ASSERT_TRUE(Run_Detector(ToneDetector_Thread, run,
                           [] { return receptionState.stopSeen.load() == 1; }));
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{201, 800}}));
}

TEST_F(DetectorTest, ModeFourWritesTheNextPictureFromTheTop) {
  // Stepped run: tone detector and two-level writer on lines fed directly.
  Begin(kModeAuto);
  receptionState.runActive = 0;
  autoSave = 1;
  converterType = 5;  // no port to open
  currentStation.drumSpeed = 120;
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = 2;
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);

  std::deque<std::vector<std::uint8_t>> feed;
  auto add = [&](int count, auto make) {
    for (int k = 0; k < count; ++k) feed.push_back(make(k));
  };
  const std::vector<std::uint8_t> dark(kPixels, 0xFF), light(kPixels, 0x00);
  add(7, [&](int k) { return Tone_Line(300, k); });  // the 7th is line 0
  add(3, [&](int) { return dark; });                 // lines 1 … 3
  add(6, [&](int k) { return Tone_Line(450, k); });  // lines 4 … 8, the 6th stops
  add(7, [&](int k) { return Tone_Line(300, k); });  // the 7th is line 0 again
  add(3, [&](int) { return light; });                // lines 1 … 3 of the new picture

  LineStages stages;
  stages.feed = [&](RunContext& r) {
    detection::Put_Line(r, feed.front());
    feed.pop_front();
  };
  stages.detect = Detect_Tone_Line;
  stages.write = Write_Line_TwoLevel;
  SteppedRun stepped;
  ASSERT_EQ(Prepare_SteppedRun(stepped, kModeAuto, serialPortSettings, stages), 1);
  while (!feed.empty()) {
    const LineStepResult step = Step_Line(stepped);
    ASSERT_TRUE(step.ran);
    ASSERT_FALSE(step.endRequested);
  }
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{201, 9}}));
  EXPECT_EQ(receptionState.pictureActive.load(), 1u);
  EXPECT_EQ(imageStore.lineCount.load(), 3u);

  // Bitmap rows of lines 4, 3, 2, 1 (line L is row height − L).
  const std::size_t rowBytes = (kPixels + 7) / 8;
  std::vector<std::uint8_t> rows(4 * rowBytes, 0x55);
  ASSERT_EQ(Query_BitmapRows(imageStore, kBitmapHeight - 4, 4, kPixels, rows.data(), rowBytes), 4);
  const auto row = [&](int i) {
    return std::vector<std::uint8_t>(rows.begin() + i * static_cast<std::ptrdiff_t>(rowBytes),
                                     rows.begin() + (i + 1) * static_cast<std::ptrdiff_t>(rowBytes));
  };
  for (int i = 1; i < 4; ++i) EXPECT_EQ(row(i), std::vector<std::uint8_t>(rowBytes, 0)) << "line " << 4 - i;
  EXPECT_NE(row(0), std::vector<std::uint8_t>(rowBytes, 0));  // the old picture's line 4 stays

  Finish_SteppedRun(stepped);
  Delete_Bitmaps(imageStore);
}

// In automatic mode a picture that fills the bitmap is saved and the run
// goes on: the next start signal begins a new picture. It used to end the
// whole run, dropping every later transmission.
TEST_F(DetectorTest, ModeFourSavesAFullPictureAndWaitsForTheNextStart) {
  Begin(kModeAuto);
  receptionState.runActive = 0;
  autoSave = 1;
  converterType = 5;  // no port to open
  currentStation.drumSpeed = 120;
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = 2;
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);

  const std::vector<std::uint8_t> dark(kPixels, 0xFF), light(kPixels, 0x00);
  std::deque<std::vector<std::uint8_t>> feed;
  auto add = [&](int count, auto make) {
    for (int k = 0; k < count; ++k) feed.push_back(make(k));
  };
  add(7, [&](int k) { return Tone_Line(300, k); });                // the 7th is line 0
  add(kBitmapHeight + 40, [&](int) { return dark; });              // more than fits
  add(6, [&](int k) { return Tone_Line(450, k); });                // its stop, unseen
  add(7, [&](int k) { return Tone_Line(300, k); });                // the next picture
  add(3, [&](int) { return light; });

  LineStages stages;
  stages.feed = [&](RunContext& r) {
    detection::Put_Line(r, feed.front());
    feed.pop_front();
  };
  stages.detect = Detect_Tone_Line;
  stages.write = Write_Line_TwoLevel;
  SteppedRun stepped;
  ASSERT_EQ(Prepare_SteppedRun(stepped, kModeAuto, serialPortSettings, stages), 1);
  int step = 0;
  bool fullSeen = false;
  while (!feed.empty()) {
    const LineStepResult result = Step_Line(stepped);
    ASSERT_TRUE(result.ran) << step;
    ASSERT_FALSE(result.endRequested) << step;
    if (!fullSeen && !Fake_Ui_Commands().empty()) {
      fullSeen = true;
      // The full picture is done with at once.
      EXPECT_EQ(receptionState.pictureActive.load(), 0u);
      EXPECT_EQ(imageStore.lineCount.load(), static_cast<std::uint32_t>(kBitmapHeight));
    }
    ++step;
  }
  EXPECT_EQ(Fake_Ui_Commands(), (Commands{{201, kBitmapHeight}}));
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{1000, 100}}));
  EXPECT_EQ(receptionState.pictureActive.load(), 1u);
  EXPECT_EQ(receptionState.startMode.load(), kModeAuto);
  EXPECT_EQ(imageStore.lineCount.load(), 3u);
  // The new picture's lines 1 … 3 are white, its line 4 is still the old dark one.
  const std::size_t rowBytes = (kPixels + 7) / 8;
  std::vector<std::uint8_t> rows(4 * rowBytes, 0x55);
  ASSERT_EQ(Query_BitmapRows(imageStore, kBitmapHeight - 4, 4, kPixels, rows.data(), rowBytes), 4);
  EXPECT_EQ(std::vector<std::uint8_t>(rows.begin() + static_cast<std::ptrdiff_t>(rowBytes), rows.end()),
            std::vector<std::uint8_t>(3 * rowBytes, 0));
  // (its whole bytes: the last one is padding beyond the 905th pixel)
  EXPECT_EQ(std::vector<std::uint8_t>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kPixels / 8)),
            std::vector<std::uint8_t>(kPixels / 8, 0xFF));

  Finish_SteppedRun(stepped);
  Delete_Bitmaps(imageStore);
}

// ------------------------------------------------------------ control-line detector

TEST_F(DetectorTest, ControlLineStartAndStopNeedExactlyTheirLine) {
  struct Case {
    const char* what;
    bool pictureActive;
    std::vector<std::uint8_t> reads;
    bool started, stopped;
  };
  const Case cases[] = {
      {"DSR alone starts", false, {MODEM_DSR, 0}, true, false},
      {"DSR with CTS does not", false, {MODEM_DSR | MODEM_CTS, 0}, false, false},
      {"DCD alone on the second read stops", true, {0, MODEM_DCD}, false, true},
      {"DCD on the first read only does not", true, {MODEM_DCD, 0}, false, false},
      {"DCD with RI does not", true, {0, MODEM_DCD | MODEM_RI}, false, false},
      {"the start line while receiving does nothing", true, {MODEM_DSR, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(kModeAuto);
    startStopSettings.decoder = 1;
    startStopSettings.startSignal = MODEM_DSR;
    startStopSettings.stopSignal = MODEM_DCD;
    if (c.pictureActive) Picture_Running(300);
    Interface(c.reads);
    EXPECT_EQ(Detect_ControlLine_Line(*run), DetectorStep::GoOn);
    if (c.started) Expect_Picture_Started(288);
    if (c.stopped) Expect_Picture_Stopped(300);
    if (!c.started && !c.stopped) {
      EXPECT_EQ(receptionState.pictureActive.load(), c.pictureActive ? 1u : 0u);
      EXPECT_EQ(receptionState.stopSeen.load(), 0u);
    }
    TearDown();
  }
}

TEST_F(DetectorTest, ControlLineSharedByStartAndStopIsWaitedOutBeforeTheStopRead) {
  Begin(kModeHalfAuto);
  startStopSettings.decoder = 1;
  startStopSettings.startSignal = startStopSettings.stopSignal = MODEM_RI;
  auto sim = Interface({MODEM_RI, MODEM_RI, MODEM_RI, 0, 0});
  EXPECT_EQ(Detect_ControlLine_Line(*run), DetectorStep::GoOn);
  Expect_Picture_Started(288);
  EXPECT_EQ(receptionState.stopSeen.load(), 0u);
  EXPECT_EQ(SimPort_Log(*sim).queries[ASYNC_GETMODEMINPUT], 5u);  // 1 + 3 until it dropped + 1
}

TEST_F(DetectorTest, ControlLineWithoutAChosenLineNeverSignals) {
  Begin(kModeAuto);
  startStopSettings.decoder = 1;  // start and stop line 0: none chosen
  Interface({0});
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Detect_ControlLine_Line(*run), DetectorStep::GoOn);
  EXPECT_EQ(receptionState.pictureActive.load(), 0u);
  receptionState.pictureActive = 1;
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Detect_ControlLine_Line(*run), DetectorStep::GoOn);
  EXPECT_EQ(receptionState.stopSeen.load(), 0u);
}

TEST_F(DetectorTest, ControlLineDetectorEndsTheRunWhenAReadFails) {
  for (std::uint64_t goodReads : {0u, 1u, 3u}) {
    SCOPED_TRACE(goodReads);
    Begin(kModeAuto);
    startStopSettings.decoder = 1;
    startStopSettings.startSignal = startStopSettings.stopSignal = MODEM_CTS;
    auto sim = Interface({MODEM_CTS, MODEM_CTS, MODEM_CTS, MODEM_CTS});
    ASSERT_TRUE(Run_Detector(LineDetector_Thread, run, [&] {
      if (SimPort_Log(*sim).queries[ASYNC_GETMODEMINPUT] >= goodReads) {
        SimPort_FailRequest(*sim, ASYNC_GETMODEMINPUT, 162);
      }
      return false;
    }));
    EXPECT_EQ(Fake_Ui_Commands(), (Commands{{402, 0}}));
    TearDown();
  }
}

TEST_F(DetectorTest, ControlLineDetectorHeldByItsLineLeavesSilentlyWhenTheRunStops) {
  Begin(kModeAuto);
  startStopSettings.decoder = 1;
  startStopSettings.startSignal = startStopSettings.stopSignal = MODEM_DSR;
  auto sim = Interface({MODEM_DSR});  // held for good
  ASSERT_TRUE(Run_Detector(LineDetector_Thread, run, [&] {
    return SimPort_Log(*sim).queries[ASYNC_GETMODEMINPUT] > 20;
  }));
  EXPECT_TRUE(Fake_Ui_Commands().empty());
}

// While the interface holds a line that signals both start and stop, the
// detector waits for it to drop; it must not spin on the port meanwhile (a
// busy loop takes a core from the other threads of the run). The line is
// held for 100 ms of real time: polling at a sleeping pace reads it about a
// hundred times, a busy loop tens of thousands.
TEST_F(DetectorTest, ControlLineHeldByTheInterfaceIsWaitedOutWithoutSpinning) {
  Begin(kModeHalfAuto);
  startStopSettings.decoder = 1;
  startStopSettings.startSignal = startStopSettings.stopSignal = MODEM_DCD;
  auto sim = Interface({0});
  const auto released = std::chrono::steady_clock::now() + 100ms;
  SimPort_SetSignalFunction(*sim, [released](std::uint64_t) -> std::uint8_t {
    return std::chrono::steady_clock::now() < released ? MODEM_DCD : 0;
  });
  EXPECT_EQ(Detect_ControlLine_Line(*run), DetectorStep::GoOn);
  Expect_Picture_Started(288);
  EXPECT_GE(std::chrono::steady_clock::now(), released);
  EXPECT_LT(SimPort_Log(*sim).queries[ASYNC_GETMODEMINPUT], 1000u);
}

// ------------------------------------------------------------ data-stream detector

TEST(DataStreamMask, BitKOfTheSettingsPageIsBitKMinusOneOfTheCharacter) {
  const std::pair<std::uint16_t, std::uint8_t> cases[] = {
      {0, 0x01}, {1, 0x02}, {5, 0x20}, {6, 0x40}, {7, 0x80}, {8, 0x00}, {0xFFFF, 0x00}};
  for (const auto& [index, mask] : cases) EXPECT_EQ(DataStream_Mask(index), mask) << index;
}

TEST_F(DetectorTest, DataStreamStartsAndStopsAtTheFlaggedCharacters) {
  // "Bit 7" starts, "Bit 8" stops, as the page proposes for 8 data bits.
  struct Case {
    std::uint8_t mode;
    DetectorStep step;
    bool activeAtEnd;  // mode 4 scans on and starts again after the stop
  };
  for (const Case c : {Case{kModeAuto, DetectorStep::GoOn, true},
                       Case{kModeHalfAuto, DetectorStep::EndRun, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Begin(c.mode);
    autoSave = 1;
    startStopSettings.decoder = 1;
    startStopSettings.hardwareMode = 1;
    startStopSettings.startSignal = 6;
    startStopSettings.stopSignal = 7;
    std::vector<std::uint8_t> line(kPixels, 0x3F);  // picture data: no flag bit
    line[10] = 0x80;                                // stop while waiting: nothing
    line[100] = 0x41;                               // start
    line[200] = 0x40;                               // start again: nothing
    line[300] = 0x80 | 0x3F;                        // stop
    line[400] = 0x40;                               // the next start
    receptionState.rowCounter = 5;
    detection::Put_Line(*run, line);
    EXPECT_EQ(Detect_DataStream_Line(*run), c.step);
    EXPECT_EQ(Fake_Ui_Commands(), (Commands{{201, 5}}));
    EXPECT_EQ(receptionState.pictureActive.load(), c.activeAtEnd ? 1u : 0u);
    EXPECT_EQ(receptionState.stopSeen.load(), c.activeAtEnd ? 0u : 1u);
    EXPECT_EQ(receptionState.doubleRows.load(), c.activeAtEnd ? 1u : 0u);  // IOC 288 at each start
  }
}

TEST_F(DetectorTest, DataStreamTestsOnlyTheChosenBits) {
  Begin(kModeAuto);
  startStopSettings.decoder = 1;
  startStopSettings.hardwareMode = 1;
  startStopSettings.startSignal = 0;  // "Bit 1"
  startStopSettings.stopSignal = 7;   // "Bit 8"
  std::vector<std::uint8_t> line(kPixels, 0x7E);  // every bit but the two
  detection::Put_Line(*run, line);
  Detect_DataStream_Line(*run);
  EXPECT_EQ(receptionState.pictureActive.load(), 0u);
  line[kPixels - 1] = 0x01;
  detection::Put_Line(*run, line);
  Detect_DataStream_Line(*run);
  Expect_Picture_Started(288);
  detection::Put_Line(*run, std::vector<std::uint8_t>(kPixels, 0x7F));
  Detect_DataStream_Line(*run);
  EXPECT_EQ(receptionState.stopSeen.load(), 0u);
}

// ------------------------------------------------------------ frames and choice

TEST_F(DetectorTest, EveryDetectorQuitsAtOnceWhenTheRunHasGone) {
  Begin(kModeAuto);
  receptionState.startMode = 0;
  for (DetectorLineFn fn : {Detect_Tone_Line, Detect_ControlLine_Line, Detect_DataStream_Line}) {
    EXPECT_EQ(fn(*run), DetectorStep::Quit);
  }
}

TEST(DetectorChoice, FollowsTheStartStopSettings) {
  StartStopSettings s{};
  s.decoder = 2;
  EXPECT_EQ(Detector_LineFor(s), &Detect_Tone_Line);
  s.hardwareMode = 1;  // ignored unless the interface decodes
  EXPECT_EQ(Detector_LineFor(s), &Detect_Tone_Line);
  s.decoder = 1;
  EXPECT_EQ(Detector_LineFor(s), &Detect_DataStream_Line);
  s.hardwareMode = 0;
  EXPECT_EQ(Detector_LineFor(s), &Detect_ControlLine_Line);
}

}  // namespace
