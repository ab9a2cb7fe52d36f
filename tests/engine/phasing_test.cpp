#include "engine/phasing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "detection_support.h"
#include "engine/detectors.h"
#include "platform/crit_sec.h"
#include "tools/siggen.h"

using namespace std::chrono_literals;

namespace {

// 905 samples: t95 = 859, n − t95 = 46, t3 = 27.
constexpr std::uint32_t kRate = 1810;
constexpr std::uint32_t kPixels = 905;

class PhasingTest : public ::testing::Test {
 protected:
  detection::GlobalsGuard globals;  // first in, last out
  // Phasing under way in mode `mode` at line number `row`.
  void Begin(std::uint32_t row, std::uint8_t mode = kModeHalfAuto) {
    detection::Reset_Reception(mode, kRate, kPixels);
    run = detection::Make_Run(kRate);
    receptionState.pictureActive = 1;
    receptionState.phasingActive = 1;
    receptionState.rowCounter = row;
  }
  void Phase(const std::vector<std::uint8_t>& line) {
    detection::Put_Line(*run, line);
    Phase_Line(*run);
  }
  std::shared_ptr<RunContext> run;
};

// A line of `base` with runs of the other level: {from, length} each.
std::vector<std::uint8_t> Line_With(std::uint8_t base, std::initializer_list<std::pair<int, int>> runs) {
  std::vector<std::uint8_t> line(kPixels, base);
  for (const auto& [from, length] : runs) {
    EXPECT_LE(static_cast<std::uint32_t>(from + length), kPixels);
    if (static_cast<std::uint32_t>(from + length) > kPixels) continue;
    for (int i = from; i < from + length; ++i) line[static_cast<std::size_t>(i)] = base ^ 0xFF;
  }
  return line;
}

constexpr std::uint8_t kDark = 0xFF;   // bit 0 set
constexpr std::uint8_t kLight = 0x00;  // bit 0 clear

TEST_F(PhasingTest, InvertsOnceForMoreThanNinetyFivePercentZeros) {
  struct Case {
    int ones;  // the rest are zeros
    bool inverted;
  };
  for (const Case c : {Case{46, false}, Case{45, true}, Case{0, true}, Case{860, false}}) {
    SCOPED_TRACE(c.ones);
    Begin(11);
    Phase(Line_With(kLight, {{20, c.ones}}));
    EXPECT_EQ(receptionState.rasterOp.load(), c.inverted ? kRopInverted : kRopCopy);
    EXPECT_EQ(receptionState.polarityDecided.load(), c.inverted ? 1u : 0u);
  }
  // Once decided, a further such line leaves the polarity alone, even when
  // it was switched back by hand.
  Begin(11);
  Phase(Line_With(kLight, {{400, 45}}));
  receptionState.rasterOp = kRopCopy;
  Phase(Line_With(kLight, {{400, 45}}));
  EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
}

TEST_F(PhasingTest, LineStartIsTheTwentyEighthZeroFromLineSixteenOn) {
  struct Case {
    std::uint32_t row;
    std::vector<std::uint8_t> line;
    std::uint32_t offset;
    bool stillPhasing;
  };
  const Case cases[] = {
      // A pulse of 45 zeros at 300: its 28th zero.
      {16, Line_With(kDark, {{300, 45}}), 327, false},
      // Ten scattered zeros before it count too: a one does not reset the count.
      {16, Line_With(kDark, {{20, 1}, {40, 1}, {60, 1}, {80, 1}, {100, 1}, {120, 1}, {140, 1},
                             {160, 1}, {180, 1}, {200, 1}, {300, 45}}),
       317, false},
      // Two pulses: from 16 on the first position ends the phasing …
      {16, Line_With(kDark, {{100, 45}, {600, 45}}), 127, false},
      {40, Line_With(kDark, {{100, 45}, {600, 45}}), 127, false},
      // … while at 11 to 15 the last one of the line wins (the count starts
      // again after each: 127, then 610, then 638).
      {15, Line_With(kDark, {{100, 45}, {600, 45}}), 638, true},
      {11, Line_With(kDark, {{100, 45}, {600, 45}}), 638, true},
      // No 28 zeros: the offset stays.
      {16, Line_With(kDark, {{300, 27}}), 777, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << c.row << ", offset " << c.offset);
    Begin(c.row);
    receptionState.phaseOffset = 777;
    Phase(c.line);
    EXPECT_EQ(receptionState.phaseOffset.load(), c.offset);
    EXPECT_EQ(receptionState.phasingActive.load(), c.stillPhasing ? 1u : 0u);
    EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
  }
}

TEST_F(PhasingTest, InvertedPhasingFindsTheLineStartInItsPulseOfOnes) {
  // Mostly zeros with a pulse of 45 ones at 500: taken as inverted, and the
  // line start is the 28th sample of the pulse, not the 28th zero of the
  // background.
  Begin(16);
  Phase(Line_With(kLight, {{500, 45}}));
  EXPECT_EQ(receptionState.rasterOp.load(), kRopInverted);
  EXPECT_EQ(receptionState.phaseOffset.load(), 527u);
  EXPECT_EQ(receptionState.phasingActive.load(), 0u);

  // Before line 16 an inverted picture follows its pulse of ones line by line.
  Begin(12);
  Phase(Line_With(kLight, {{500, 45}}));
  Phase(Line_With(kLight, {{200, 45}}));
  EXPECT_EQ(receptionState.phaseOffset.load(), 227u);
  EXPECT_EQ(receptionState.phasingActive.load(), 1u);
}

TEST_F(PhasingTest, GeneratedPhasingLinesOfEitherPolarityLandInTheirPulse) {
  // The generator's phasing lines start with a white pulse of 45 samples
  // (Normal: white on black; Inverse: black on white). Shifted by 300
  // samples of leading silence, the pulse lies at 300 … 344 of each line.
  for (Polarity polarity : {Polarity::Normal, Polarity::Inverse}) {
    SCOPED_TRACE(polarity == Polarity::Normal ? "normal" : "inverse");
    FaxTransmission tx;
    tx.segments = {Silence(300.0 / kRate), Phasing_Lines(30, polarity)};
    Begin(11);
    std::vector<std::uint8_t> line(kPixels);
    for (std::uint32_t row = 11; row <= 16; ++row) {
      Render_Level_Line(tx, kPixels, LevelFormat{}, row, line.data());
      receptionState.rowCounter = row;
      Phase(line);
    }
    EXPECT_EQ(receptionState.phasingActive.load(), 0u);
    EXPECT_EQ(receptionState.phaseOffset.load(), 327u);
    EXPECT_EQ(receptionState.rasterOp.load(), polarity == Polarity::Inverse ? kRopInverted : kRopCopy);
  }
}

// Grey lines of the quadrature chain: the pulse is found by its shape and
// the line start put on its leading edge.
class GreyPhasingTest : public PhasingTest {
 protected:
  // A grey line: `rest` everywhere, `pulse` over 45 samples from `edge`
  // (around the end of the line too), noise of ±`noise` on every sample.
  std::vector<std::uint8_t> Grey_Line(int rest, int pulse, std::uint32_t edge, int noise, std::uint32_t seed) {
    std::vector<std::uint8_t> line(kPixels);
    std::minstd_rand random(seed);
    std::uniform_int_distribution<int> spread(-noise, noise);
    for (std::uint32_t i = 0; i < kPixels; ++i) {
      const bool inPulse = (i + kPixels - edge) % kPixels < 45;
      const int jitter = spread(random);
      line[i] = static_cast<std::uint8_t>(std::clamp((inPulse ? pulse : rest) + jitter, 0, 255));
    }
    return line;
  }
  void Phase_Grey(const std::vector<std::uint8_t>& line) {
    detection::Put_Line(*run, line);
    {
      CritSecGuard section;
      run->buffers->greyLine = true;
      ++run->buffers->greyLines;
    }
    Phase_Line(*run);
  }
  // A chart's line: dark with thin light strokes, no phasing line.
  static std::vector<std::uint8_t> Picture_Line(std::uint32_t row) {
    std::vector<std::uint8_t> line(kPixels, 0);
    for (std::uint32_t i = row % 13; i + 1 < kPixels; i += 37) line[i] = line[i + 1] = 255;
    return line;
  }
  // Phasing lines from row 11 on, the edge of line k (from 0) at e0 + drift
  // k rounded to whole samples (moved by up to `scatter` samples, to and
  // fro), then `pictureLines` lines of a chart. The row numbers go on; the
  // line after the last one is returned.
  std::uint32_t Receive(double e0, double drift, int noise, int phasingLines, int pictureLines, std::uint32_t row = 11,
                        int scatter = 0) {
    static constexpr int kScatter[7] = {0, 2, -1, 1, -2, 0, 1};
    for (int k = 0; k < phasingLines; ++k, ++row) {
      receptionState.rowCounter = row;
      const auto edge = static_cast<std::int64_t>(std::lround(e0 + drift * k)) + kScatter[k % 7] * scatter / 2;
      Phase_Grey(Grey_Line(255, 0, static_cast<std::uint32_t>((edge % kPixels + kPixels) % kPixels), noise, row));
    }
    for (int k = 0; k < pictureLines; ++k, ++row) {
      receptionState.rowCounter = row;
      Phase_Grey(Picture_Line(row));
    }
    return row;
  }
  static std::vector<int> Slant_Row() {
    std::vector<int> row;
    for (const auto& k : receptionState.slantCorrection) row.push_back(k.load());
    return row;
  }
};

// The line start on the pulse's leading edge, light pulses on dark lines
// or dark on light. Either convention's picture is written as it comes:
// a dark picture after the phasing (a black title band, a satellite
// picture) is no negative.
TEST_F(GreyPhasingTest, LineStartIsThePulsesLeadingEdgeForBothConventions) {
  struct Case {
    const char* what;
    int rest, pulse;
    std::uint32_t edge;
    int noise;
    int picture;  // grey of the picture lines that follow (255 black)
  };
  const Case cases[] = {
      {"light pulse on dark", 255, 0, 300, 0, 40},
      {"dark pulse on light, a chart", 0, 255, 300, 0, 40},
      {"dark pulse on light, a dark picture", 0, 255, 300, 0, 215},
      {"light pulse on dark, a dark picture", 255, 0, 300, 0, 215},
      {"across the line's end", 250, 10, 880, 0, 40},
      {"in heavy noise", 230, 30, 612, 110, 40},
      {"inverse in heavy noise, a dark picture", 25, 225, 17, 110, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(11);
    std::uint32_t row = 11;
    for (; row < 40 && receptionState.phasingActive.load() == 1; ++row) {
      receptionState.rowCounter = row;
      Phase_Grey(Grey_Line(c.rest, c.pulse, c.edge, c.noise, row));
    }
    EXPECT_EQ(receptionState.phasingActive.load(), 0u);
    EXPECT_EQ(row, 16u) << "five agreeing lines fix the start";
    EXPECT_NEAR(static_cast<double>(receptionState.phaseOffset.load()), c.edge, c.noise == 0 ? 0 : 2);
    const std::uint32_t start = receptionState.phaseOffset.load();
    for (int k = 0; k < 10; ++k, ++row) {
      receptionState.rowCounter = row;
      Phase_Grey(Grey_Line(c.picture, c.picture, 0, c.noise, row));
    }
    EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
    EXPECT_EQ(receptionState.polarityDecided.load(), 0u);
    EXPECT_EQ(receptionState.phaseOffset.load(), start) << "the picture lines leave the line start alone";
  }
}

TEST_F(GreyPhasingTest, PictureLinesAndStrayLinesDoNotFixTheStart) {
  // Lines of a chart (light with scattered dark strokes) are no phasing
  // lines: the phasing goes on, and gives up at line 80 with what it had.
  Begin(11);
  receptionState.phaseOffset = 7;
  for (std::uint32_t row = 11; row < 80; ++row) {
    std::vector<std::uint8_t> line(kPixels, 0);
    for (std::uint32_t i = row % 13; i < kPixels; i += 37) line[i] = line[i + 1] = 255;
    receptionState.rowCounter = row;
    Phase_Grey(line);
    ASSERT_EQ(receptionState.phasingActive.load(), 1u) << row;
  }
  receptionState.rowCounter = 80;
  Phase_Grey(std::vector<std::uint8_t>(kPixels, 0));
  EXPECT_EQ(receptionState.phasingActive.load(), 0u);
  EXPECT_EQ(receptionState.phaseOffset.load(), 7u);

  // Phasing lines with one stray line among them (a pulse elsewhere): the
  // stray one neither counts nor moves the result.
  Begin(11);
  const std::uint32_t edges[] = {400, 401, 700, 400, 399, 400};
  std::uint32_t row = 11;
  for (const std::uint32_t edge : edges) {
    receptionState.rowCounter = row++;
    Phase_Grey(Grey_Line(255, 0, edge, 0, row));
  }
  EXPECT_EQ(receptionState.phasingActive.load(), 0u);
  EXPECT_EQ(receptionState.phaseOffset.load(), 400u);

  // A new picture (the line number starts again) forgets the old lines.
  Begin(11);
  receptionState.rowCounter = 11;
  Phase_Grey(Grey_Line(255, 0, 100, 0, 1));
  EXPECT_EQ(receptionState.phaseOffset.load(), 100u) << "the display follows the latest pulse";
  EXPECT_EQ(receptionState.phasingActive.load(), 1u);
}

// Live, the writer advances the row number in its own thread, so the
// phasing may read one number twice or miss one. Those lines are still
// phasing lines of this picture: five of them fix the start. (Counting a
// repeated number as a new picture kept a live reception phasing into its
// chart now and then.)
TEST_F(GreyPhasingTest, RowNumbersSeenTwiceOrSkippedStillCount) {
  Begin(11);
  const std::uint32_t rows[] = {11, 11, 13, 14, 14};
  for (const std::uint32_t row : rows) {
    ASSERT_EQ(receptionState.phasingActive.load(), 1u) << row;
    receptionState.rowCounter = row;
    Phase_Grey(Grey_Line(255, 0, 500, 0, row));
  }
  EXPECT_EQ(receptionState.phasingActive.load(), 0u);
  EXPECT_EQ(receptionState.phaseOffset.load(), 500u);

  // A pause of the phasing between pictures forgets the old lines even if
  // the new picture's rows do not start lower: the same pulse again needs
  // five lines of its own.
  receptionState.rowCounter = 30;
  Phase_Grey(Grey_Line(255, 0, 500, 0, 1));
  receptionState.phasingActive = 1;
  for (std::uint32_t row = 30; row < 34; ++row) {
    receptionState.rowCounter = row;
    Phase_Grey(Grey_Line(255, 0, 500, 0, row));
  }
  EXPECT_EQ(receptionState.phasingActive.load(), 1u) << "four lines of the new picture are not yet five";
}

// A sound card whose clock is off: the pulse edge drifts from phasing line
// to phasing line. The drift goes into the pass lengths (whole samples
// spread over nine lines), the line start moves to the latest phasing
// line's edge, and from there follows what the nine-line cycle leaves:
// after the 30 phasing lines (the measuring ends three lines into the
// picture, line 32 from the first) and 300 picture lines it stands at
// e0 + 32 d + (d − cycle ÷ 9) · 297. A shift by hand on the way is kept.
TEST_F(GreyPhasingTest, DriftingEdgesGoIntoThePassLengthsAndTheLineStartFollowsTheRest) {
  struct Case {
    const char* what;
    double e0, drift;
    int noise;
    int cycle;  // samples over nine lines
  };
  const Case cases[] = {
      {"later by 0.7 a line", 300, 0.7, 40, 6},
      {"earlier by 0.38 a line, across the line's start", 1, -0.38, 40, -3},
      {"later by 0.85, across the line's end, no noise", 880, 0.85, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(11);
    std::uint32_t row = Receive(c.e0, c.drift, c.noise, 30, 150);
    EXPECT_EQ(receptionState.phasingActive.load(), 0u);
    const std::vector<int> slant = Slant_Row();
    int total = 0;
    for (int k : slant) total += k;
    EXPECT_EQ(total, c.cycle);
    EXPECT_LE(*std::max_element(slant.begin(), slant.end()) - *std::min_element(slant.begin(), slant.end()), 1)
        << "spread evenly over the cycle";
    receptionState.phaseOffset = (receptionState.phaseOffset.load() + 100) % kPixels;
    Receive(0, 0, 0, 0, 150, row);
    const double rest = c.drift - c.cycle / 9.0;
    const double expected = c.e0 + 32 * c.drift + rest * 297 + 100;
    const double wrapped = std::fmod(std::fmod(expected, kPixels) + kPixels, kPixels);
    EXPECT_NEAR(static_cast<double>(receptionState.phaseOffset.load()), wrapped, 2.0);
  }
}

// At 0 dB a few phasing lines' pulses come out some samples off the rest
// (noise bursts on an edge). Left in the fit they tilt the drift; the
// rest of the lines lie on the line and tell them apart.
TEST_F(GreyPhasingTest, EdgesFarOffTheRestDoNotTiltTheDrift) {
  struct Case {
    const char* what;
    int early, late;  // how far off two early and two late lines' edges are
  };
  const Case cases[] = {
      {"early ones late, late ones early", 7, -7},
      {"early ones early, late ones late", -6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(11);
    const double e0 = 300, drift = 0.4;
    std::uint32_t row = 11;
    for (int k = 0; k < 30; ++k, ++row) {
      receptionState.rowCounter = row;
      const int off = k == 9 || k == 10 ? c.early : (k == 26 || k == 27 ? c.late : 0);
      const auto edge = static_cast<std::int64_t>(std::lround(e0 + drift * k)) + off;
      Phase_Grey(Grey_Line(255, 0, static_cast<std::uint32_t>(edge % kPixels), 20, row));
    }
    for (int k = 0; k < 5; ++k, ++row) {
      receptionState.rowCounter = row;
      Phase_Grey(Picture_Line(row));
    }
    int total = 0;
    for (int k : Slant_Row()) total += k;
    EXPECT_EQ(total, 4) << "nine lines of 0.4";
  }
}

// What the grey chain hands on is cut from one stream: the line buffer
// holds this pass with the previous one before it (rowBase), and with a
// clock error a pulse that crosses the pass's start lies partly in the
// previous pass. Read as a circle, the pass's own end stood in for that
// part, a drift's length off: each edge across the start landed one drift
// early, and the drift measured over the phasing came out too steep (at
// 60 lines per minute and −200 ppm the chart slanted until the picture
// lines took over).
TEST_F(GreyPhasingTest, EdgesCrossingThePassStartInAStreamKeepTheirDrift) {
  struct Case {
    const char* what;
    double e0, drift;
    int noise;
    int cycle;
  };
  const Case cases[] = {
      {"earlier by 0.85 a line, from just after the start", 12, -0.85, 0, -8},
      {"later by 0.85 a line, from just before the end", 892, 0.85, 0, 8},
      {"earlier by 0.85 a line, in noise", 12, -0.85, 40, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(11);
    // Transmitted line j: its pulse from j (n + drift) + e0 on, 45 samples
    // light on dark; then chart lines, light strokes on dark.
    const int phasingLines = 30, pictureLines = 300;
    const double period = kPixels + c.drift;
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> spread(-c.noise, c.noise);
    // A sample is the mean over its interval, so the pulse's edges fall
    // between whole samples as the drift carries them.
    const auto sample = [&](std::int64_t t) {
      const double j = std::floor((static_cast<double>(t) - c.e0) / period);
      const double into = static_cast<double>(t) - c.e0 - j * period;
      double grey = 0;
      if (j < phasingLines) {
        const double light = std::clamp(45 - into, 0.0, 1.0) + std::clamp(into + 1 - period, 0.0, 1.0);
        grey = 255 * (1 - light);
      } else {
        grey = static_cast<std::int64_t>(into) % 37 < 2 ? 0 : 255;
      }
      return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(grey)) + spread(random), 0, 255));
    };
    std::vector<std::uint8_t> previous(kPixels), pass(kPixels);
    for (std::uint32_t i = 0; i < kPixels; ++i) previous[i] = sample(static_cast<std::int64_t>(i) - kPixels);
    std::uint32_t row = 11;
    std::uint32_t fixed = 0;
    bool fixing = true;
    for (int k = 0; k < phasingLines + pictureLines; ++k, ++row) {
      for (std::uint32_t i = 0; i < kPixels; ++i) pass[i] = sample(std::int64_t{k} * kPixels + i);
      receptionState.rowCounter = row;
      detection::Put_GreyPass(*run, previous, pass);
      Phase_Line(*run);
      previous = pass;
      // The start as it was fixed (the measuring then follows the drift).
      if (fixing && receptionState.phasingActive.load() == 0) {
        fixed = receptionState.phaseOffset.load();
        fixing = false;
      }
    }
    // Fixed on the fifth line, at the median of the five edges.
    EXPECT_NEAR(static_cast<double>(fixed), std::fmod(c.e0 + 2 * c.drift + kPixels, kPixels), 2.0);
    const std::vector<int> slant = Slant_Row();
    int total = 0;
    for (int k : slant) total += k;
    EXPECT_EQ(total, c.cycle);
    const double rest = c.drift - c.cycle / 9.0;
    const double expected = c.e0 + 32 * c.drift + rest * 297;
    const double wrapped = std::fmod(std::fmod(expected, kPixels) + kPixels, kPixels);
    EXPECT_NEAR(static_cast<double>(receptionState.phaseOffset.load()), wrapped, c.noise == 0 ? 1.0 : 2.0);
  }
}

// Edges that stay put, clean, in noise or scattered by a sample or two
// (a drift that small is the scatter's, not the clock's), and too few
// phasing lines to tell a drift: no correction, and the line start stays
// where the phasing fixed it.
TEST_F(GreyPhasingTest, StraightOrShortPhasingGetsNoCorrection) {
  struct Case {
    const char* what;
    double drift;
    int noise, lines, scatter;
  };
  const Case cases[] = {
      {"straight", 0, 0, 30, 0},
      {"straight in heavy noise", 0, 110, 30, 0},
      {"straight, edges scattered by two samples", 0, 0, 30, 2},
      {"drifting over too few lines", 0.7, 0, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(11);
    const std::uint32_t row = Receive(400, c.drift, c.noise, c.lines, 5, 11, c.scatter);
    EXPECT_EQ(receptionState.phasingActive.load(), 0u);
    const std::uint32_t fixed = receptionState.phaseOffset.load();
    Receive(0, 0, 0, 0, 300, row);
    EXPECT_EQ(Slant_Row(), std::vector<int>(9, 0));
    EXPECT_EQ(receptionState.phaseOffset.load(), fixed);
  }
}

// The measured drift belongs to its picture: the stop signal and the next
// start signal drop it, the next picture's phasing measures afresh, and
// the user's own corrections stay as they were throughout.
TEST_F(GreyPhasingTest, ANewPictureStartsWithoutThePreviousPicturesDrift) {
  Begin(11);
  receptionState.activeCorrection[3] = 2;
  Receive(300, 0.7, 0, 30, 5);
  EXPECT_NE(Slant_Row(), std::vector<int>(9, 0));
  EXPECT_EQ(receptionState.activeCorrection[3].load(), 2);
  Recognise_StopSignal(false);
  EXPECT_EQ(Slant_Row(), std::vector<int>(9, 0));

  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "stop, then start" : "start without a stop");
    Begin(11);
    Receive(300, 0.7, 0, 30, 5);
    ASSERT_NE(Slant_Row(), std::vector<int>(9, 0));
    if (stopFirst) {
      Recognise_StopSignal(false);
      receptionState.rowCounter = 1;
      Phase_Grey(Picture_Line(1));
    }
    Recognise_StartSignal(576);
    EXPECT_EQ(Slant_Row(), std::vector<int>(9, 0));
    // The new picture's phasing lines stay put: its line start is theirs,
    // and nothing of the old drift moves it.
    const std::uint32_t row = Receive(500, 0, 0, 30, 5);
    EXPECT_EQ(receptionState.phaseOffset.load(), 500u);
    Receive(0, 0, 0, 0, 300, row);
    EXPECT_EQ(receptionState.phaseOffset.load(), 500u);
    EXPECT_EQ(Slant_Row(), std::vector<int>(9, 0));
  }
  EXPECT_EQ(receptionState.activeCorrection[3].load(), 2);
  receptionState.activeCorrection[3] = 0;
}

TEST_F(PhasingTest, DoesNothingBeforeLineElevenOutsidePhasingOrInModeTwo) {
  struct Case {
    std::uint32_t row;
    std::uint32_t phasingActive;
    std::uint8_t mode;
  };
  for (const Case c : {Case{10, 1, kModeHalfAuto}, Case{16, 0, kModeAuto},
                       Case{16, 1, kModeManualAuto}}) {
    Begin(c.row, c.mode);
    receptionState.phasingActive = c.phasingActive;
    receptionState.phaseOffset = 5;
    Phase(Line_With(kLight, {{500, 45}}));
    EXPECT_EQ(receptionState.phaseOffset.load(), 5u);
    EXPECT_EQ(receptionState.rasterOp.load(), kRopCopy);
  }
}

TEST_F(PhasingTest, ThreadEndsAtOnceInModeTwoAndWithTheRunOtherwise) {
  for (std::uint8_t mode : {kModeManualAuto, kModeAuto}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Begin(16, mode);
    detection::Put_Line(*run, Line_With(kDark, {{300, 45}}));
    std::atomic<bool> ended{false};
    std::thread worker([&] {
      Phasing_Thread(run);
      ended = true;
    });
    Sem_Post(*run->sems.startGate);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    if (mode == kModeAuto) {
      while (receptionState.phasingActive.load() == 1 && std::chrono::steady_clock::now() < deadline) {
        Sem_Post(*run->sems.phasing);
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_EQ(receptionState.phaseOffset.load(), 327u);
      EXPECT_FALSE(ended.load());  // phasing done, the thread waits for the next picture
      // A line without a pulse cannot end the phasing, so only the
      // thread's end clears the flag.
      detection::Put_Line(*run, std::vector<std::uint8_t>(kPixels, kDark));
      receptionState.phasingActive = 1;
      receptionState.startMode = 0;
      Sem_Post(*run->sems.phasing);
    }
    while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(ended.load());
    worker.join();
    EXPECT_EQ(receptionState.phasingActive.load(), 0u);
  }
}

}  // namespace
