// Audio rendering: FM frequencies, phase continuity, AM, noise, streaming in
// blocks, and WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/siggen.h"

namespace {

// Wraps bare segments into a transmission. At the default 120 lines per minute a line lasts 0.5 s,
// or 4000 samples at 8000 per second.
FaxTransmission Only(std::vector<SignalSegment> segments, int lpm = 120) {
  FaxTransmission tx;
  tx.linesPerMinute = lpm;
  tx.segments = std::move(segments);
  return tx;
}

// Frequency from sign changes: two per cycle.
double Zero_Crossing_Hz(const float* x, std::size_t count, double rate) {
  // Zero counts as positive, so a sample that is exactly 0 can't be counted twice. Over 0.5 s one
  // crossing more or less changes the result by 1 Hz, which the tolerances of the callers must
  // allow for.
  int crossings = 0;
  for (std::size_t i = 1; i < count; ++i)
    if ((x[i - 1] < 0) != (x[i] < 0)) ++crossings;
  return crossings / 2.0 / (count / rate);
}

// Returns the same path throughout one process and creates the directory if it is missing, so it
// may be called at any point.
std::filesystem::path Temp_Dir() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kivo-siggen-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::uint8_t> File_Bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only the top byte needs the cast: shifted by 24 as an int, a value of 128 or more would reach
// the sign bit. Indexing is unchecked, so callers assert the length of the file first.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The parameter is the sampling rate.
class FmFrequencyTest : public ::testing::TestWithParam<int> {};

TEST_P(FmFrequencyTest, BlackWhiteAndGreyHaveTheirFrequencies) {
  const int rate = GetParam();
  struct Case { double black, white, level, expected; };
  // Level 0 is black and 1 is white, with a straight line between: 0.5 gives 1500 + 400 = 1900 Hz.
  // The last two cases have white below black, so the shift may be negative.
  for (const Case c : {Case{1500, 2300, 0.0, 1500}, Case{1500, 2300, 1.0, 2300}, Case{1500, 2300, 0.5, 1900},
                       Case{1900, 1100, 0.0, 1900}, Case{1900, 1100, 1.0, 1100}}) {
    AudioFormat f;
    f.samplesPerSecond = rate;
    f.blackHz = c.black;
    f.whiteHz = c.white;
    ASSERT_EQ(Check_Audio_Format(f), "");
    const std::vector<float> x = Render_Audio_All(Only({Constant_Level(c.level, 0.5)}), f);
    // 11025 samples per second give 5512.5 for half a second, which must round to 5513.
    ASSERT_EQ(x.size(), static_cast<std::size_t>(std::llround(rate * 0.5)));
    EXPECT_NEAR(Zero_Crossing_Hz(x.data(), x.size(), rate), c.expected, 0.02 * c.expected)
        << "level " << c.level << " at " << rate;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FmFrequencyTest, ::testing::Values(8000, 11025, 44100, 48000));

TEST(Fm, PictureSegmentsKeepTheirFrequenciesAfterThePulse) {
  // Half black, half white picture line at 8000 samples/s: pulse 200
  // samples (2300 Hz), black for 1900 samples, white for 1900.
  auto img = std::make_shared<GreyImage>();
  img->width = 2;
  img->height = 1;
  img->pixels = {0, 255};
  const std::vector<float> x = Render_Audio_All(Only({Picture_Lines(img)}), AudioFormat{});
  ASSERT_EQ(x.size(), 4000u);
  // Both windows keep 100 samples away from each change of tone. Black runs from 200 to 2100 and
  // is measured from 300 to 2000; white runs from 2100 to 4000 and is measured from 2200 to 3900.
  EXPECT_NEAR(Zero_Crossing_Hz(x.data() + 300, 1700, 8000), 1500, 30);
  EXPECT_NEAR(Zero_Crossing_Hz(x.data() + 2200, 1700, 8000), 2300, 46);
}

TEST(Fm, PhaseStaysContinuousThroughToneChanges) {
  // The 675 Hz start signal switches tone every 0.74 ms; a restarted phase
  // would show as a jump larger than one sample's step of the highest tone.
  AudioFormat f;
  const std::vector<float> x = Render_Audio_All(Only({Start_Signal(675, 1.0), Phasing_Lines(4)}), f);
  // The steepest slope of a sine, taken over one sample. At 2300 Hz and 8000 samples per second it
  // is 1.81 times the amplitude, while a broken phase can jump by up to twice the amplitude.
  const double maxStep = f.amplitude * 2 * M_PI * f.whiteHz / f.samplesPerSecond;
  double worst = 0;
  for (std::size_t i = 1; i < x.size(); ++i) worst = std::max(worst, std::fabs(double(x[i]) - x[i - 1]));
  EXPECT_LE(worst, maxStep * 1.001);
  // Without a lower bound a silent rendering would pass as well.
  EXPECT_GT(worst, maxStep * 0.5);
}

TEST(Am, EnvelopeFollowsBrightnessOnTheCarrier) {
  AudioFormat f;
  f.modulation = Modulation::AM;
  f.amBlack = 0.2;
  const std::vector<float> x = Render_Audio_All(Only({Constant_Level(0, 0.5), Constant_Level(1, 0.5)}), f);
  // Largest absolute sample in a range. Each half second is 4000 samples, so the ranges used below
  // split exactly at the change from black to white.
  const auto peak = [&x](std::size_t from, std::size_t to) {
    double p = 0;
    for (std::size_t i = from; i < to; ++i) p = std::max(p, std::fabs(double(x[i])));
    return p;
  };
  // 2400 Hz at 8000 samples/s never samples the crest exactly: compare the
  // two envelopes with each other and the white one with a band.
  EXPECT_NEAR(peak(4000, 8000) / peak(0, 4000), 5.0, 0.01);
  // Each sample moves on by 108 degrees, so the sampled phases lie 36 degrees apart when the sign
  // is ignored. One of them is within 18 degrees of a crest, and cos 18° = 0.951 stays above the
  // 0.93 asked for.
  EXPECT_GT(peak(4000, 8000), 0.93 * f.amplitude);
  EXPECT_LE(peak(4000, 8000), f.amplitude);
  EXPECT_NEAR(Zero_Crossing_Hz(x.data(), 4000, 8000), 2400, 48);

  f.modulation = Modulation::Baseband;
  const std::vector<float> b = Render_Audio_All(Only({Constant_Level(0, 0.1), Constant_Level(1, 0.1)}), f);
  // Baseband has no tone: the level itself is the sample, black at minus and white at plus the
  // amplitude. Each segment has 800 samples, so index 10 is in the black one and 900 in the white
  // one.
  EXPECT_FLOAT_EQ(b[10], -f.amplitude);
  EXPECT_FLOAT_EQ(b[900], f.amplitude);
}

TEST(Noise, SeededNoiseRepeatsAndHasTheRequestedPower) {
  AudioFormat f;
  f.noise = true;
  f.snrDb = 10;
  f.seed = 42;
  const FaxTransmission quiet = Only({Silence(5)});
  const std::vector<float> a = Render_Audio_All(quiet, f);
  const std::vector<float> b = Render_Audio_All(quiet, f);
  // Exact equality: the same seed must give the same samples, so that a noisy recording can be
  // made again.
  EXPECT_EQ(a, b);
  f.seed = 43;
  const std::vector<float> c = Render_Audio_All(quiet, f);
  EXPECT_NE(a, c);
  double power = 0, mean = 0;
  for (float v : a) {
    power += double(v) * v;
    mean += v;
  }
  power /= a.size();
  mean /= a.size();
  // The noise is measured against a full tone, whose mean square is a² / 2, and not against what
  // is being sent. That is why silence gets noise too; at 10 dB it has a tenth of the tone's
  // power.
  const double expected = f.amplitude * f.amplitude / 2 / std::pow(10.0, f.snrDb / 10);
  EXPECT_NEAR(power, expected, 0.03 * expected);
  // The mean is compared with the noise's own effective value, so the bound follows the amplitude
  // and the chosen ratio.
  EXPECT_NEAR(mean, 0.0, 0.03 * std::sqrt(expected));

  // Added to a tone, the noise is the difference to the clean signal.
  const FaxTransmission tone = Only({Constant_Level(1, 5)});
  AudioFormat clean = f;
  clean.noise = false;
  const std::vector<float> s = Render_Audio_All(tone, clean);
  const std::vector<float> n = Render_Audio_All(tone, f);
  double signalPower = 0, noisePower = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    signalPower += double(s[i]) * s[i];
    // Subtracting sample by sample works only because the noise leaves the tone's phase and length
    // as they are.
    noisePower += (double(n[i]) - s[i]) * (double(n[i]) - s[i]);
  }
  EXPECT_NEAR(10 * std::log10(signalPower / noisePower), 10.0, 0.2);
}

// Power at one frequency (a single-bin DFT), as a mean square.
double Power_At(const std::vector<float>& x, double hz, double rate) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Correlating with both cosine and sine makes the result independent of the phase, which the
    // tests don't know.
    const double a = 6.283185307179586 * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(a);
    im += x[i] * std::sin(a);
  }
  const double n = static_cast<double>(x.size());
  // A tone of amplitude a over whole cycles makes re² + im² equal to (a n / 2)², so the result is
  // a² / 2, the same measure as the signal power it is compared with.
  return 2.0 * (re * re + im * im) / (n * n);
}

// A mistuned receiver moves every tone; a steady carrier adds its own line
// at its own power, also where the transmission is silent.
TEST(Channel, OffsetMovesTheTonesAndACarrierAddsItsLine) {
  AudioFormat f;
  f.offsetHz = -200;
  // Both tones move by the same amount: 1500 - 200 = 1300 and 2300 - 200 = 2100.
  for (const auto& [level, hz] : {std::pair{0.0, 1300.0}, std::pair{1.0, 2100.0}}) {
    const std::vector<float> x = Render_Audio_All(Only({Constant_Level(level, 0.5)}), f);
    EXPECT_NEAR(Zero_Crossing_Hz(x.data(), x.size(), 8000), hz, 10) << "level " << level;
  }
  // Back to the defaults, otherwise the offset from the first part would still move the black tone
  // away from 1500 Hz.
  f = {};
  f.carrierHz = 1000;
  f.carrierDb = -6;
  const std::vector<float> x = Render_Audio_All(Only({Constant_Level(0, 1.0), Silence(1.0)}), f);
  const std::vector<float> tone(x.begin(), x.begin() + 8000), silent(x.begin() + 8000, x.end());
  // The decibel values below refer to this full tone, so the carrier comes out at -6 dB under the
  // picture as well as in silence.
  const double signal = f.amplitude * f.amplitude / 2;
  for (const auto* part : {&tone, &silent}) {
    EXPECT_NEAR(10 * std::log10(Power_At(*part, 1000, 8000) / signal), -6.0, 0.2);
  }
  // 1000 and 1500 Hz both make whole cycles in the 8000 samples, so neither tone leaks into the
  // measurement of the other.
  EXPECT_NEAR(10 * std::log10(Power_At(tone, 1500, 8000) / signal), 0.0, 0.2) << "the signal stays";

  // A carrier that comes on during the transmission: nothing of it before.
  f.carrierFrom = 1.0;
  const std::vector<float> late = Render_Audio_All(Only({Constant_Level(0, 2.0)}), f);
  const std::vector<float> before(late.begin(), late.begin() + 8000), after(late.begin() + 8000, late.end());
  // A bound and not zero, because rounding leaves a trace of power in the sum.
  EXPECT_LT(10 * std::log10(Power_At(before, 1000, 8000) / signal), -60.0);
  EXPECT_NEAR(10 * std::log10(Power_At(after, 1000, 8000) / signal), -6.0, 0.2);
}

// A clock error stretches the whole timeline: a fast sound card takes more
// samples of every line, so line k starts k x 4000 x ppm / 10^6 later.
TEST(Channel, ClockErrorStretchesTheRecording) {
  auto img = std::make_shared<GreyImage>(Draw_Weather_Chart(100, 90));
  const FaxTransmission tx = Standard_Transmission(img, 120, 576, 10);
  AudioFormat f;
  const auto nominal = Open_Audio_Stream(tx, f).totalSamples;
  for (const double ppm : {500.0, -500.0}) {
    f.clockPpm = ppm;
    const auto stretched = Open_Audio_Stream(tx, f).totalSamples;
    // The total is a whole number of samples, so it may be off by one from the exact product.
    EXPECT_NEAR(static_cast<double>(stretched - nominal), static_cast<double>(nominal) * ppm * 1e-6, 1.0) << ppm;
  }
  // The 80th picture line's white pulse, found in the audio: it moved by 80
  // lines' worth of the error (160 samples at 500 ppm).
  f.clockPpm = 500;
  const std::vector<float> x = Render_Audio_All(tx, f);
  // Segment 2 is the picture. A clock error of 500 ppm is the same as rendering at 8004 samples
  // per second.
  const std::int64_t expected = Line_Start_Sample(tx, 2, 80, 8000 * (1 + 500e-6));
  // 5 s and ten lines of 0.5 s come before the picture, and 80 picture lines make another 40 s.
  // These 50 s at 4 extra samples per second give 200 samples, 160 of them from the picture lines.
  EXPECT_EQ(expected - Line_Start_Sample(tx, 2, 80, 8000), std::llround((5 + 10 * 0.5 + 80 * 0.5) * 8000 * 500e-6));
  // The pulse is 200 samples long at this line rate. Leaving out 20 at each end keeps its edges
  // out of the count. With a shift of 200 samples, a wrong line start would miss the pulse
  // altogether.
  const std::vector<float> pulse(x.begin() + expected + 20, x.begin() + expected + 180);
  EXPECT_NEAR(Zero_Crossing_Hz(pulse.data(), pulse.size(), 8000), 2300, 60);
  const std::vector<float> before(x.begin() + expected - 180, x.begin() + expected - 20);
  EXPECT_LT(Zero_Crossing_Hz(before.data(), before.size(), 8000), 2200) << "the line before ends in picture";
}

// Rayleigh fading keeps the mean power, spreads the envelope as a Rayleigh
// channel does (deep fades, rare peaks) and changes at the given rate.
TEST(Channel, FadingIsSlowRayleighAroundTheMeanPower) {
  AudioFormat f;
  f.fadingHz = 0.5;
  f.seed = 7;
  // Fading at 0.5 Hz changes over seconds, so a short recording would hold too few fades for the
  // shares below to settle.
  const std::vector<float> x = Render_Audio_All(Only({Constant_Level(0, 400.0)}), f);
  // Envelope per 10 ms block: mean square of the block, times 2 over a².
  std::vector<double> power;
  // 80 samples hold 15 whole cycles of the 1500 Hz tone, so the block's mean square doesn't depend
  // on where in the cycle it starts.
  for (std::size_t at = 0; at + 80 <= x.size(); at += 80) {
    double p = 0;
    for (std::size_t i = at; i < at + 80; ++i) p += double(x[i]) * x[i];
    // An unfaded tone gives exactly 1 here, so the limits below are fractions of the mean power.
    power.push_back(2 * p / 80 / (f.amplitude * f.amplitude));
  }
  double mean = 0;
  int deep = 0, strong = 0, crossings = 0;
  for (std::size_t i = 0; i < power.size(); ++i) {
    mean += power[i];
    deep += power[i] < 0.1;    // Rayleigh: 1 − e^−0.1 ≈ 9.5 % of the time
    strong += power[i] > 2.0;  // e^−2 ≈ 13.5 %
    // Counts changes in both directions, upward and downward.
    if (i > 0) crossings += (power[i - 1] < 1.0) != (power[i] < 1.0);
  }
  const double blocks = static_cast<double>(power.size());
  // The tolerances are wide because neighbouring blocks fade together: 40000 blocks are far fewer
  // independent values.
  EXPECT_NEAR(mean / blocks, 1.0, 0.25);
  EXPECT_NEAR(deep / blocks, 0.095, 0.05);
  EXPECT_NEAR(strong / blocks, 0.135, 0.06);
  // Level crossings at the mean: about 1.07 × the Doppler rate per second
  // upward, twice that both ways (400 s at 0.5 Hz: about 430).
  EXPECT_GT(crossings, 200);
  EXPECT_LT(crossings, 800);
  // The tone itself is still the black tone.
  EXPECT_NEAR(Zero_Crossing_Hz(x.data(), 8000, 8000), 1500, 15);
}

TEST(Stream, BlocksOfAnySizeGiveTheSamplesOfOneRendering) {
  auto img = std::make_shared<GreyImage>(Draw_Weather_Chart(300, 20));
  // Tone phase, noise, fading, carrier and clock error are switched on together, so that anything
  // not carried over from one block to the next shows as a difference.
  const FaxTransmission tx = Standard_Transmission(img, 240, 288, 10, Polarity::Normal, 0.3);
  for (const Modulation mod : {Modulation::FM, Modulation::AM}) {
    AudioFormat f;
    f.modulation = mod;
    f.samplesPerSecond = 11025;
    f.noise = true;
    f.snrDb = 5;
    f.fadingHz = 0.5;
    f.carrierHz = 1234;
    f.clockPpm = 77;
    const std::vector<float> all = Render_Audio_All(tx, f);
    AudioStream st = Open_Audio_Stream(tx, f);
    ASSERT_EQ(st.totalSamples, static_cast<std::int64_t>(all.size()));
    std::vector<float> pieces;
    // A block of one sample, odd sizes and blocks larger than a line put the cuts at ever
    // different places, also in the middle of pulses and tone changes.
    const std::size_t sizes[] = {1, 7, 4000, 333, 65536, 2, 11025};
    std::vector<float> block(65536);
    for (std::size_t k = 0;; ++k) {
      const std::size_t got = Render_Audio(st, block.data(), sizes[k % 7]);
      // A count of 0 is the only sign of the end. Before that the last block may be shorter than
      // asked for, which is why the pieces are joined by the returned count.
      if (got == 0) break;
      ASSERT_LE(got, sizes[k % 7]);
      pieces.insert(pieces.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Exact equality and no tolerance: the block size must have no influence on the arithmetic.
    EXPECT_EQ(pieces, all);
    EXPECT_EQ(Render_Audio(st, block.data(), 10), 0u);
  }
}

TEST(Encode, EightAndSixteenBitScalingAndClipping) {
  const float x[] = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f};
  AudioFormat f;
  std::vector<std::uint8_t> out;
  Encode_Audio(x, 6, f, out);
  // Eight-bit samples are 128 + 127 x: -1 gives 1, and 0.5 gives 191.5, rounded to 192. Values
  // beyond the range stop at 255 and 0 and don't wrap around.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{128, 255, 1, 255, 0, 192}));
  f.bitsPerSample = 16;
  f.channels = 2;
  // The buffer still holds the six bytes of the first part; the size check that follows counts the
  // new ones only.
  out.clear();
  Encode_Audio(x, 6, f, out);
  ASSERT_EQ(out.size(), 24u);
  // The scale is 32767 on both sides, so -1 gives -32767 and only clipping reaches -32768.
  const std::int16_t expected[] = {0, 32767, -32767, 32767, -32768, 16384};
  for (int i = 0; i < 6; ++i) {
    // Six frames of two channels with two bytes each make 24 bytes; frame i starts at 4 i with its
    // first channel.
    EXPECT_EQ(static_cast<std::int16_t>(U16(out, 4 * i)), expected[i]) << i;
    EXPECT_EQ(U16(out, 4 * i + 2), U16(out, 4 * i)) << "both channels alike";
  }
}

struct WavCase {
  int rate, bits, channels;
};

// GoogleTest prints a parameter with this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const WavCase& c) {
  return os << c.rate << " Hz, " << c.bits << " bits, " << c.channels << " channel(s)";
}

class WavFileTest : public ::testing::TestWithParam<WavCase> {
 protected:
  void TearDown() override { std::filesystem::remove_all(Temp_Dir()); }
};

TEST_P(WavFileTest, HeaderDescribesTheData) {
  const WavCase c = GetParam();
  AudioFormat f;
  f.samplesPerSecond = c.rate;
  f.bitsPerSample = c.bits;
  f.channels = c.channels;
  // The two parts add up to 0.5 s. At 11025 samples per second each has 2756.25 samples, and
  // together they must give 5513, so rounding each part by itself (2 x 2756 = 5512) would fail.
  const FaxTransmission tx = Only({Start_Signal(300, 0.25), Constant_Level(1, 0.25)});
  char name[64];
  // The parameters are in the name, so each format writes a file of its own.
  std::snprintf(name, sizeof name, "t%d_%d_%d.wav", static_cast<int>(c.rate), static_cast<int>(c.bits),
                static_cast<int>(c.channels));
  const auto path = Temp_Dir() / name;
  std::string error;
  ASSERT_TRUE(Write_Wav(path.string(), tx, f, error)) << error;
  const std::vector<std::uint8_t> b = File_Bytes(path);
  const auto frames = static_cast<std::uint32_t>(std::llround(c.rate * 0.5));
  // Bytes per sample frame over all channels: 16 bits in stereo make 4. The formats tested here
  // all give an even data length, so no padding byte comes into the size.
  const std::uint32_t blockAlign = c.channels * c.bits / 8;
  ASSERT_EQ(b.size(), 44u + frames * blockAlign);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out the eight bytes of the tag and of the size field itself.
  EXPECT_EQ(U32(b, 4), b.size() - 8);
  // Two fields read in one go: the form type WAVE and the tag of the format chunk, whose fourth
  // character is a space.
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(U32(b, 16), 16u);
  EXPECT_EQ(U16(b, 20), 1);  // PCM
  EXPECT_EQ(U16(b, 22), c.channels);
  EXPECT_EQ(U32(b, 24), static_cast<std::uint32_t>(c.rate));
  EXPECT_EQ(U32(b, 28), c.rate * blockAlign);
  EXPECT_EQ(U16(b, 32), blockAlign);
  EXPECT_EQ(U16(b, 34), c.bits);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(U32(b, 40), frames * blockAlign);
  // The data are the encoded rendering.
  std::vector<std::uint8_t> data;
  const std::vector<float> x = Render_Audio_All(tx, f);
  Encode_Audio(x.data(), x.size(), f, data);
  // Write_Wav may render in blocks; its data must still be the same as one full rendering that is
  // encoded afterwards.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), b.begin() + 44));

  // A reader of its own agrees, where the machine has one.
  if (!std::filesystem::exists("/usr/bin/soxi")) GTEST_SKIP() << "soxi not installed";
  // Error output is merged into the text, so a message from soxi shows up in the failed
  // comparison. If the pipe can't be opened, the text stays empty and the comparison fails too.
  const auto soxi = [&path](const char* what) {
    const std::string cmd = std::string("/usr/bin/soxi ") + what + " '" + path.string() + "' 2>&1";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    if (!p) return text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    ::pclose(p);
    return text;
  };
  EXPECT_EQ(soxi("-r"), std::to_string(c.rate) + "\n");
  EXPECT_EQ(soxi("-c"), std::to_string(c.channels) + "\n");
  EXPECT_EQ(soxi("-b"), std::to_string(c.bits) + "\n");
  // soxi counts samples per channel, so the number doesn't double for stereo.
  EXPECT_EQ(soxi("-s"), std::to_string(frames) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, WavFileTest,
                         ::testing::Values(WavCase{8000, 8, 1}, WavCase{8000, 16, 2}, WavCase{11025, 8, 2},
                                           WavCase{11025, 16, 1}, WavCase{44100, 8, 1}, WavCase{44100, 16, 2},
                                           WavCase{48000, 16, 1}, WavCase{48000, 8, 2}));

TEST(WavFile, UnwritablePathIsReported) {
  std::string error;
  EXPECT_FALSE(Write_Wav("/nonexistent-dir/x.wav", Only({Silence(0.1)}), AudioFormat{}, error));
  // The path has to be in the message so that the user can tell which file is meant.
  EXPECT_NE(error.find("/nonexistent-dir/x.wav"), std::string::npos);
}

TEST(AudioFormatCheck, RefusesWhatAWavFileOrTheToneCannotCarry) {
  struct Case { AudioFormat f; bool ok; };
  std::vector<Case> cases;
  // The defaults must pass; otherwise the refusals below would prove nothing. Each line then
  // changes what it tests and resets f, so that no setting leaks into the next case.
  cases.push_back({AudioFormat{}, true});
  AudioFormat f;
  f.bitsPerSample = 24; cases.push_back({f, false}); f = {};
  f.channels = 3; cases.push_back({f, false}); f = {};
  f.samplesPerSecond = 999; cases.push_back({f, false}); f = {};
  f.samplesPerSecond = 4000; cases.push_back({f, false}); f = {};  // 2300 Hz above half the rate
  f.whiteHz = 0; cases.push_back({f, false}); f = {};
  f.amplitude = 0; cases.push_back({f, false}); f = {};
  // Full scale is 1, so 1.5 would be clipped when it is encoded.
  f.amplitude = 1.5; cases.push_back({f, false}); f = {};
  // NaN compares false with every bound, so a plain range check can let it through; the cases for
  // carrierDb and carrierFrom test the same.
  f.noise = true; f.snrDb = NAN; cases.push_back({f, false}); f = {};
  f.modulation = Modulation::AM; f.amCarrierHz = 5000; cases.push_back({f, false}); f = {};
  // The rate refused above for FM is accepted here, because Baseband has no tone that must stay
  // below half of it.
  f.modulation = Modulation::Baseband; f.samplesPerSecond = 4000; cases.push_back({f, true}); f = {};
  // 2300 + 1700 is exactly half of 8000, and this limit itself is already refused. The offset
  // counts for the check, not just the nominal tones.
  f.offsetHz = 1700; cases.push_back({f, false}); f = {};  // white at 4000 Hz
  f.offsetHz = -1500; cases.push_back({f, false}); f = {};  // black at 0 Hz
  f.offsetHz = -200; cases.push_back({f, true}); f = {};
  f.clockPpm = 20000; cases.push_back({f, false}); f = {};
  f.clockPpm = -150; cases.push_back({f, true}); f = {};
  f.fadingHz = -1; cases.push_back({f, false}); f = {};
  f.carrierHz = 4000; cases.push_back({f, false}); f = {};
  f.carrierHz = 1800; f.carrierDb = NAN; cases.push_back({f, false}); f = {};
  f.carrierHz = 1800; f.carrierFrom = -1; cases.push_back({f, false}); f = {};
  f.carrierHz = 1800; f.carrierFrom = NAN; cases.push_back({f, false}); f = {};
  f.carrierHz = 1800; f.carrierFrom = 2.5; cases.push_back({f, true}); f = {};
  // An empty text means accepted. Only this is compared, so the wording of the refusals may change
  // freely.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Check_Audio_Format(cases[i].f).empty(), cases[i].ok) << "case " << i;
}

}  // namespace
