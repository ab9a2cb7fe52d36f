#include "dsp/am_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr float kRate = 8000.0f;

// Float audio of a carrier at `hz` whose amplitude follows `amplitude(i)`,
// with Gaussian noise of standard deviation `noise` (deterministic).
std::vector<float> Carrier(std::size_t count, double hz, const std::function<double(std::size_t)>& amplitude,
                           double noise = 0.0) {
  std::mt19937 generator(7);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = amplitude(i) * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate + 0.4);
    out[i] = static_cast<float>(x + (noise > 0 ? noise * gauss(generator) : 0.0));
  }
  return out;
}

std::vector<std::uint8_t> Demodulate(AmEnvelope& d, const std::vector<float>& audio) {
  std::vector<std::uint8_t> out(audio.size());
  Demodulate_AmEnvelopeFloat(d, audio.data(), out.data(), static_cast<std::uint32_t>(audio.size()));
  return out;
}

// White (full amplitude) and black (`black` of it) in runs of `run`
// samples, white first.
std::function<double(std::size_t)> Bars(double level, double black, std::size_t run) {
  return [=](std::size_t i) { return (i / run) % 2 == 0 ? level : level * black; };
}

// The carrier wherever the input tuning puts it (1000 Hz standard, 2400 Hz
// native, a mistuned one in between), at any input level and modulation
// depth: white comes out as 0, black as 255, and a step between them is
// done within a few samples of where it lies after the delay.
TEST(AmEnvelope, WhiteAndBlackAtAnyCarrierAndLevelWithSharpSteps) {
  const struct {
    double hz, level, black;
  } cases[] = {
      {1000, 0.7, 0.1},  {2400, 0.7, 0.1},  {1700, 0.7, 0.1}, {1000, 0.01, 0.1},
      {2400, 300.0, 0.1}, {1000, 0.7, 0.0}, {2400, 0.7, 0.3}, {600, 0.7, 0.1},
  };
  constexpr std::size_t kRun = 200;  // a 25 ms bar, a line-start pulse's length
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, level " << c.level << ", black " << c.black);
    AmEnvelope d;
    Design_AmEnvelope(d, kRate);
    const int delay = AmEnvelope_Delay(d);
    const auto out = Demodulate(d, Carrier(16000, c.hz, Bars(c.level, c.black, kRun)));
    // After the first second the levels and the carrier are learnt (a start
    // signal lasts five).
    int worstWidth = 0;
    for (std::size_t edge = 8000; edge + kRun < out.size(); edge += kRun) {
      const bool toBlack = (edge / kRun) % 2 == 1;
      const std::size_t at = edge + static_cast<std::size_t>(delay);
      if (at + kRun / 2 >= out.size()) break;
      // Well inside the bars: the full values.
      EXPECT_LE(out[toBlack ? at - kRun / 2 : at + kRun / 2], 3) << "white at " << edge;
      EXPECT_GE(out[toBlack ? at + kRun / 2 : at - kRun / 2], 252) << "black at " << edge;
      // The step: from within 10 % of one level to within 10 % of the
      // other.
      std::size_t first = at - 20, last = at + 20;
      for (std::size_t i = at - 20; i <= at + 20; ++i) {
        const bool settledBefore = toBlack ? out[i] <= 25 : out[i] >= 230;
        const bool settledAfter = toBlack ? out[i] >= 230 : out[i] <= 25;
        if (settledBefore) first = i;
        if (settledAfter && last == at + 20) last = i;
      }
      worstWidth = std::max(worstWidth, static_cast<int>(last) - static_cast<int>(first));
      EXPECT_LE(std::abs(static_cast<int>(first + last) / 2 - static_cast<int>(at)), 2) << "step at " << edge;
    }
    EXPECT_LE(worstWidth, 10) << "samples from one level to the other (about a millisecond)";
  }
}

// Splitting the audio into calls of any sizes gives the same values as one
// call, and no call allocates (the buffers stay where the design put them).
TEST(AmEnvelope, StreamsAcrossCallsOfAnyLengthWithoutAllocating) {
  const auto audio = Carrier(9000, 1000, Bars(0.5, 0.1, 37), 0.02);
  AmEnvelope whole;
  Design_AmEnvelope(whole, kRate);
  const auto expected = Demodulate(whole, audio);
  for (const std::uint32_t chunk : {1u, 7u, 255u, 256u, 257u, 4000u}) {
    AmEnvelope d;
    Design_AmEnvelope(d, kRate);
    const std::vector<const float*> buffers = {d.taps.data(),       d.input.data(),      d.mixedI.data(),
                                               d.mixedQ.data(),     d.analyticRe.data(), d.analyticIm.data(),
                                               d.cosTable.data(),   d.sinTable.data(),   d.magnitude.data()};
    std::vector<std::uint8_t> out(audio.size());
    for (std::uint32_t at = 0; at < audio.size(); at += chunk) {
      const std::uint32_t n = std::min<std::uint32_t>(chunk, static_cast<std::uint32_t>(audio.size()) - at);
      Demodulate_AmEnvelopeFloat(d, audio.data() + at, out.data() + at, n);
    }
    EXPECT_EQ(out, expected) << "chunks of " << chunk;
    const std::vector<const float*> after = {d.taps.data(),       d.input.data(),      d.mixedI.data(),
                                             d.mixedQ.data(),     d.analyticRe.data(), d.analyticIm.data(),
                                             d.cosTable.data(),   d.sinTable.data(),   d.magnitude.data()};
    EXPECT_EQ(after, buffers) << "chunks of " << chunk;
  }
  // The 8-bit entry point is the same demodulator on (v − 128).
  std::vector<std::uint8_t> bytes(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) bytes[i] = static_cast<std::uint8_t>(std::lround(128 + 200 * audio[i]));
  AmEnvelope d;
  Design_AmEnvelope(d, kRate);
  std::vector<std::uint8_t> out(bytes.size());
  Demodulate_AmEnvelope(d, bytes.data(), out.data(), static_cast<std::uint32_t>(bytes.size()));
  int far = 0;
  for (std::size_t i = 0; i < out.size(); ++i) far += std::abs(out[i] - expected[i]) > 8;
  EXPECT_LT(far, static_cast<int>(out.size()) / 100);
}

// The levels follow fading and survive what comes between pictures: a
// carrier fading by 12 dB over a second still gives black and white bars,
// and after a long black stretch (the tail after a stop signal) the noise
// on black is not stretched into white; silence is black; a reset starts
// anew.
TEST(AmEnvelope, LevelsFollowFadingAndHoldThroughLongBlack) {
  AmEnvelope d;
  Design_AmEnvelope(d, kRate);
  const int delay = AmEnvelope_Delay(d);
  constexpr std::size_t kRun = 400;
  const auto fading = [](std::size_t i) {
    return 0.6 * std::pow(10.0, -0.3 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 8000.0)));
  };
  const auto bars = Demodulate(d, Carrier(24000, 1000, [&](std::size_t i) {
                                   return (i / kRun) % 2 == 0 ? fading(i) : 0.1 * fading(i);
                                 }, 0.01));
  long wrong = 0, total = 0;
  for (std::size_t i = 2000; i + static_cast<std::size_t>(delay) < bars.size(); ++i) {
    const std::size_t inBar = i % kRun;
    if (inBar < 40 || inBar > kRun - 40) continue;  // away from the steps
    const bool black = (i / kRun) % 2 == 1;
    ++total;
    wrong += (bars[i + static_cast<std::size_t>(delay)] >= 128) != black;
  }
  EXPECT_LT(wrong, total / 1000) << wrong << " of " << total;

  // Five seconds of black at 20 dB below white's power, after white.
  Reset_AmEnvelope(d);
  const auto tail = Demodulate(d, Carrier(48000, 2400, [](std::size_t i) { return i < 8000 ? (i / kRun % 2 ? 0.05 : 0.5) : 0.05; },
                                          0.5 / std::sqrt(2.0) / 10.0));
  long white = 0;
  for (std::size_t i = 9000; i < tail.size(); ++i) white += tail[i] < 128;
  EXPECT_LT(white, static_cast<long>(tail.size() - 9000) / 100) << "samples of the black tail taken as white";

  Reset_AmEnvelope(d);
  const auto silence = Demodulate(d, std::vector<float>(3000, 0.0f));
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](std::uint8_t v) { return v == 255; }));
}

}  // namespace
