// Demodulator quality and speed on a random black-and-white pattern sent
// as FM (white 1100 Hz, black 1900 Hz, as the sound card sees a tuned
// broadcast) through white noise over the whole 0 … 4 kHz band.
//
// Picture elements are 2.21 samples long: 1810 elements in the 4000 samples
// of a 120 lpm line. Runs of 1 to 20 elements alternate, so thin lines and
// wide areas both count. "agree" is the fraction of samples whose
// demodulated level (black from 128 on) matches what was sent, at the best
// alignment within ±12 samples of the demodulator's own lag (a viewer
// judges a picture after phasing).
//
//   bench_demod --benchmark_filter=Quadrature   the cut-off sweep
//   bench_demod --benchmark_filter=ZeroCrossing  the two-level discriminator
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fm_quadrature.h"
#include "engine/sound_acquisition.h"

namespace {

constexpr double kRate = 8000.0;
constexpr std::size_t kSamples = 200000;  // 25 s, 50 lines at 120 lpm

struct Signal {
  std::vector<std::uint8_t> audio;
  std::vector<std::uint8_t> sent;  // 255 black, 0 white, per sample
};

const Signal& Make_Signal(int snrDb) {
  static std::vector<std::pair<int, Signal>> made;
  for (const auto& [snr, signal] : made)
    if (snr == snrDb) return signal;
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> runLength(1, 20);
  Signal s;
  s.audio.resize(kSamples + kDiscriminatorReach);
  s.sent.resize(kSamples + kDiscriminatorReach);
  const double elementSamples = 4000.0 / 1810.0;
  bool black = false;
  double runEnd = 0;
  double phase = 0;
  const double amplitude = 40.0;
  const double sigma = amplitude / std::sqrt(2.0 * std::pow(10.0, snrDb / 10.0));
  std::normal_distribution<double> noise(0.0, sigma);
  for (std::size_t i = 0; i < s.audio.size(); ++i) {
    if (static_cast<double>(i) >= runEnd) {
      black = !black;
      runEnd += runLength(random) * elementSamples;
    }
    s.sent[i] = black ? 255 : 0;
    phase += 2.0 * std::numbers::pi * (black ? 1900.0 : 1100.0) / kRate;
    const double v = 128.0 + amplitude * std::sin(phase) + noise(random);
    s.audio[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  }
  made.emplace_back(snrDb, std::move(s));
  return made.back().second;
}

double Agreement(const std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& sent, int lag) {
  double best = 0;
  for (int shift = lag - 12; shift <= lag + 12; ++shift) {
    std::size_t same = 0, counted = 0;
    for (std::size_t i = 100; i + 100 < kSamples; ++i) {
      const std::size_t j = static_cast<std::size_t>(static_cast<long>(i) + shift);
      same += (out[j] >= 128) == (sent[i] == 255);
      ++counted;
    }
    best = std::max(best, static_cast<double>(same) / static_cast<double>(counted));
  }
  return best;
}

void Quadrature(benchmark::State& state) {
  const Signal& s = Make_Signal(static_cast<int>(state.range(0)));
  QuadratureDemod d;
  Design_Quadrature(d, static_cast<float>(kRate), 1900, 1100, static_cast<float>(state.range(1)),
                    static_cast<int>(state.range(2)));
  std::vector<std::uint8_t> out(kSamples);
  for (auto _ : state) {
    Reset_Quadrature(d);
    Demodulate_Quadrature(d, s.audio.data(), out.data(), kSamples);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["agree"] = Agreement(out, s.sent, Quadrature_Delay(d));
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSamples) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void ZeroCrossing(benchmark::State& state) {
  const Signal& s = Make_Signal(static_cast<int>(state.range(0)));
  std::vector<std::uint8_t> raw, work(kSamples + kDiscriminatorReach), out(kSamples + kDiscriminatorReach);
  for (auto _ : state) {
    raw = s.audio;
    std::uint16_t p = 127;
    Discriminate_FM(raw.data(), work.data(), out.data(), kSamples, 0, p);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["agree"] = Agreement(out, s.sent, 0);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(kSamples) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void Sweep(benchmark::internal::Benchmark* b) {
  for (int snr : {20, 10, 5, 0, -3, -6})
    for (int cutoff : {400, 500, 550, 600, 625, 650, 700, 800, 1000, 1200})
      for (int taps : {31, 47, 63}) b->Args({snr, cutoff, taps});
}

}  // namespace

BENCHMARK(Quadrature)->Apply(Sweep)->ArgNames({"snr", "cutoff", "taps"})->Unit(benchmark::kMillisecond);
BENCHMARK(ZeroCrossing)->DenseRange(-6, 20, 1)->ArgName("snr")->Unit(benchmark::kMillisecond);
