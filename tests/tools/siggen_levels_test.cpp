// Converter-level rendering: start and stop alternation, phasing pulse,
// picture layout, line grid, and the helpers for the serial converters.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

#include "tools/siggen.h"

namespace {

// Rising edges of bit 0 between neighbouring samples of a line.
int Rising_Edges(const std::uint8_t* line, int n) {
  int edges = 0;
  for (int i = 0; i + 1 < n; ++i)
    if (!(line[i] & 1) && (line[i + 1] & 1)) ++edges;
  return edges;
}

std::shared_ptr<const GreyImage> Image(int w, int h, std::vector<std::uint8_t> px) {
  auto img = std::make_shared<GreyImage>();
  img->width = w;
  img->height = h;
  img->pixels = std::move(px);
  return img;
}

FaxTransmission Only(std::vector<SignalSegment> segments, int lpm = 120) {
  FaxTransmission tx;
  tx.linesPerMinute = lpm;
  tx.segments = std::move(segments);
  return tx;
}

const LevelFormat kBrightness{0, 255, true, 1};  // sample value = brightness

struct ToneCase {
  double hz;
  int lpm;
  int n;  // samples per line
};

std::ostream& operator<<(std::ostream& os, const ToneCase& c) {
  return os << c.hz << " Hz at " << c.lpm << " lpm, " << c.n << " samples per line";
}

class AlternationTest : public ::testing::TestWithParam<ToneCase> {};

// A tone detector counts rising edges of bit 0 per line; "f Hz" must give f
// full cycles per second, i.e. f * 60 / lpm edges per line, whatever the
// polarity of the converter.
TEST_P(AlternationTest, EdgesPerLineMatchFullCyclesPerSecond) {
  const ToneCase c = GetParam();
  const FaxTransmission tx = Only({Start_Signal(c.hz, 5.0)}, c.lpm);
  const double perLine = c.hz * 60.0 / c.lpm;
  for (const LevelFormat& format : {LevelFormat{255, 0, false, 1}, LevelFormat{0, 1, false, 1}}) {
    const std::vector<std::uint8_t> all = Render_Levels(tx, c.n, format);
    const std::int64_t fullLines = Segment_Start_Sample(tx, 1, c.n * c.lpm / 60.0) / c.n;
    ASSERT_GE(fullLines, 5);
    for (std::int64_t k = 0; k < fullLines; ++k) {
      const int edges = Rising_Edges(all.data() + k * c.n, c.n);
      EXPECT_NEAR(edges, perLine, 1.0) << "line " << k;
    }
    // Over the whole signal, no cycle is lost or doubled at line joins.
    const int total = Rising_Edges(all.data(), static_cast<int>(fullLines * c.n));
    EXPECT_NEAR(total, perLine * fullLines, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(StartAndStopTones, AlternationTest,
                         ::testing::Values(ToneCase{300, 120, 905}, ToneCase{675, 120, 905},
                                           ToneCase{450, 120, 905}, ToneCase{300, 120, 1150},
                                           ToneCase{675, 120, 1150}, ToneCase{300, 60, 1810},
                                           ToneCase{675, 360, 383}, ToneCase{300, 120, 4000},
                                           ToneCase{450, 240, 480}));

TEST(Alternation, CycleIsWhiteFirstThenBlack) {
  // 100 samples per line at 120 lines per minute: 200 samples/s; 20 Hz is
  // 10 samples per cycle, 5 white then 5 black.
  const FaxTransmission tx = Only({Start_Signal(20.0, 1.0)});
  std::vector<std::uint8_t> line(100);
  Render_Level_Line(tx, 100, kBrightness, 0, line.data());
  for (int j = 0; j < 100; ++j) EXPECT_EQ(line[j], (j % 10) < 5 ? 255 : 0) << j;
}

struct PulseCase {
  int n;
  int lpm;
  int expectedPulse;
};

std::ostream& operator<<(std::ostream& os, const PulseCase& c) {
  return os << c.n << " samples per line at " << c.lpm << " lpm";
}

class PhasingTest : public ::testing::TestWithParam<PulseCase> {};

// The phasing thread of the receiver finds the line start by the pulse, and
// polarity by the share of each level: both depend on the pulse being 5 % of
// the line, at the line start, in every line.
TEST_P(PhasingTest, PulseIsFivePercentAtLineStartInBothPolarities) {
  const PulseCase c = GetParam();
  for (const Polarity pol : {Polarity::Normal, Polarity::Inverse}) {
    const FaxTransmission tx = Only({Phasing_Lines(6, pol)}, c.lpm);
    ASSERT_EQ(Level_Line_Count(tx, c.n), 6);
    EXPECT_EQ(Pulse_Samples(tx, c.n * c.lpm / 60.0), c.expectedPulse);
    const std::uint8_t pulse = pol == Polarity::Normal ? 255 : 0;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(c.n));
    for (int k = 0; k < 6; ++k) {
      Render_Level_Line(tx, c.n, kBrightness, k, line.data());
      for (int j = 0; j < c.n; ++j)
        ASSERT_EQ(line[j], j < c.expectedPulse ? pulse : 255 - pulse) << "line " << k << " sample " << j;
    }
    EXPECT_NEAR(100.0 * c.expectedPulse / c.n, 5.0, 51.0 / c.n);  // within half a sample
  }
}

INSTANTIATE_TEST_SUITE_P(LineLengths, PhasingTest,
                         ::testing::Values(PulseCase{905, 120, 45}, PulseCase{1150, 120, 58},
                                           PulseCase{4000, 120, 200}, PulseCase{480, 120, 24},
                                           PulseCase{1206, 90, 60}, PulseCase{301, 360, 15}));

TEST(Phasing, LeadingSilenceMovesThePulseInsideTheReceiverLine) {
  // 0.1 s of silence at 1810 samples/s = 181 samples before the first line.
  const FaxTransmission tx = Only({Silence(0.1), Phasing_Lines(3)});
  std::vector<std::uint8_t> line(905);
  Render_Level_Line(tx, 905, kBrightness, 1, line.data());
  for (int j = 0; j < 905; ++j) {
    const bool inPulse = j >= 181 && j < 181 + 45;
    ASSERT_EQ(line[j], inPulse ? 255 : 0) << j;
  }
}

// The engine tests compute the expected picture from this layout: pulse of P
// samples, then column x = (j - P) * W / (L - P) of image row k.
TEST(Picture, ContentFollowsThePulseResampledByNearestColumn) {
  const auto img = Image(4, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  const int n = 100;  // pulse 5, content 95 samples
  for (const Polarity pol : {Polarity::Normal, Polarity::Inverse}) {
    const FaxTransmission tx = Only({Picture_Lines(img, pol)});
    ASSERT_EQ(Level_Line_Count(tx, n), 3);
    std::vector<std::uint8_t> line(n);
    for (int k = 0; k < 3; ++k) {
      Render_Level_Line(tx, n, kBrightness, k, line.data());
      for (int j = 0; j < n; ++j) {
        int v = 255;
        if (j >= 5) {
          const int x = (j - 5) * 4 / 95;
          v = img->pixels[k * 4 + x];
        }
        if (pol == Polarity::Inverse) v = 255 - v;
        ASSERT_EQ(line[j], v) << "line " << k << " sample " << j;
      }
      // Every column shows up, in order, in nearly equal shares.
      EXPECT_EQ(line[5], pol == Polarity::Normal ? img->pixels[k * 4] : 255 - img->pixels[k * 4]);
      EXPECT_EQ(line[n - 1],
                pol == Polarity::Normal ? img->pixels[k * 4 + 3] : 255 - img->pixels[k * 4 + 3]);
    }
  }
}

TEST(Picture, TwoLevelFormatThresholdsGreyAtHalf) {
  const auto img = Image(3, 1, {0, 127, 128});
  const FaxTransmission tx = Only({Picture_Lines(img)});
  std::vector<std::uint8_t> line(60);  // pulse 3, content 57: 19 per column
  Render_Level_Line(tx, 60, LevelFormat{}, 0, line.data());
  EXPECT_EQ(line[0], 0);     // white pulse
  EXPECT_EQ(line[3], 255);   // black
  EXPECT_EQ(line[22], 255);  // 127 is still black
  EXPECT_EQ(line[41], 0);    // 128 is white
}

TEST(Timeline, StandardTransmissionSegmentsFallOnLineBoundaries) {
  auto img = std::make_shared<GreyImage>(Draw_Weather_Chart(200, 50));
  const FaxTransmission tx = Standard_Transmission(img, 120, 576, 30);
  EXPECT_EQ(Check_Transmission(tx), "");
  const double rate = 905 * 120 / 60.0;
  // start 10 lines, phasing 30, picture 50, stop 10, black 20.
  const int expected[] = {0, 10, 40, 90, 100, 120};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(Segment_Start_Sample(tx, i, rate), expected[i] * 905LL) << i;
  EXPECT_EQ(Level_Line_Count(tx, 905), 120);
  EXPECT_DOUBLE_EQ(Transmission_Seconds(tx), 60.0);
  // The line before the picture is phasing (pulse), the picture's first
  // line begins with the pulse, the tail is black.
  EXPECT_EQ(Tone_At(tx, rate, 40 * 905 - 1).kind, SegmentKind::Phasing);
  EXPECT_EQ(Tone_At(tx, rate, 40 * 905).kind, SegmentKind::Picture);
  EXPECT_EQ(Tone_At(tx, rate, 40 * 905).brightness, 1.0);
  EXPECT_EQ(Tone_At(tx, rate, 119 * 905).brightness, 0.0);
  EXPECT_EQ(Tone_At(tx, rate, 120 * 905).kind, SegmentKind::Silence);

  const FaxTransmission narrow = Standard_Transmission(img, 120, 288, 30);
  EXPECT_EQ(narrow.segments[0].alternationHz, 675.0);
  EXPECT_EQ(tx.segments[0].alternationHz, 300.0);
}

TEST(Timeline, DemoLastsAboutTwoMinutesWithTheStandardTones) {
  const FaxTransmission demo = Demo_Transmission();
  EXPECT_EQ(Check_Transmission(demo), "");
  EXPECT_DOUBLE_EQ(Transmission_Seconds(demo), 111.0);
  EXPECT_EQ(demo.linesPerMinute, 120);
  ASSERT_EQ(demo.segments.size(), 6u);
  EXPECT_EQ(demo.segments[1].alternationHz, 300.0);
  EXPECT_EQ(demo.segments[3].image->height, 150);
  EXPECT_EQ(demo.segments[3].image->width, 1720);
}

TEST(Timeline, FractionalLineLengthsDoNotDrift) {
  // 8000 samples/s at 90 lines per minute: 5333.33 samples per line.
  const FaxTransmission tx = Only({Silence(0.25), Phasing_Lines(3000)}, 90);
  for (int k = 0; k <= 3000; k += 7) {
    const std::int64_t expected = std::llround(2000.0 + k * 16000.0 / 3.0);
    ASSERT_EQ(Line_Start_Sample(tx, 1, k, 8000), expected) << k;
  }
  EXPECT_EQ(Segment_Start_Sample(tx, 2, 8000), 2000 + 3000LL * 16000 / 3);
}

TEST(Timeline, CheckRefusesUnusableDescriptions) {
  auto img = std::make_shared<GreyImage>(Draw_Weather_Chart(20, 20));
  FaxTransmission good = Standard_Transmission(img, 120, 576);
  EXPECT_EQ(Check_Transmission(good), "");
  FaxTransmission slow = good;
  slow.linesPerMinute = 59;
  FaxTransmission fast = good;
  fast.linesPerMinute = 361;
  FaxTransmission pulse = good;
  pulse.pulseFraction = 0.6;
  FaxTransmission negative = Only({Silence(-1)});
  FaxTransmission nan = Only({Start_Signal(NAN)});
  FaxTransmission noImage = Only({Picture_Lines(nullptr)});
  FaxTransmission emptyImage = Only({Picture_Lines(std::make_shared<GreyImage>())});
  FaxTransmission level = Only({Constant_Level(1.5, 1)});
  for (const FaxTransmission* bad : {&slow, &fast, &pulse, &negative, &nan, &noImage, &emptyImage, &level})
    EXPECT_NE(Check_Transmission(*bad), "");
}

TEST(Noise, LevelNoiseIsRandomButRepeatableBySeed) {
  const FaxTransmission tx = Only({Noise(10)});
  std::vector<std::uint8_t> a(905), b(905), c(905);
  Render_Level_Line(tx, 905, LevelFormat{255, 0, false, 7}, 3, a.data());
  Render_Level_Line(tx, 905, LevelFormat{255, 0, false, 7}, 3, b.data());
  Render_Level_Line(tx, 905, LevelFormat{255, 0, false, 8}, 3, c.data());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  int black = 0;
  for (std::uint8_t v : a) {
    ASSERT_TRUE(v == 0 || v == 255);
    black += v == 255;
  }
  EXPECT_NEAR(black, 905 / 2, 80);
  // Silence is the white level.
  const FaxTransmission quiet = Only({Silence(1)});
  Render_Level_Line(quiet, 905, LevelFormat{}, 0, a.data());
  EXPECT_EQ(a, std::vector<std::uint8_t>(905, 0));
}

// The receiver's status-line filter, as the converter's documentation states
// it: keep the code at i when more than 4 of the pairs i … i+9 differ.
std::vector<std::uint8_t> Status_Filter(const std::vector<std::uint8_t>& polls, std::size_t m) {
  const auto code = [](std::uint8_t s) -> std::uint8_t {
    return static_cast<std::uint8_t>(((s & 0x80) - 0x7F) | ((s & 0x40) - 0x3E) | ((s & 0x20) - 0x1C) |
                                     ((s & 0x10) - 0x08));
  };
  std::vector<std::uint8_t> out(m);
  for (std::size_t i = 0; i < m; ++i) {
    int t = 0;
    for (std::size_t k = 0; k < 9; ++k) t += code(polls[i + k]) != code(polls[i + k + 1]);
    out[i] = t > 4 ? code(polls[i]) : 0;
  }
  return out;
}

TEST(StatusPolls, FilterRecoversTheLevelsAdvancedByFive) {
  // Runs of 9 and more (and one of 5) of each level.
  std::vector<std::uint8_t> levels;
  for (int run : {20, 9, 12, 30, 5, 40, 14, 25}) {
    const std::uint8_t v = levels.empty() || levels.back() == 0 ? 1 : 0;
    levels.insert(levels.end(), static_cast<std::size_t>(run), v);
  }
  StatusPollState state;
  std::vector<std::uint8_t> polls(levels.size());
  // In two calls: the CTS state must carry over.
  Status_Polls_From_Levels(state, levels.data(), 50, polls.data());
  Status_Polls_From_Levels(state, levels.data() + 50, levels.size() - 50, polls.data() + 50);
  for (std::uint8_t p : polls) ASSERT_TRUE(p == 0 || p == 0x10);
  const std::size_t m = levels.size() - 10;
  const std::vector<std::uint8_t> kept = Status_Filter(polls, m);
  for (std::size_t i = 0; i + 5 < m; ++i) {
    EXPECT_EQ(kept[i] != 0, levels[i + 5] == 1) << i;
    if (kept[i]) {
      EXPECT_TRUE(kept[i] == 0xFF || kept[i] == 0xEF);
    }
  }
}

TEST(StatusPolls, RunsShorterThanFiveVanish) {
  std::vector<std::uint8_t> levels(60, 0);
  for (int i = 20; i < 24; ++i) levels[i] = 1;  // four white samples
  StatusPollState state;
  std::vector<std::uint8_t> polls(levels.size());
  Status_Polls_From_Levels(state, levels.data(), levels.size(), polls.data());
  const std::vector<std::uint8_t> kept = Status_Filter(polls, 50);
  EXPECT_EQ(kept, std::vector<std::uint8_t>(50, 0));
}

TEST(ComparatorPolls, DsrFollowsBitZeroOfTheLevel) {
  const std::uint8_t levels[] = {0, 255, 1, 254, 0, 0xFF};
  std::uint8_t polls[6];
  Comparator_Polls_From_Levels(levels, 6, polls);
  const std::uint8_t expected[] = {0, 0x20, 0x20, 0, 0, 0x20};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(polls[i], expected[i]) << i;
}

TEST(SerialData, CharsPerSecondFollowTheFrame) {
  struct Case { int baud, bits; bool two; int expected; };
  for (const Case c : {Case{9600, 8, false, 960}, Case{9600, 8, true, 872}, Case{4800, 7, false, 533},
                       Case{19200, 5, false, 2742}})
    EXPECT_EQ(Serial_Chars_Per_Second(c.baud, c.bits, c.two), c.expected);
}

TEST(SerialData, FlagsMarkStartAndStopAndValuesFitTheDataBits) {
  const auto img = Image(2, 1, {0, 255});
  const FaxTransmission tx =
      Only({Start_Signal(300, 0.5), Picture_Lines(img), Stop_Signal(450, 0.5)});
  SerialFormat f;
  f.levels = LevelFormat{63, 0, true, 1};
  f.dataBits = 7;
  f.startFlag = 0x40;  // "Bit 7"
  f.stopFlag = 0x80;   // outside 7 data bits: cannot be sent
  const int n = 480;
  ASSERT_EQ(Level_Line_Count(tx, n), 3);
  std::vector<std::uint8_t> line(n);
  Render_Serial_Line(tx, n, f, 0, line.data());
  for (std::uint8_t c : line) ASSERT_TRUE(c == 0x40 || c == (0x40 | 63)) << int(c);
  Render_Serial_Line(tx, n, f, 1, line.data());
  EXPECT_EQ(line[0], 0);    // white pulse
  EXPECT_EQ(line[30], 63);  // black half of the picture
  EXPECT_EQ(line[n - 1], 0);
  for (std::uint8_t c : line) ASSERT_EQ(c & 0xC0, 0);
  Render_Serial_Line(tx, n, f, 2, line.data());
  for (std::uint8_t c : line) ASSERT_LE(c, 0x7F);
}

TEST(Chart, DrawsTheSamePictureOfBlackAndWhiteAtAnySize) {
  for (const auto& [w, h] : {std::pair{16, 16}, std::pair{905, 200}, std::pair{1720, 400}, std::pair{37, 1000}}) {
    const GreyImage a = Draw_Weather_Chart(w, h);
    const GreyImage b = Draw_Weather_Chart(w, h);
    ASSERT_EQ(a.width, w);
    ASSERT_EQ(a.height, h);
    ASSERT_EQ(a.pixels.size(), static_cast<std::size_t>(w) * h);
    EXPECT_EQ(a.pixels, b.pixels);
    std::size_t black = 0;
    for (std::uint8_t v : a.pixels) {
      ASSERT_TRUE(v == 0 || v == 255);
      black += v == 0;
    }
    EXPECT_GT(black, 0u);
    EXPECT_LT(black, a.pixels.size());
    // At a useful size, a chart is mostly white paper with a fair amount of
    // ink (a tiny one is mostly frame).
    if (w >= 200 && h >= 200) {
      EXPECT_GT(black, a.pixels.size() / 50) << w << "x" << h;
      EXPECT_LT(black, a.pixels.size() / 4) << w << "x" << h;
    }
  }
}

}  // namespace
