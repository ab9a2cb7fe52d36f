// The drum speed read off phasing lines by their fold, on grey streams
// made here (255 black, 0 white, 8000 values a second) so each case shows
// one property of the fold: the true period wins over its multiples and
// fractions, both conventions, a line start anywhere, and nothing is found
// in lines that are no phasing lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/drum_speed.h"

namespace {

// `seconds` of lines at `lpm`: each line one level with a pulse of 5 % of
// the other from `start` (a fraction of the line) on, plus Gaussian noise of
// `noise` grey values.
std::vector<std::uint8_t> Phasing_Stream(int lpm, double seconds, double start, bool inverse, double noise,
                                         unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, noise);
  const double line = 8000.0 * 60.0 / lpm;
  const auto count = static_cast<std::size_t>(seconds * 8000);
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    double place = std::fmod(static_cast<double>(i) / line - start + 1.0, 1.0);
    const bool pulse = place < 0.05;
    const double level = (pulse != inverse) ? 0.0 : 255.0;
    out[i] = static_cast<std::uint8_t>(std::clamp(level + (noise > 0 ? gauss(random) : 0.0), 0.0, 255.0));
  }
  return out;
}

DrumSpeedFold Fold_Of(const std::vector<std::uint8_t>& stream) {
  DrumSpeedFinder finder;
  Feed_DrumSpeedFinder(finder, stream.data(), static_cast<std::uint32_t>(stream.size()));
  return Find_DrumSpeed(finder, DrumSpeedFinder::kHistory);
}

TEST(DrumSpeed, EverySpeedIsFoundInEitherConventionWhereverTheLineStarts) {
  for (const int lpm : {60, 90, 120, 180, 240, 360}) {
    for (const bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << lpm << " lines per minute" << (inverse ? ", inverse" : ""));
      const double start = 0.37;
      // Noise as the quadrature chain leaves it at a few dB: a single line
      // could not show its pulse, the fold does.
      const DrumSpeedFold fold = Fold_Of(Phasing_Stream(lpm, 6.0, start, inverse, 120.0, 5));
      EXPECT_EQ(fold.lpm, lpm);
      EXPECT_EQ(fold.inverse, inverse);
      EXPECT_NEAR(fold.edge, start, 0.015);
    }
  }
}

TEST(DrumSpeed, NoPhasingNoSpeed) {
  // Too short a stream, an even level, noise, and lines of a chart (the same
  // columns every line, but many of them dark).
  EXPECT_EQ(Fold_Of(Phasing_Stream(120, 1.0, 0.0, false, 0.0, 1)).lpm, 0) << "one second";
  EXPECT_EQ(Fold_Of(std::vector<std::uint8_t>(48000, 255)).lpm, 0) << "black";
  EXPECT_EQ(Fold_Of(Phasing_Stream(120, 6.0, 0.0, false, 500.0, 2)).lpm, 0) << "noise only";
  std::mt19937 random(3);
  std::vector<std::uint8_t> column(4000);
  for (std::size_t i = 0; i < column.size(); i += 40) {
    const std::uint8_t v = random() % 3 == 0 ? 255 : 0;
    for (std::size_t k = i; k < i + 40; ++k) column[k] = v;
  }
  std::vector<std::uint8_t> chart;
  for (int line = 0; line < 12; ++line) chart.insert(chart.end(), column.begin(), column.end());
  EXPECT_EQ(Fold_Of(chart).lpm, 0) << "chart lines";
}

TEST(DrumSpeed, OnlyWhatFollowsAClearCounts) {
  DrumSpeedFinder finder;
  const auto before = Phasing_Stream(240, 6.0, 0.2, false, 0.0, 1);
  Feed_DrumSpeedFinder(finder, before.data(), static_cast<std::uint32_t>(before.size()));
  EXPECT_EQ(Find_DrumSpeed(finder, DrumSpeedFinder::kHistory).lpm, 240);
  Clear_DrumSpeedFinder(finder);
  EXPECT_EQ(DrumSpeed_Values(finder), 0u);
  const auto after = Phasing_Stream(90, 4.0, 0.6, false, 0.0, 1);
  Feed_DrumSpeedFinder(finder, after.data(), static_cast<std::uint32_t>(after.size()));
  const DrumSpeedFold fold = Find_DrumSpeed(finder, DrumSpeedFinder::kHistory);
  EXPECT_EQ(fold.lpm, 90) << "the 240 lines before the clear are not folded with them";

  // Samples skipped are counted: the pulse's place stays that of the
  // whole stream (a line of 5333.3 samples begins at sample 12345).
  DrumSpeedFinder skipping;
  Skip_DrumSpeedFinder(skipping, 12345);
  EXPECT_EQ(DrumSpeed_Values(skipping), 0u);
  Feed_DrumSpeedFinder(skipping, after.data(), static_cast<std::uint32_t>(after.size()));
  const DrumSpeedFold placed = Find_DrumSpeed(skipping, DrumSpeedFinder::kHistory);
  EXPECT_EQ(placed.lpm, 90);
  EXPECT_NEAR(placed.edge, std::fmod(12345 / (480000.0 / 90) + 0.6, 1.0), 0.015);
}

}  // namespace
