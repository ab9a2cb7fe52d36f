// The quadrature chain's phasing on whole generated broadcasts, stepped
// line by line through the sound card's acquisition as kivo-decode steps a
// recording: the drift it takes out of the picture (a straight picture
// must stay straight, a sound card's clock error must go) and the polarity
// it writes the picture in, for charts whose content misled it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "detection_support.h"
#include "dsp/tuning.h"
#include "support/recorded_run.h"
#include "tools/siggen.h"

namespace {

// Slant is told in pixels of the 1810-pixel line a chart is shown in.
constexpr double kShownPixels = 1810.0;

// What the phasing did while the picture ran.
struct Watched {
  bool fixed = false;        // the line start was fixed
  bool inverted = false;     // the picture was written inverted at some line
  double driftPerLine = 0;   // samples: the pass lengths' correction and the line start's movement since
  std::uint32_t pixels = 0;  // samples per line
};

class GreyPhasingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    ASSERT_TRUE(recorded::Set_Up(120, 1, false));
  }
  void TearDown() override {
    Set_SoundDemodulator(0);
    Delete_Bitmaps(imageStore);
    Fake_Ui_Reset();
  }

  // `tx` at 10 dB as --standard hands it to the acquisition, decoded in
  // `mode` until the recording ends.
  static Watched Receive(const FaxTransmission& tx, std::uint64_t seed, double clockPpm, std::uint8_t mode) {
    AudioFormat f;
    f.noise = true;
    f.snrDb = 10;
    f.seed = seed;
    f.clockPpm = clockPpm;
    f.amplitude = 0.3;
    std::vector<float> audio = Render_Audio_All(tx, f);
    InputTuning tuning;
    Tuning_Init(tuning, 1500);
    Tuning_Apply(tuning, audio.data(), audio.size());
    std::vector<std::uint8_t> recording(audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i) recording[i] = Sample_ToU8(audio[i]);

    Watched w;
    std::uint32_t fixedStart = 0, lastStart = 0;
    int slant = 0;
    std::uint64_t lines = 0;
    const bool ran = recorded::Step_Recording(recording, mode, [&] {
      if (receptionState.pictureActive.load() != 1) return true;
      w.inverted = w.inverted || receptionState.rasterOp.load() == kRopInverted;
      if (receptionState.phasingActive.load() == 1) return true;
      int now = 0;
      for (const auto& k : receptionState.slantCorrection) now += k.load();
      // The drift is read from the line the correction in force came in:
      // the line start, from the fix or that line on, and the pass lengths.
      if (!w.fixed || now != slant) {
        w.fixed = true;
        slant = now;
        fixedStart = receptionState.phaseOffset.load();
        lines = 0;
      }
      lastStart = receptionState.phaseOffset.load();
      ++lines;
      return true;
    });
    if (!ran) {
      ADD_FAILURE() << "the run did not start";
      return w;
    }
    w.pixels = imageStore.displayWidth.load();
    if (lines < 20 || w.pixels == 0) {
      ADD_FAILURE() << "too few lines after the correction to read it";
      return w;
    }
    const auto n = static_cast<std::int64_t>(w.pixels);
    std::int64_t moved = ((static_cast<std::int64_t>(lastStart) - fixedStart) % n + n) % n;
    if (moved > n / 2) moved -= n;
    w.driftPerLine = slant / 9.0 + static_cast<double>(moved) / static_cast<double>(lines - 1);
    return w;
  }
  static double Pixels_Per100Lines(const Watched& w, double samplesPerLine) {
    return 100.0 * samplesPerLine * kShownPixels / w.pixels;
  }

  detection::GlobalsGuard globals;
};

FaxTransmission Broadcast(ChartContent content, int rows, Polarity phasing, int phasingLines = 30,
                          bool startSignal = true) {
  const auto chart = std::make_shared<GreyImage>(Draw_Chart_Content(content, 1720, rows));
  FaxTransmission tx;
  tx.linesPerMinute = 120;
  if (startSignal) tx.segments.push_back(Start_Signal(300, 5.0));
  tx.segments.push_back(Phasing_Lines(phasingLines, phasing));
  tx.segments.push_back(Picture_Lines(chart));
  return tx;
}

// A dark picture (a satellite picture) whose lines have a light stretch at
// their start, as phasing lines do: without a clock error the chain must
// not slant it, whichever phasing convention the station uses and whatever
// the noise. Its lines were taken for more phasing lines, their edges
// pulled by the content beside the pulse, and the picture slanted by some
// 1.5 pixels per 100 lines.
TEST_F(GreyPhasingRunTest, AStraightDarkPictureIsNotSlanted) {
  for (const Polarity phasing : {Polarity::Normal, Polarity::Inverse}) {
    for (const std::uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << (phasing == Polarity::Normal ? "normal" : "inverse") << " phasing, seed "
                                        << seed);
      const Watched w = Receive(Broadcast(ChartContent::Satellite, 160, phasing), seed, 0, kModeHalfAuto);
      ASSERT_TRUE(w.fixed);
      EXPECT_LE(std::fabs(Pixels_Per100Lines(w, w.driftPerLine)), 0.5);
    }
  }
}

// A chart under a black title band: its first rows are black with the
// line-start pulse, like phasing lines. After phasing lines of either
// convention it is written the right way round (the dark rows once made
// a negative of the whole chart after a black pulse on white).
TEST_F(GreyPhasingRunTest, ABlackBandAtTheTopIsNoNegative) {
  for (const Polarity phasing : {Polarity::Normal, Polarity::Inverse}) {
    SCOPED_TRACE(phasing == Polarity::Normal ? "normal phasing" : "inverse phasing");
    const Watched w = Receive(Broadcast(ChartContent::Band, 60, phasing), 1, 0, kModeHalfAuto);
    ASSERT_TRUE(w.fixed);
    EXPECT_FALSE(w.inverted);
  }
}

// A recording that begins inside the phasing lines, 14 of them before the
// picture, no start signal: mode "v" begins the picture from the phasing
// lines once it has seen them for some seconds. A sound card's clock off
// by 200 ppm drifts the line 0.8 samples a line; the correction must take
// it out to within a pixel per 100 lines (without the lines seen while
// waiting, too few were left to measure and the chart slanted by 36).
TEST_F(GreyPhasingRunTest, AClockErrorIsCorrectedWhenTheRecordingBeginsInThePhasingLines) {
  for (const Polarity phasing : {Polarity::Normal, Polarity::Inverse}) {
    for (const double ppm : {-200.0, 200.0}) {
      SCOPED_TRACE(::testing::Message() << (phasing == Polarity::Normal ? "normal" : "inverse") << " phasing, "
                                        << ppm << " ppm");
      const Watched w = Receive(Broadcast(ChartContent::Drawn, 150, phasing, 14, false), 1, ppm, kModeAuto);
      ASSERT_TRUE(w.fixed);
      const double clock = ppm * 1e-6 * w.pixels;  // samples per line
      EXPECT_LE(std::fabs(Pixels_Per100Lines(w, w.driftPerLine - clock)), 1.0) << "drift taken out "
                                                                                 << w.driftPerLine;
    }
  }
}

}  // namespace
