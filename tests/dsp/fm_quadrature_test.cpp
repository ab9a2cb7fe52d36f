#include "dsp/fm_quadrature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr float kRate = 8000.0f;

// Unsigned 8-bit audio of a tone that follows `hz(i)` sample by sample,
// continuous in phase, at `amplitude` around 128.
template <typename F>
std::vector<std::uint8_t> Tone(std::size_t count, F hz, double amplitude = 100.0) {
  std::vector<std::uint8_t> out(count);
  double phase = 0.3;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(std::lround(128.0 + amplitude * std::sin(phase)));
    phase += 2.0 * std::numbers::pi * hz(i) / kRate;
  }
  return out;
}

double Mean(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += v[i];
  return sum / static_cast<double>(to - from);
}

std::vector<std::uint8_t> Demodulate(QuadratureDemod& d, const std::vector<std::uint8_t>& audio) {
  std::vector<std::uint8_t> out(audio.size());
  Demodulate_Quadrature(d, audio.data(), out.data(), static_cast<std::uint32_t>(audio.size()));
  return out;
}

TEST(QuadratureDemod, SteadyTonesMapLinearlyFromWhiteToBlack) {
  const struct {
    double hz, value;
  } cases[] = {{1100, 0}, {1300, 63.75}, {1500, 127.5}, {1700, 191.25}, {1900, 255},
               {2300, 255}, {700, 0}, {1180, 25.5}};
  for (const auto& c : cases) {
    for (const double amplitude : {20.0, 120.0}) {
      QuadratureDemod d;
      Design_Quadrature(d, kRate, 1900, 1100);
      const auto out = Demodulate(d, Tone(3000, [&](std::size_t) { return c.hz; }, amplitude));
      EXPECT_NEAR(Mean(out, 500, 3000), c.value, 1.5) << c.hz << " Hz at amplitude " << amplitude;
    }
  }
}

TEST(QuadratureDemod, TonesInEitherOrderAndAnyShift) {
  // A receiver in LSB turns the tones round; a narrow shift still spans 0 … 255.
  const struct {
    float black, white;
  } cases[] = {{1100, 1900}, {2300, 1500}, {1600, 1400}};
  for (const auto& c : cases) {
    QuadratureDemod d;
    Design_Quadrature(d, kRate, c.black, c.white);
    EXPECT_NEAR(Mean(Demodulate(d, Tone(3000, [&](std::size_t) { return c.black; })), 500, 3000), 255, 1.5);
    Reset_Quadrature(d);
    EXPECT_NEAR(Mean(Demodulate(d, Tone(3000, [&](std::size_t) { return c.white; })), 500, 3000), 0, 1.5);
  }
}

TEST(QuadratureDemod, StreamsAcrossCallsOfAnyLength) {
  const auto audio = Tone(5000, [](std::size_t i) { return 1100.0 + 800.0 * ((i / 37) % 2); });
  QuadratureDemod whole;
  Design_Quadrature(whole, kRate, 1900, 1100);
  const auto expected = Demodulate(whole, audio);
  for (const std::uint32_t chunk : {1u, 7u, 255u, 256u, 257u, 4000u}) {
    QuadratureDemod d;
    Design_Quadrature(d, kRate, 1900, 1100);
    std::vector<std::uint8_t> out(audio.size());
    for (std::uint32_t at = 0; at < audio.size(); at += chunk) {
      const std::uint32_t n = std::min<std::uint32_t>(chunk, static_cast<std::uint32_t>(audio.size()) - at);
      Demodulate_Quadrature(d, audio.data() + at, out.data() + at, n);
    }
    EXPECT_EQ(out, expected) << "chunks of " << chunk;
  }
}

TEST(QuadratureDemod, AnEdgeArrivesAfterTheStatedDelay) {
  QuadratureDemod d;
  Design_Quadrature(d, kRate, 1900, 1100);
  const std::size_t edge = 2000;
  const auto out = Demodulate(d, Tone(4000, [&](std::size_t i) { return i < edge ? 1100.0 : 1900.0; }));
  std::size_t crossing = 0;
  for (std::size_t i = edge - 50; i < out.size(); ++i) {
    if (out[i] >= 128) {
      crossing = i;
      break;
    }
  }
  EXPECT_NEAR(static_cast<double>(crossing), static_cast<double>(edge + Quadrature_Delay(d)), 1.0);
  // Settled on both sides.
  EXPECT_LE(Mean(out, edge - 200, edge), 2.0);
  EXPECT_GE(Mean(out, edge + 2 * Quadrature_Delay(d) + 5, edge + 400), 253.0);
}

// The sharp output: thin black strokes on white (a few samples of the
// black tone) that the main output blurs below the middle come through it
// above, on the same samples as the main output's edges; steady tones give
// the same levels; and asking for it leaves the main output as it was,
// in a stream cut anywhere.
TEST(QuadratureDemod, TheSharpOutputKeepsThinStrokesOnTheMainOutputsSamples) {
  constexpr std::size_t kCount = 6000, kPeriod = 50, kFrom = 1000;
  const auto stroke = [](std::size_t i, std::size_t width) { return i >= kFrom && i % kPeriod < width; };
  {
    // Three samples: about two chart pixels at 180 lines per minute (the
    // main output peaks near 103, the sharp one near 159).
    constexpr std::size_t width = 3;
    const auto audio = Tone(kCount, [&](std::size_t i) { return stroke(i, width) ? 1900.0 : 1100.0; });
    std::vector<float> samples(audio.begin(), audio.end());
    for (float& v : samples) v -= 128.0f;
    QuadratureDemod plain;
    Design_Quadrature(plain, kRate, 1900, 1100);
    std::vector<std::uint8_t> alone(kCount);
    Demodulate_QuadratureFloat(plain, samples.data(), alone.data(), kCount);

    QuadratureDemod d;
    Design_Quadrature(d, kRate, 1900, 1100);
    Design_SharpQuadrature(d);
    std::vector<std::uint8_t> main(kCount), sharp(kCount);
    for (std::size_t at = 0; at < kCount; at += 700) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(700, kCount - at));
      Demodulate_QuadratureFloat(d, samples.data() + at, main.data() + at, n, sharp.data() + at);
    }
    EXPECT_EQ(main, alone);

    const auto delay = static_cast<std::size_t>(Quadrature_Delay(d));
    int keptMain = 0, keptSharp = 0, strokes = 0;
    for (std::size_t start = kFrom + kPeriod; start + kPeriod < kCount - delay; start += kPeriod) {
      ++strokes;
      std::uint8_t peakMain = 0, peakSharp = 0;
      std::size_t atMain = 0, atSharp = 0;
      for (std::size_t i = start; i < start + kPeriod / 2; ++i) {
        if (main[i + delay] > peakMain) peakMain = main[i + delay], atMain = i;
        if (sharp[i + delay] > peakSharp) peakSharp = sharp[i + delay], atSharp = i;
      }
      keptMain += peakMain >= 128;
      keptSharp += peakSharp >= 128;
      EXPECT_NEAR(static_cast<double>(atSharp), static_cast<double>(atMain), 1.0) << "stroke at " << start;
      // Between the strokes both are white.
      EXPECT_LE(sharp[start + kPeriod / 2 + delay], 10);
    }
    EXPECT_EQ(keptMain, 0) << "the main output keeps the strokes";
    EXPECT_EQ(keptSharp, strokes);
    EXPECT_LE(Mean(sharp, 300, kFrom), 1.0);
  }
  QuadratureDemod d;
  Design_Quadrature(d, kRate, 1900, 1100);
  Design_SharpQuadrature(d);
  const auto black = Tone(3000, [](std::size_t) { return 1900.0; });
  std::vector<float> samples(black.begin(), black.end());
  for (float& v : samples) v -= 128.0f;
  std::vector<std::uint8_t> main(3000), sharp(3000);
  Demodulate_QuadratureFloat(d, samples.data(), main.data(), 3000, sharp.data());
  EXPECT_NEAR(Mean(sharp, 500, 3000), 255, 1.5);
}

// The held output: in noise of the tone's own power the phase now and
// then slips by a turn, and the main output shows a black dash in a white
// area; the held output shows far fewer. Without noise it is the main
// output, real black strokes included.
TEST(QuadratureDemod, TheHeldOutputHoldsOverPhaseSlipsAndKeepsRealStrokes) {
  constexpr std::size_t kCount = 40000, kClean = 8000;
  std::minstd_rand random(3);
  std::normal_distribution<double> noise(0.0, 100.0 / std::sqrt(2.0));
  std::vector<float> samples(kCount);
  double phase = 0.3;
  for (std::size_t i = 0; i < kCount; ++i) {
    // Clean at first, with a black stroke of 12 samples every 200.
    const bool clean = i < kClean;
    const bool stroke = clean && i % 200 < 12;
    samples[i] = static_cast<float>(100.0 * std::sin(phase) + (clean ? 0.0 : noise(random)));
    phase += 2.0 * std::numbers::pi * (stroke ? 1900.0 : 1100.0) / kRate;
  }
  QuadratureDemod d;
  Design_Quadrature(d, kRate, 1900, 1100);
  std::vector<std::uint8_t> main(kCount), held(kCount);
  for (std::size_t at = 0; at < kCount; at += 300) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(300, kCount - at));
    Demodulate_QuadratureFloat(d, samples.data() + at, main.data() + at, n, nullptr, held.data() + at);
  }
  EXPECT_EQ(std::vector<std::uint8_t>(held.begin() + 100, held.begin() + kClean),
            std::vector<std::uint8_t>(main.begin() + 100, main.begin() + kClean));
  const auto black = [&](const std::vector<std::uint8_t>& v) {
    return std::count_if(v.begin() + kClean + 100, v.end(), [](std::uint8_t x) { return x >= 128; });
  };
  EXPECT_GT(black(main), 200) << "no clicks to hold";
  EXPECT_LT(black(held), black(main) / 2);
}

}  // namespace

namespace {

// Automatic tuning's measurement: an even 300 Hz alternation of the two
// tones, mistuned by `offset`, is measured at that offset (the tones'
// mean against the centre), and after a retune by it the same signal
// measures as in tune; one tone alone is no measurement.
TEST(QuadratureDemod, AnEvenAlternationShowsWhereItsTonesAre) {
  for (const double offset : {-200.0, 0.0, 150.0}) {
    SCOPED_TRACE(offset);
    const auto alternation = [offset](std::size_t i) {
      return (i * 600 / 8000) % 2 == 0 ? 1100.0 + offset : 1900.0 + offset;
    };
    const std::vector<std::uint8_t> audio = Tone(16000, alternation);
    QuadratureDemod d;
    Design_Quadrature(d, kRate, 1900.0f, 1100.0f);
    d.measure = true;
    Demodulate(d, audio);
    bool valid = false;
    const float measured = Tone_OffsetHz(d, Take_ToneSums(d), valid);
    ASSERT_TRUE(valid);
    // The filter passes the nearer tone a little better: a mistuned
    // signal measures a little short, never beyond.
    EXPECT_NEAR(measured, offset, 3.0 + 0.15 * std::fabs(offset));
    EXPECT_LE(std::fabs(measured), std::fabs(offset) + 2.0);

    Retune_Quadrature(d, 1500.0f + static_cast<float>(offset));
    EXPECT_FLOAT_EQ(d.blackHz, 1900.0f + static_cast<float>(offset));
    Demodulate(d, audio);
    EXPECT_NEAR(Tone_OffsetHz(d, Take_ToneSums(d), valid), 0.0, 3.0);
    EXPECT_TRUE(valid);
  }
  QuadratureDemod d;
  Design_Quadrature(d, kRate, 1900.0f, 1100.0f);
  d.measure = true;
  Demodulate(d, Tone(8000, [](std::size_t) { return 1900.0; }));
  bool valid = true;
  Tone_OffsetHz(d, Take_ToneSums(d), valid);
  EXPECT_FALSE(valid);
}

}  // namespace
