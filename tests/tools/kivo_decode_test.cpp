// kivo-decode as a user runs it: generated recordings in, picture files
// out, read back with a reader of our own and compared with the picture
// that was sent; exit codes and messages for the usual mistakes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sndfile.h>

#include "tools/siggen.h"

namespace fs = std::filesystem;

namespace {

#ifdef KIVO_DECODE_PATH
const std::string kDecoder = KIVO_DECODE_PATH;
#else
const std::string kDecoder = std::string(KIVO_BINARY_DIR) + "/tools/kivo-decode";
#endif

struct RunResult {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture file read with nothing but its documented layout: 14-byte file
// header, 64-byte bitmap header, colour table, rows bottom-up padded to
// 32 bits. black[row][x] with row 0 the top line of the file; in a grey
// (8-bit) picture the pixels darker than the middle grey are black.
struct Picture {
  std::uint32_t cx = 0, cy = 0;
  std::vector<std::vector<int>> black;
};

bool Read_Picture(const fs::path& path, Picture& picture) {
  const std::string bytes = Slurp(path);
  if (bytes.size() < 86 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  const std::uint32_t offBits = u32(10);
  picture.cx = u32(18);
  picture.cy = u32(22);
  const unsigned bitCount = static_cast<unsigned char>(bytes[28]);
  if ((bitCount != 1 && bitCount != 8) || bytes.substr(74, 4) != "KIVO") return false;
  if (bytes.size() < 78 + 4 * (std::size_t{1} << bitCount)) return false;
  const auto brightness = [&](std::size_t entry) {
    const std::size_t at = 78 + 4 * entry;
    return static_cast<unsigned char>(bytes[at]) + static_cast<unsigned char>(bytes[at + 1]) +
           static_cast<unsigned char>(bytes[at + 2]);
  };
  const std::size_t stride = (bitCount * std::size_t{picture.cx} + 31) / 32 * 4;
  if (bytes.size() < offBits + stride * picture.cy) return false;
  picture.black.assign(picture.cy, std::vector<int>(picture.cx));
  // Which of the two entries is the dark one.
  const int blackBit = brightness(1) < brightness(0) ? 1 : 0;
  for (std::uint32_t f = 0; f < picture.cy; ++f) {
    const std::size_t row = offBits + f * stride;
    for (std::uint32_t x = 0; x < picture.cx; ++x) {
      if (bitCount == 8) {
        picture.black[picture.cy - 1 - f][x] = brightness(static_cast<unsigned char>(bytes[row + x])) < 3 * 128;
        continue;
      }
      const int bit = static_cast<unsigned char>(bytes[row + x / 8]) >> (7 - x % 8) & 1;
      picture.black[picture.cy - 1 - f][x] = bit == blackBit;
    }
  }
  return true;
}

// The best balanced match (mean of the black and the white hit rates) of
// `sent` in the decoded file, picture row r on file line first + r and its
// content from pixel `shift` on, searched over the given ranges.
struct Match {
  double balanced = 0;
  int first = 0, shift = 0;
};
Match Best_Match(const Picture& decoded, const GreyImage& sent, int contentSamples, int firstFrom, int firstTo,
                 int shiftTo) {
  Match best;
  for (int first = firstFrom; first <= firstTo; ++first) {
    if (first < 0 || first + sent.height > static_cast<int>(decoded.cy)) continue;
    for (int shift = 0; shift <= shiftTo; ++shift) {
      long hits[2] = {0, 0}, totals[2] = {0, 0};
      for (int r = 0; r < sent.height; ++r) {
        const auto& row = decoded.black[static_cast<std::size_t>(first + r)];
        for (int j = 0; j < contentSamples && shift + j < static_cast<int>(decoded.cx); j += 3) {
          const int x = j * sent.width / contentSamples;
          const int black = sent.pixels[static_cast<std::size_t>(r * sent.width + x)] < 128;
          ++totals[black];
          hits[black] += row[static_cast<std::size_t>(shift + j)] == black;
        }
      }
      if (totals[0] == 0 || totals[1] == 0) continue;
      const double balanced =
          0.5 * (static_cast<double>(hits[0]) / totals[0] + static_cast<double>(hits[1]) / totals[1]);
      if (balanced > best.balanced) best = {balanced, first, shift};
    }
  }
  return best;
}

// The stop signal's lines a picture ends with: recognised on its 6th line,
// at slower drums on fewer (the tone lasts as long as at 120).
int Stop_SignalRows(int lpm) { return lpm >= 120 ? 6 : (lpm == 90 ? 4 : 3); }

// A picture at `lpm` whose rows before it are phasing lines of no fixed
// number (a speed switch or a late start drops some): as wide as one line
// of that speed, `sent` found among its first 30 rows, its line start on
// the pulse's leading edge, and after it exactly the stop signal's lines.
void Expect_PhasedPicture(const Picture& decoded, const GreyImage& sent, int lpm, const std::string& output) {
  const int n = 8000 * 60 / lpm;
  const int pulse = n / 20;
  EXPECT_EQ(decoded.cx, static_cast<std::uint32_t>(n));
  const Match m = Best_Match(decoded, sent, n - pulse, 0, 30, pulse + n / 50);
  EXPECT_GE(m.balanced, 0.95) << "first row " << m.first << ", content from " << m.shift;
  EXPECT_LE(std::abs(m.shift - pulse), n / 200) << "the line starts on the pulse's leading edge";
  EXPECT_NEAR(static_cast<double>(decoded.cy) - m.first - sent.height, Stop_SignalRows(lpm), 2.0) << output;
}

class KivoDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kDecoder)) << kDecoder << " is not built";
    dir = fs::temp_directory_path() / ("kivo-decode-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path Wav(const std::string& name, const FaxTransmission& tx, const AudioFormat& format) {
    const fs::path path = dir / name;
    std::string error;
    EXPECT_TRUE(Write_Wav(path.string(), tx, format, error)) << error;
    return path;
  }

  // `prefix` goes in front of the program in the shell command (limits,
  // another user).
  RunResult Run(const std::string& args, const std::string& prefix = "") {
    RunResult r;
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string command =
        prefix + "'" + kDecoder + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  std::vector<fs::path> Pictures() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir / "out")) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Decodes `wav` in mode h (one picture, ended by its stop signal) with
  // `options` into an emptied out folder; the first picture into
  // `decoded`.
  void Decode_OnePicture(const fs::path& wav, const std::string& options, Picture& decoded) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run("--mode h " + options + " --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
    output = r.out;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(Read_Picture(Pictures().at(0), decoded)) << r.out;
  }

  fs::path dir;
  std::string output;  // what the last Decode_OnePicture printed
};

// A broadcast: start, phasing, the picture, stop, then black. Recorded
// with Standard() it is what a station sends (black 1500 Hz, white
// 2300 Hz, kivo-decode's default); with Native_Fm() what the discriminator
// takes without tuning (black the high tone).
FaxTransmission Broadcast(std::shared_ptr<const GreyImage> picture) {
  FaxTransmission tx;
  tx.linesPerMinute = 120;
  tx.segments = {Silence(0.5), Start_Signal(300, 5.0), Phasing_Lines(30), Picture_Lines(std::move(picture)),
                 Stop_Signal(450, 5.0), Constant_Level(1, 5.0)};
  return tx;
}

AudioFormat Standard() { return AudioFormat{}; }

AudioFormat Native_Fm() {
  AudioFormat format;
  format.blackHz = 1900;
  format.whiteHz = 1100;
  return format;
}

// 120 lines per minute: 4000 samples a line, 200 of them the line-start
// pulse. Phasing starts a line at the 121st pulse sample, so the content
// begins about 80 pixels in with the zero-crossing chain; the quadrature
// chain starts it on the pulse's leading edge, so there the content begins
// 200 pixels in.
constexpr int kContent = 3800;

class KivoDecodeChainTest : public KivoDecodeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KivoDecodeChainTest, AutomaticModeWritesOnePictureThatMatchesTheSentOne) {
  const bool zeroCrossing = GetParam();
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  const fs::path wav = Wav("fax.wav", Broadcast(sent), Native_Fm());
  const RunResult r = Run(std::string(zeroCrossing ? "--demod zc " : "") + "--native --out '" +
                          (dir / "out").string() + "' --start 2025-01-16T10:30 '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto files = Pictures();
  ASSERT_EQ(files.size(), 1u) << r.out;
  // The start signal was recognised 0.5 + 3.5 s into the recording.
  EXPECT_EQ(files[0].filename(), "MET-160125-1030.BMP");
  EXPECT_NE(r.out.find("MET-160125-1030.BMP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 picture saved"), std::string::npos) << r.out;

  Picture decoded;
  ASSERT_TRUE(Read_Picture(files[0], decoded));
  EXPECT_EQ(decoded.cx, 4000u);
  // Lines 1 … L: the rest of the start signal, 30 phasing lines, 40 picture
  // lines, the stop signal until its 6th line.
  EXPECT_NEAR(static_cast<double>(decoded.cy), 3 + 30 + 40 + 6, 2.0);
  const Match m = Best_Match(decoded, *sent, kContent, 28, 38, 300);
  std::printf("decoded picture match (balanced): %.4f, picture from line %d, content from pixel %d\n", m.balanced,
              m.first + 1, m.shift);
  EXPECT_GE(m.balanced, 0.97);
  if (zeroCrossing) {
    EXPECT_NEAR(m.shift, 80, 15) << "the line starts inside the pulse";
  } else {
    EXPECT_NEAR(m.shift, 200, 5) << "the line starts at the pulse's leading edge";
  }
}

// The default (quadrature) chain, and the zero-crossing one chosen.
INSTANTIATE_TEST_SUITE_P(Chains, KivoDecodeChainTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ZeroCrossing" : "Quadrature";
                         });

// Every drum speed with both indices of cooperation, as a user tries them
// (--lpm only; the 675 Hz start signal sets IOC 288 by itself): the start
// signal, the phasing and the stop signal are found, and at IOC 576 the
// picture lies where it was sent with its line start on the pulse's edge.
// The half second of silence puts the line starts in the middle of the
// decoder's passes at 60, 90 and 180: a row made of the ends of two
// transmitted lines (a seam at the pulse) fails the match there.
TEST_F(KivoDecodeTest, EveryDrumSpeedAndBothIocsGiveTheirPicture) {
  const auto sent = Draw_Block_Picture(200, 20, 3, 1);
  for (const int ioc : {576, 288}) {
    for (const int lpm : {60, 90, 120, 180, 240, 360}) {
      SCOPED_TRACE(testing::Message() << lpm << " lines per minute, IOC " << ioc);
      FaxTransmission tx;
      tx.linesPerMinute = lpm;
      tx.segments = {Silence(0.5),  Start_Signal(ioc == 576 ? 300 : 675, 5.0), Phasing_Lines(30),
                     Picture_Lines(sent), Stop_Signal(450, 5.0),                   Constant_Level(1, 2.0)};
      const std::string name = std::to_string(lpm) + "-" + std::to_string(ioc);
      const fs::path wav = Wav(name + ".wav", tx, Standard());
      const fs::path out = dir / "out" / name;
      const RunResult r = Run("--lpm " + std::to_string(lpm) + " --start 2025-01-16T10:30 --out '" + out.string() +
                              "' '" + wav.string() + "'");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("1 picture saved"), std::string::npos) << r.out;
      const fs::path file = out / "MET-160125-1030.BMP";
      Picture decoded;
      ASSERT_TRUE(Read_Picture(file, decoded)) << r.out;

      // The start signal is recognised on its 7th line and the stop on its
      // 6th; slower drums need the tones as long as at 120, so fewer lines.
      const int startLines = 5 * lpm / 60;
      const int startAt = lpm >= 120 ? 7 : (lpm == 90 ? 5 : 4);
      const int rows = ioc == 288 ? 2 : 1;
      const int expected = (startLines - startAt + 30 + sent->height + Stop_SignalRows(lpm)) * rows;
      EXPECT_NEAR(static_cast<double>(decoded.cy), expected, 2.0 * rows) << r.out;
      if (ioc == 288) continue;

      const int n = 8000 * 60 / lpm;
      const int pulse = n / 20;
      const int firstRow = startLines - startAt + 30;
      const Match m = Best_Match(decoded, *sent, n - pulse, firstRow - 2, firstRow + 2, pulse + n / 50);
      EXPECT_GE(m.balanced, 0.95) << "first row " << m.first << ", content from " << m.shift;
      EXPECT_LE(std::abs(m.shift - pulse), n / 200) << "the line starts on the pulse's leading edge";
    }
  }
}

// The drum speed is read off the phasing lines: given the wrong --lpm (a
// multiple, a fraction or neither of the true one) kivo-decode switches to
// the speed the phasing lines show, phases again there and saves the
// picture with the rows and the line start of the true speed, at 5 dB.
// The rows before the switch are dropped, so the picture is found by its
// content: after it come exactly the stop signal's lines.
TEST_F(KivoDecodeTest, DrumSpeedComesFromThePhasingLinesWhenLpmIsWrong) {
  const auto sent = Draw_Block_Picture(200, 20, 5, 1);
  struct Case {
    int lpm, given;
  };
  for (const Case c : {Case{60, 120}, Case{90, 360}, Case{120, 240}, Case{180, 60}, Case{240, 120}, Case{360, 90}}) {
    SCOPED_TRACE(testing::Message() << c.lpm << " lines per minute decoded with --lpm " << c.given);
    FaxTransmission tx;
    tx.linesPerMinute = c.lpm;
    tx.segments = {Silence(0.5), Start_Signal(300, 5.0), Phasing_Lines(30), Picture_Lines(sent),
                   Stop_Signal(450, 5.0), Constant_Level(1, 2.0)};
    AudioFormat noisy = Standard();
    noisy.noise = true;
    noisy.snrDb = 5;
    noisy.seed = static_cast<std::uint64_t>(c.lpm);
    const std::string name = std::to_string(c.lpm);
    const fs::path wav = Wav(name + ".wav", tx, noisy);
    const fs::path out = dir / "out" / name;
    const RunResult r = Run("--lpm " + std::to_string(c.given) + " --start 2025-01-16T10:30 --out '" + out.string() +
                            "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 picture saved"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(" + std::to_string(c.lpm) + " lines per minute, from its phasing lines)"), std::string::npos)
        << r.out;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(out / "MET-160125-1030.BMP", decoded)) << r.out;
    // Some phasing lines after the switch, then the picture, then the stop
    // signal until its recognition.
    Expect_PhasedPicture(decoded, *sent, c.lpm, r.out);
  }
}

// A recording that begins after the start signal: in mode v the phasing
// lines themselves start the picture, which is phased on them and saved
// with its line start on the pulse's edge; also when --lpm is wrong. Both
// conventions of phasing lines, at 5 dB.
TEST_F(KivoDecodeTest, TransmissionWithoutItsStartSignalIsCaughtByItsPhasingLines) {
  const auto sent = Draw_Block_Picture(200, 20, 7, 1);
  struct Case {
    int lpm, given;
    Polarity phasing;
  };
  for (const Case c : {Case{120, 120, Polarity::Normal}, Case{240, 120, Polarity::Normal},
                       Case{60, 60, Polarity::Inverse}}) {
    SCOPED_TRACE(testing::Message() << c.lpm << " lines per minute decoded with --lpm " << c.given
                                    << (c.phasing == Polarity::Inverse ? ", inverse phasing" : ""));
    FaxTransmission tx;
    tx.linesPerMinute = c.lpm;
    tx.segments = {Phasing_Lines(30, c.phasing), Picture_Lines(sent), Stop_Signal(450, 5.0), Constant_Level(1, 2.0)};
    AudioFormat noisy = Standard();
    noisy.noise = true;
    noisy.snrDb = 5;
    noisy.seed = 9;
    const std::string name = std::to_string(c.lpm) + "-" + std::to_string(c.given);
    const fs::path wav = Wav(name + ".wav", tx, noisy);
    const fs::path out = dir / "out" / name;
    const RunResult r = Run("--lpm " + std::to_string(c.given) + " --start 2025-01-16T10:30 --out '" + out.string() +
                            "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 picture saved"), std::string::npos) << r.out;
    const auto files = fs::exists(out) ? std::vector<fs::path>(fs::directory_iterator(out), {}) : std::vector<fs::path>{};
    ASSERT_EQ(files.size(), 1u) << r.out;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(files[0], decoded)) << r.out;
    Expect_PhasedPicture(decoded, *sent, c.lpm, r.out);
  }
}

// A recording that begins in the middle of a chart, after its phasing
// lines, saves nothing in mode v: folded at the line period, the stop
// signal's alternation looked like phasing lines and started a picture of
// itself and the black after it. A line that is itself an alternation is
// no phasing line.
TEST_F(KivoDecodeTest, ARecordingThatBeginsInTheChartSavesNoPictureOfItsStopSignal) {
  // The generator's own chart, as kivo-siggen sends it (shorter ones did
  // not show the fault).
  const auto sent = std::make_shared<const GreyImage>(Draw_Weather_Chart(1720, 600));
  for (const double snr : {10.0, 0.0}) {
    SCOPED_TRACE(testing::Message() << snr << " dB");
    FaxTransmission tx;
    tx.linesPerMinute = 120;
    tx.segments = {Picture_Lines(sent), Stop_Signal(450, 5.0), Constant_Level(1, 10.0)};
    AudioFormat noisy = Standard();
    noisy.noise = true;
    noisy.snrDb = snr;
    const fs::path wav = Wav("late.wav", tx, noisy);
    fs::remove_all(dir / "out");
    const RunResult r = Run("--mode v --start 2025-01-16T10:30 --out '" + (dir / "out").string() + "' '" +
                            wav.string() + "'");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Pictures().empty()) << r.out;
  }
}

// The PNG header's width, height and bit depth.
struct PngHead {
  unsigned width = 0, height = 0, depth = 0;
};
PngHead Png_Head(const fs::path& path) {
  const std::string b = Slurp(path);
  PngHead h;
  if (b.size() < 25 || b.compare(1, 3, "PNG") != 0) return h;
  const auto be32 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<unsigned>(static_cast<unsigned char>(b[at + 3]));
  };
  h.width = be32(16);
  h.height = be32(20);
  h.depth = static_cast<unsigned char>(b[24]);
  return h;
}

TEST_F(KivoDecodeTest, PngBesideOrInsteadOfTheBitmap) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  const fs::path wav = Wav("fax.wav", Broadcast(sent), Standard());
  const std::string out = " --out '" + (dir / "out").string() + "' --start 2025-01-16T10:30 '" + wav.string() + "'";

  RunResult r = Run("--png --colours 2" + out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(Pictures().size(), 2u) << r.out;
  EXPECT_NE(r.out.find("MET-160125-1030.BMP, MET-160125-1030.png"), std::string::npos) << r.out;
  Picture bitmap;
  ASSERT_TRUE(Read_Picture(dir / "out" / "MET-160125-1030.BMP", bitmap));
  PngHead png = Png_Head(dir / "out" / "MET-160125-1030.png");
  EXPECT_EQ(png.width, 1810u);  // 576 x pi: the chart's own aspect, not the 4000-pixel bitmap row
  EXPECT_EQ(png.height, bitmap.cy);
  EXPECT_EQ(png.depth, 1u);  // two levels asked for

  // Only the PNG, in grey (the quadrature demodulator's default): the same
  // minute again gets the next letter and leaves the first picture's files
  // alone.
  r = Run("--png-only" + out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(Pictures().size(), 3u) << r.out;
  png = Png_Head(dir / "out" / "METB-160125-1030.png");
  EXPECT_EQ(png.width, 1810u);
  EXPECT_EQ(png.depth, 8u);
  EXPECT_EQ(Png_Head(dir / "out" / "MET-160125-1030.png").depth, 1u);

  // The bitmap follows the same rule: grey by default, one bit with the
  // zero-crossing discriminator, which knows only two levels.
  const struct { const char* options; int bits; } depths[] = {{"", 8}, {"--demod zc", 1}};
  for (const auto& d : depths) {
    r = Run(std::string(d.options) + out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The report's line begins with the bitmap's name.
    const std::string name = r.out.substr(0, r.out.find(".BMP") + 4);
    const std::string bytes = Slurp(dir / "out" / name);
    ASSERT_GT(bytes.size(), 28u) << name << " " << r.out;
    EXPECT_EQ(static_cast<int>(bytes[28]), d.bits) << name;
  }
}

// An AM broadcast (a 2400 Hz carrier, white full amplitude, black a tenth)
// decodes with --am as an FM one does: the start signal found 0.5 + 3.5 s
// in, the picture ended by the stop signal, the chart where it was sent.
// Through the default tuning the carrier arrives at 1000 Hz, with
// --native at 2400 Hz; the envelope does not mind which.
TEST_F(KivoDecodeTest, AmBroadcastGivesOnePictureFromStartToStop) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  AudioFormat am = Standard();
  am.modulation = Modulation::AM;
  am.noise = true;
  am.snrDb = 20;
  const fs::path wav = Wav("am.wav", Broadcast(sent), am);
  for (const char* tuning : {"", "--native "}) {
    SCOPED_TRACE(tuning);
    fs::remove_all(dir / "out");
    const RunResult r = Run(std::string("--am ") + tuning + "--out '" + (dir / "out").string() +
                            "' --start 2025-01-16T10:30 '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = Pictures();
    ASSERT_EQ(files.size(), 1u) << r.out;
    EXPECT_EQ(files[0].filename(), "MET-160125-1030.BMP");
    EXPECT_NE(r.out.find("1 picture saved"), std::string::npos) << r.out;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(files[0], decoded));
    // The rest of the start signal, 30 phasing lines, 40 picture lines,
    // the stop signal until its 6th line (without the stop the picture
    // would run on through the black tail).
    EXPECT_NEAR(static_cast<double>(decoded.cy), 3 + 30 + 40 + 6, 2.0);
    const Match m = Best_Match(decoded, *sent, kContent, 28, 38, 300);
    std::printf("AM broadcast at 20 dB %s(balanced): %.4f, picture from line %d, content from pixel %d\n", tuning,
                m.balanced, m.first + 1, m.shift);
    EXPECT_GE(m.balanced, 0.95);
  }
}

// In noise the quadrature demodulator keeps the picture where the
// zero-crossing count breaks up: the same 0 dB recording, both ways.
TEST_F(KivoDecodeTest, QuadratureDemodulatorHoldsAPictureInNoise) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  AudioFormat noisy = Standard();
  noisy.noise = true;
  noisy.snrDb = 0;
  const fs::path wav = Wav("noisy.wav", Broadcast(sent), noisy);
  double match[2] = {0, 0};
  for (const int quad : {0, 1}) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run(std::string("--mode mm --demod ") + (quad ? "quad" : "zc") + " --out '" +
                            (dir / "out").string() + "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures().at(0), decoded));
    match[quad] = Best_Match(decoded, *sent, kContent, 30, 50, 300).balanced;
  }
  std::printf("0 dB picture match: zero-crossing %.4f, quadrature %.4f\n", match[0], match[1]);
  EXPECT_GE(match[1], 0.93);
  EXPECT_GE(match[1], match[0] + 0.05);
  EXPECT_EQ(Run("--demod fm x.wav").status, 2);
}

// At −6 dB the stop signal's lines no longer count by their edges, yet
// it still ends the picture, at every drum speed: the picture holds the
// start signal's last lines, the phasing lines, the chart and at most the
// stop signal's 5 s, not the 10 s of black after it. A missed stop
// signal would run on to the end of the recording.
TEST_F(KivoDecodeTest, StopSignalEndsThePictureInDeepNoise) {
  const auto chart = std::make_shared<GreyImage>(Draw_Weather_Chart(1720, 60));
  for (const int lpm : {60, 120, 360}) {
    SCOPED_TRACE(testing::Message() << lpm << " lines per minute");
    FaxTransmission tx;
    tx.linesPerMinute = lpm;
    tx.segments = {Silence(0.5), Start_Signal(300, 5.0), Phasing_Lines(30), Picture_Lines(chart), Stop_Signal(450, 5.0),
                   Constant_Level(0, 10.0)};
    AudioFormat noisy = Standard();
    noisy.noise = true;
    noisy.snrDb = -6;
    Picture decoded;
    ASSERT_NO_FATAL_FAILURE(Decode_OnePicture(Wav("deep.wav", tx, noisy), "--lpm " + std::to_string(lpm), decoded));
    const double linesPerSecond = lpm / 60.0;
    const double sent = 30 + chart->height;
    EXPECT_GE(decoded.cy, sent + 1.5 * linesPerSecond) << output;
    EXPECT_LE(decoded.cy, sent + 5.0 * linesPerSecond + 5.0 * linesPerSecond) << output;
  }
}

// What the stop signal looks like in deep noise is close to a picture of
// fine texture, about half black: random pixels, black and white or any
// grey, pass the demodulator's filter as noise does. Such a picture still
// runs to its stop signal, in little noise and in deep noise.
TEST_F(KivoDecodeTest, PicturesOfFineTextureAreNotTakenForTheStopSignal) {
  for (const bool grey : {false, true}) {
    auto texture = std::make_shared<GreyImage>();
    texture->width = 1810;
    texture->height = 60;
    std::mt19937 random(grey ? 7 : 5);
    for (int i = 0; i < texture->width * texture->height; ++i) {
      texture->pixels.push_back(static_cast<std::uint8_t>(grey ? random() % 256 : (random() % 2) * 255));
    }
    for (const int lpm : {120, 360}) {
      for (const double snrDb : {0.0, -3.0, -6.0}) {
        SCOPED_TRACE(testing::Message() << (grey ? "grey" : "black and white") << ", " << lpm << " lines per minute, "
                                        << snrDb << " dB");
        FaxTransmission tx = Broadcast(texture);
        tx.linesPerMinute = lpm;
        AudioFormat noisy = Standard();
        noisy.noise = true;
        noisy.snrDb = snrDb;
        Picture decoded;
        ASSERT_NO_FATAL_FAILURE(
            Decode_OnePicture(Wav("texture.wav", tx, noisy), "--lpm " + std::to_string(lpm), decoded));
        EXPECT_GE(decoded.cy, 30u + texture->height) << output;
      }
    }
  }
}

// --grey: an 8-bit bitmap with the 256-entry grey table. A grey ramp sent
// through the quadrature demodulator comes out as a ramp of greys, dark
// where black was sent; through the zero-crossing count it is black and
// white only. The PNG beside it is grey too.
TEST_F(KivoDecodeTest, GreyDepthKeepsTheQuadratureDemodulatorsGreys) {
  auto sent = std::make_shared<GreyImage>();
  sent->width = 256;
  sent->height = 40;
  for (int y = 0; y < sent->height; ++y)
    for (int x = 0; x < sent->width; ++x) sent->pixels.push_back(static_cast<std::uint8_t>(x));
  const fs::path wav = Wav("ramp.wav", Broadcast(sent), Native_Fm());
  for (const bool quad : {true, false}) {
    SCOPED_TRACE(quad ? "quad" : "zc");
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run(std::string("--native --mode mm --grey --png --demod ") + (quad ? "quad" : "zc") + " --out '" +
                            (dir / "out").string() + "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(Pictures().size(), 2u) << r.out;
    const std::string bytes = Slurp(Pictures().at(0));  // the .BMP sorts first
    const auto u8 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes.at(at))); };
    const auto u32 = [&](std::size_t at) { return u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24; };
    ASSERT_EQ(u32(10), 1102u);
    ASSERT_EQ(u8(28), 8u);
    for (unsigned k = 0; k < 256; ++k) ASSERT_EQ(u32(78 + 4 * k), k | k << 8 | k << 16) << "entry " << k;
    const std::uint32_t cx = u32(18), cy = u32(22);
    const std::size_t stride = (cx + 3) / 4 * 4;
    ASSERT_EQ(bytes.size(), 1102 + stride * cy);
    ASSERT_GT(cy, 70u);
    // Line 60 lies inside the picture (30 phasing lines come first); its
    // greys along the line, content from about pixel 80 on.
    const std::size_t row = 1102 + stride * (cy - 1 - 60);
    std::vector<int> seen(256, 0);
    for (std::uint32_t x = 0; x < cx; ++x) seen[u8(row + x)] = 1;
    const int distinct = static_cast<int>(std::count(seen.begin(), seen.end(), 1));
    // The left of the content is sent black, the right white.
    const auto mean = [&](std::uint32_t from, std::uint32_t to) {
      double sum = 0;
      for (std::uint32_t x = from; x < to; ++x) sum += u8(row + x);
      return sum / (to - from);
    };
    const double left = mean(300, 700), right = mean(3300, 3700);
    if (quad) {
      EXPECT_GE(distinct, 100) << "a ramp of greys";
      EXPECT_LT(left, 70);
      EXPECT_GT(right, 185);
      EXPECT_LT(left, mean(1700, 2100));
      EXPECT_LT(mean(1700, 2100), right);
    } else {
      EXPECT_LE(distinct, 2) << "the zero-crossing count gives black and white";
    }
    const PngHead png = Png_Head(Pictures().at(1));
    EXPECT_EQ(png.depth, 8u);
  }
}

// The quadrature chain phases on the pulse's leading edge: at 0 dB, with a
// white pulse on black and with the inverse, the content begins 200
// pixels in (the pulse's width) to within 0.5 % of the line. A black pulse
// on white is a convention of its own, so the chart comes out as sent,
// whatever its content. A negative signal (phasing and picture both
// inverted, as from a receiver on the other sideband) phases like that
// convention and is written as it comes, a negative: only a chart's
// content could tell it, and a chart's content (a black title band, a
// satellite picture) made negatives of pictures sent the right way round.
TEST_F(KivoDecodeTest, QuadratureChainPhasesOnThePulseEdgeForBothConventions) {
  // A chart-like picture: a quarter of it black.
  const auto a = Draw_Block_Picture(200, 80, 5, 1);
  const auto b = Draw_Block_Picture(200, 80, 6, 1);
  auto sent = std::make_shared<GreyImage>(*a);
  for (std::size_t i = 0; i < sent->pixels.size(); ++i) sent->pixels[i] = std::max(a->pixels[i], b->pixels[i]);
  GreyImage negative = *sent;
  for (std::uint8_t& v : negative.pixels) v = static_cast<std::uint8_t>(255 - v);
  struct Case {
    const char* what;
    Polarity phasing, picture;
  };
  for (const Case c : {Case{"white pulse on black", Polarity::Normal, Polarity::Normal},
                       Case{"black pulse on white", Polarity::Inverse, Polarity::Normal},
                       Case{"a negative signal", Polarity::Inverse, Polarity::Inverse}}) {
    SCOPED_TRACE(c.what);
    FaxTransmission tx = Broadcast(sent);
    tx.segments[2] = Phasing_Lines(30, c.phasing);
    tx.segments[3] = Picture_Lines(sent, c.picture);
    AudioFormat noisy = Native_Fm();
    noisy.noise = true;
    noisy.snrDb = 0;
    const fs::path wav = Wav("phasing.wav", tx, noisy);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run("--native --mode h --demod quad --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures().at(0), decoded));
    const bool asReceived = c.picture == Polarity::Inverse;
    const Match m = Best_Match(decoded, asReceived ? negative : *sent, kContent, 28, 38, 300);
    EXPECT_GE(m.balanced, 0.9);
    EXPECT_NEAR(m.shift, 200, 20);
  }
}

// Automatic tuning: with the quadrature chain a receiver mistuned by 200
// Hz either way gives the picture of a tuned one (untuned, a tone 200 Hz
// from the centre breaks up in the noise), and the picture's line names
// how far off the tones were. At 0 dB the start signal's first
// measurement falls short (one tone lies at the filter's edge), so it is
// taken again around what it found; at 60 lines per minute few start
// signal lines follow its recognition to finish the move otherwise.
TEST_F(KivoDecodeTest, QuadratureChainTunesItselfToAMistunedReceiver) {
  const auto sent = Draw_Block_Picture(200, 40, 8, 1);
  struct Decoded {
    double balanced = 0;
    int offHz = 0;  // as the picture's line names it; 0 when it names none
  };
  const auto decode = [&](int lpm, double snrDb, double offsetHz) {
    FaxTransmission tx = Broadcast(sent);
    tx.linesPerMinute = lpm;
    AudioFormat format = Native_Fm();
    format.noise = true;
    format.snrDb = snrDb;
    format.offsetHz = offsetHz;
    const fs::path wav = Wav("tuning.wav", tx, format);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run("--native --mode h --demod quad --lpm " + std::to_string(lpm) + " --out '" +
                            (dir / "out").string() + "' '" + wav.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Decoded got;
    const std::size_t named = r.out.find("(tones ");
    if (named != std::string::npos) got.offHz = std::atoi(r.out.c_str() + named + 7);
    Picture decoded;
    if (r.status == 0 && Read_Picture(Pictures().at(0), decoded)) {
      const int content = kContent * 120 / lpm;
      got.balanced = Best_Match(decoded, *sent, content, 28, 38, content / 12).balanced;
    }
    return got;
  };
  struct Case {
    int lpm;
    double snrDb;
    double least;  // the tuned picture's balanced match at least
  };
  for (const Case c : {Case{120, 10, 0.97}, Case{120, 0, 0.9}, Case{60, 0, 0.9}}) {
    SCOPED_TRACE(::testing::Message() << c.lpm << " lines per minute, " << c.snrDb << " dB");
    const Decoded tuned = decode(c.lpm, c.snrDb, 0);
    EXPECT_GE(tuned.balanced, c.least);
    EXPECT_EQ(tuned.offHz, 0) << "a tuned receiver is not called mistuned";
    for (const double offset : {-200.0, 200.0}) {
      SCOPED_TRACE(::testing::Message() << offset << " Hz");
      const Decoded mistuned = decode(c.lpm, c.snrDb, offset);
      EXPECT_GE(mistuned.balanced, tuned.balanced - 0.01);
      EXPECT_NEAR(mistuned.offHz, offset, 15);
    }
  }
}

// A steady carrier as strong as the signal (10 dB SNR otherwise) would
// capture the quadrature demodulator and mislead its tuning: the chain
// finds the carrier, notches it and gives the picture, ended by the stop
// signal. At 1800 Hz it lies between the tones of a standard broadcast as
// the input tuning puts them; at 1500 and 2300 Hz on the black and the
// white tone, where it is found beside the start signal and only lowered,
// so that the tone keeps its level in the picture; at 1900 Hz on the stop
// signal's strongest line, which the notch then only lowers. At 60 and 90
// lines per minute the start signal has few lines: the carrier must be
// notched within its first second, or too few are left to recognise it.
// A carrier that comes on in the middle of the picture, on or beside a
// tone, is told from the tone by staying on while the signal sends the
// other one.
TEST_F(KivoDecodeTest, QuadratureChainNotchesASteadyCarrier) {
  const auto sent = Draw_Block_Picture(200, 80, 8, 1);
  const struct {
    double hz;
    int lpm;
    double fromSeconds;  // when it comes on (0: from the start)
  } cases[] = {{1800, 120, 0}, {1500, 120, 0}, {2300, 120, 0}, {1900, 120, 0}, {1500, 60, 0},
               {2000, 60, 0},  {1500, 90, 0},  {2200, 90, 0},  {1500, 120, 35}, {1450, 120, 35},
               {2300, 120, 35}, {1900, 60, 0},  {1900, 90, 35}, {1900, 180, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz from " << c.fromSeconds << " s, " << c.lpm << " lines per minute");
    AudioFormat format = Standard();
    format.amplitude = 0.3;
    format.noise = true;
    format.snrDb = 10;
    format.carrierHz = c.hz;
    format.carrierDb = 0;
    format.carrierFrom = c.fromSeconds;
    FaxTransmission tx = Broadcast(sent);
    tx.linesPerMinute = c.lpm;
    const fs::path wav = Wav("carrier.wav", tx, format);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run("--mode h --demod quad --lpm " + std::to_string(c.lpm) + " --out '" +
                            (dir / "out").string() + "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures().at(0), decoded));
    const int content = kContent * 120 / c.lpm;
    const Match m = Best_Match(decoded, *sent, content, 28, 38, content / 12);
    EXPECT_GE(m.balanced, 0.95);
    EXPECT_NEAR(static_cast<double>(decoded.cy) - m.first - sent->height, Stop_SignalRows(c.lpm), 2.0) << r.out;
  }
}

// A deep fade leaves nothing but noise for a few lines. Those lines show
// the last line before the fade instead of noise, and the chart goes on
// undisturbed after it. A carrier on the black tone, whose notch takes
// the tone's power with it, does not pass for a fade: the chart's black
// areas keep their own lines rather than the white line above them.
TEST_F(KivoDecodeTest, LinesLostInAFadeShowTheLineBeforeIt) {
  const auto chart = Draw_Weather_Chart(1720, 80);
  const auto rows = [&chart](int from, int to) {
    auto part = std::make_shared<GreyImage>();
    part->width = chart.width;
    part->height = to - from;
    part->pixels.assign(chart.pixels.begin() + static_cast<std::ptrdiff_t>(from) * chart.width,
                        chart.pixels.begin() + static_cast<std::ptrdiff_t>(to) * chart.width);
    return part;
  };
  const auto before = rows(0, 40), after = rows(43, 80);
  FaxTransmission tx;
  tx.linesPerMinute = 120;
  // Three lines of nothing: the signal gone, the noise still there.
  tx.segments = {Silence(0.5), Start_Signal(300, 5.0), Phasing_Lines(30), Picture_Lines(before), Silence(1.5),
                 Picture_Lines(after), Stop_Signal(450, 5.0), Constant_Level(0, 5.0)};
  AudioFormat noisy = Standard();
  noisy.noise = true;
  noisy.snrDb = 10;
  Picture decoded;
  ASSERT_NO_FATAL_FAILURE(Decode_OnePicture(Wav("fade.wav", tx, noisy), "--lpm 120", decoded));
  const Match top = Best_Match(decoded, *before, kContent, 25, 40, 300);
  ASSERT_GE(top.balanced, 0.95);
  const auto& last = decoded.black[static_cast<std::size_t>(top.first + before->height - 1)];
  for (int r = 0; r < 3; ++r) {
    const auto& lost = decoded.black[static_cast<std::size_t>(top.first + before->height + r)];
    long same = 0;
    for (std::uint32_t x = 0; x < decoded.cx; ++x) same += lost[x] == last[x];
    EXPECT_GE(static_cast<double>(same) / decoded.cx, 0.95) << "line " << r + 1 << " of the fade";
  }
  const int next = top.first + before->height + 3;
  const Match bottom = Best_Match(decoded, *after, kContent, next, next, 300);
  EXPECT_GE(bottom.balanced, 0.95);
  EXPECT_EQ(bottom.shift, top.shift);

  AudioFormat carrier = Standard();
  carrier.noise = true;
  carrier.snrDb = 10;
  carrier.carrierHz = 1500;
  const auto whole = std::make_shared<GreyImage>(chart);
  ASSERT_NO_FATAL_FAILURE(Decode_OnePicture(Wav("carrier.wav", Broadcast(whole), carrier), "--lpm 120", decoded));
  EXPECT_GE(Best_Match(decoded, *whole, kContent, 28, 38, 300).balanced, 0.97);
}

// A weather chart is mostly white and seldom sends black for long: a
// carrier beside the white tone that comes on during it shows only in
// the chart's short black stretches, a few in each half second. It is
// still notched, and the stop signal, which it hid, ends the picture.
TEST_F(KivoDecodeTest, QuadratureChainNotchesACarrierBesideWhiteDuringAChart) {
  const auto chart = std::make_shared<GreyImage>(Draw_Weather_Chart(1720, 200));
  for (const double hz : {2250.0, 2350.0}) {
    SCOPED_TRACE(::testing::Message() << hz << " Hz");
    AudioFormat format = Standard();
    format.noise = true;
    format.snrDb = 10;
    format.carrierHz = hz;
    format.carrierFrom = 70;  // half the chart sent
    Picture decoded;
    ASSERT_NO_FATAL_FAILURE(Decode_OnePicture(Wav("white-carrier.wav", Broadcast(chart), format), "--demod quad", decoded));
    const Match m = Best_Match(decoded, *chart, kContent, 28, 38, kContent / 12);
    EXPECT_GE(m.balanced, 0.95);
    EXPECT_NEAR(static_cast<double>(decoded.cy) - m.first - chart->height, Stop_SignalRows(120), 2.0) << output;
  }
}

// Rows [from, from + count) of `image`.
GreyImage Rows_Of(const GreyImage& image, int from, int count) {
  GreyImage rows;
  rows.width = image.width;
  rows.height = count;
  rows.pixels.assign(image.pixels.begin() + static_cast<std::ptrdiff_t>(from * image.width),
                     image.pixels.begin() + static_cast<std::ptrdiff_t>((from + count) * image.width));
  return rows;
}

// A picture slanted by a sound card's clock off by `ppm`, decoded by the
// quadrature chain in mode h: where its first 40 rows and the 40 rows
// `apart` on were found.
class ClockSlantTest : public KivoDecodeTest {
 protected:
  struct Bands {
    Match first, last;
  };
  Bands Decode_Slanted(const std::shared_ptr<const GreyImage>& sent, double snrDb, double ppm, int apart) {
    Bands bands;
    AudioFormat format = Native_Fm();
    format.noise = true;
    format.snrDb = snrDb;
    format.clockPpm = ppm;
    const fs::path wav = Wav("clock.wav", Broadcast(sent), format);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run("--native --mode h --demod quad --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
    const auto files = Pictures();
    Picture decoded;
    if (r.status != 0 || files.empty() || !Read_Picture(files.front(), decoded)) {
      ADD_FAILURE() << "no picture: " << r.out << r.err;
      return bands;
    }
    bands.first = Best_Match(decoded, Rows_Of(*sent, 0, 40), kContent, 28, 38, 300);
    bands.last = Best_Match(decoded, Rows_Of(*sent, apart, 40), kContent, bands.first.first + apart - 1,
                            bands.first.first + apart + 1, 300);
    return bands;
  }
};

// A sound card whose clock is off by 100 or 200 ppm either way: the pulse
// edge drifts 0.4 or 0.8 samples a line. The quadrature chain measures the
// drift on the phasing lines and takes it out: at 10 dB the picture's
// first and last bands, 120 rows apart, start where the pulse ends to
// within what the drift's measurement on some 20 phasing lines leaves (0
// and 5 samples here). At 0 dB their edges scatter by a sample or two and
// leave the drift uncertain by a few hundredths of a sample per line (from
// the phasing lines alone the line start moved by 7 to 22 samples over 260
// lines); the picture's own lines (columns of blocks 100 rows high, which
// stand straight) refine it to within 3 samples over those 260 lines.
TEST_F(ClockSlantTest, QuadratureChainStraightensAPictureSlantedByTheSoundCardsClock) {
  struct Case {
    double snrDb;
    std::vector<double> ppms;
    std::shared_ptr<GreyImage> sent;
    int apart;
    double balanced;
    int drift;  // samples the line start may move between the bands
  };
  const Case cases[] = {
      {10, {-200, 200}, Draw_Block_Picture(200, 160, 11, 1), 120, 0.95, 8},
      {0, {-200, -100, 100, 200}, Draw_Block_Picture(200, 300, 13, 100), 260, 0.85, 3},
  };
  for (const Case& c : cases) {
    for (const double ppm : c.ppms) {
      SCOPED_TRACE(::testing::Message() << ppm << " ppm at " << c.snrDb << " dB");
      const Bands b = Decode_Slanted(c.sent, c.snrDb, ppm, c.apart);
      EXPECT_GE(b.first.balanced, c.balanced);
      EXPECT_GE(b.last.balanced, c.balanced);
      EXPECT_NEAR(b.first.shift, 200, 20);
      EXPECT_NEAR(b.last.shift, b.first.shift, c.drift) << "the line start drifted between the bands";
    }
  }
}

// Two pictures in one recording, mode "v": each is named by the time of its
// own start signal, counted from --start; the second is cut off by the end
// of the recording before its stop signal and is saved all the same.
TEST_F(KivoDecodeTest, EveryPictureIsSavedUnderItsOwnStartTime) {
  const auto first = Draw_Block_Picture(200, 20, 5, 1);
  const auto second = Draw_Block_Picture(200, 30, 9, 1);
  FaxTransmission tx = Broadcast(first);  // 40.5 s
  tx.segments.push_back(Silence(95.0));   // the second start is recognised at 2:19
  tx.segments.push_back(Start_Signal(300, 5.0));
  tx.segments.push_back(Phasing_Lines(30));
  tx.segments.push_back(Picture_Lines(second));
  const fs::path wav = Wav("two.wav", tx, Native_Fm());
  const RunResult r = Run("--native --start 2025-01-16T23:59 --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto files = Pictures();
  ASSERT_EQ(files.size(), 2u) << r.out;
  EXPECT_EQ(files[0].filename(), "MET-160125-2359.BMP");
  EXPECT_EQ(files[1].filename(), "MET-170125-0001.BMP") << "the next day";
  EXPECT_NE(r.out.find("2 pictures saved"), std::string::npos) << r.out;

  Picture cut;
  ASSERT_TRUE(Read_Picture(files[1], cut));
  EXPECT_NEAR(static_cast<double>(cut.cy), 3 + 30 + 30, 2.0) << "up to the end of the recording";
  EXPECT_GE(Best_Match(cut, *second, kContent, 28, 38, 200).balanced, 0.97);
}

// A standard broadcast (black 1500 Hz, white 2300 Hz) decodes without any
// option; --standard and --black-hz 1500 name the same tuning. --native
// turns the tuning off: then both tones read as black, nothing is found,
// and the tool says what it heard and what to try. A recording in the
// discriminator's own tones gets the opposite advice.
TEST_F(KivoDecodeTest, StandardBroadcastIsTheDefaultAndAMissTellsWhatWasHeard) {
  const auto sent = Draw_Block_Picture(200, 30, 11, 1);
  AudioFormat standard = Standard();
  standard.noise = true;
  standard.snrDb = 15;
  const fs::path wav = Wav("standard.wav", Broadcast(sent), standard);
  const std::string out = " --start 2025-01-16T10:30 --out '" + (dir / "out").string() + "' '" + wav.string() + "'";

  const RunResult plain = Run(out);
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  ASSERT_EQ(Pictures().size(), 1u);
  Picture decoded;
  ASSERT_TRUE(Read_Picture(Pictures()[0], decoded));
  const Match m = Best_Match(decoded, *sent, kContent, 28, 38, 250);
  std::printf("standard broadcast at 15 dB (balanced): %.4f\n", m.balanced);
  EXPECT_GE(m.balanced, 0.95);
  const std::string defaultFile = Slurp(Pictures()[0]);
  for (const char* same : {"--standard", "--black-hz 1500"}) {
    SCOPED_TRACE(same);
    fs::remove_all(dir / "out");
    EXPECT_EQ(Run(std::string(same) + out).status, 0);
    ASSERT_EQ(Pictures().size(), 1u);
    EXPECT_TRUE(Slurp(Pictures()[0]) == defaultFile);
  }

  fs::remove_all(dir / "out");
  const RunResult native = Run("--native" + out);
  EXPECT_EQ(native.status, 1) << native.out << native.err;
  EXPECT_TRUE(Pictures().empty());
  EXPECT_NE(native.out.find("0 pictures saved"), std::string::npos) << native.out;
  EXPECT_NE(native.err.find("no start signal found; heard tones at 1500 and 2300 Hz"), std::string::npos)
      << native.err;
  EXPECT_NE(native.err.find("try without --native"), std::string::npos) << native.err;

  const fs::path untuned = Wav("native.wav", Broadcast(sent), Native_Fm());
  const RunResult wrong = Run("--out '" + (dir / "out").string() + "' '" + untuned.string() + "'");
  EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
  EXPECT_NE(wrong.err.find("heard tones at 1100 and 1900 Hz"), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("try --native"), std::string::npos) << wrong.err;
  EXPECT_EQ(Run("--native --out '" + (dir / "out").string() + "' '" + untuned.string() + "'").status, 0);
  // A receiver tuned 500 Hz off: black 1000 Hz, white 1800 Hz.
  AudioFormat off = Standard();
  off.blackHz = 1000;
  off.whiteHz = 1800;
  const fs::path detuned = Wav("detuned.wav", Broadcast(sent), off);
  const RunResult miss = Run("--out '" + (dir / "out").string() + "' '" + detuned.string() + "'");
  EXPECT_EQ(miss.status, 1) << miss.out << miss.err;
  EXPECT_NE(miss.err.find("heard tones at 1000 and 1800 Hz; try --black-hz 1000"), std::string::npos) << miss.err;
  fs::remove_all(dir / "out");
  EXPECT_EQ(Run("--black-hz 1000 --out '" + (dir / "out").string() + "' '" + detuned.string() + "'").status, 0);

  EXPECT_EQ(Run("--native --standard x.wav").status, 2);
  EXPECT_EQ(Run("--native --black-hz 1500 x.wav").status, 2);
}

// Without --start the recording began its length before the file was last
// written (a recorder writes until the end); the summary says so.
TEST_F(KivoDecodeTest, StartTimeIsTheModificationTimeLessTheLength) {
  const auto sent = Draw_Block_Picture(200, 20, 3, 1);
  const fs::path wav = Wav("fax.wav", Broadcast(sent), Standard());  // 40.5 s
  // Ended 10:31:05: began 10:30:24.5, start signal recognised 4 s later.
  ASSERT_EQ(std::system(("touch -d '2025-01-16 10:31:05' '" + wav.string() + "'").c_str()), 0);
  const RunResult r = Run("--out '" + (dir / "out").string() + "' '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(Pictures().size(), 1u);
  EXPECT_EQ(Pictures()[0].filename(), "MET-160125-1030.BMP");
  EXPECT_NE(r.out.find("recording began 2025-01-16 10:30:2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the file's modification time less its length"), std::string::npos) << r.out;
  const RunResult given = Run("--start 2025-01-16T08:00 --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
  EXPECT_NE(given.out.find("recording began 2025-01-16 08:00:00 (given by --start)"), std::string::npos) << given.out;
}

// Manual mode: the whole recording is one picture from the first line; IOC
// 288 fills two rows with every line.
TEST_F(KivoDecodeTest, ManualModeWritesEveryLine) {
  FaxTransmission tx;
  tx.linesPerMinute = 120;
  tx.segments = {Constant_Level(0, 10.0)};  // 20 lines of black
  const fs::path wav = Wav("black.wav", tx, Standard());
  struct Case {
    const char* options;
    double lines;
  } cases[] = {{"--mode mm", 20}, {"--mode mm --ioc 288", 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(dir / "out");
    const RunResult r = Run(std::string(c.options) + " --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(Pictures().size(), 1u);
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures()[0], decoded));
    EXPECT_NEAR(static_cast<double>(decoded.cy), c.lines, 1.0);
    long black = 0;
    for (const auto& row : decoded.black) black += std::count(row.begin() + 20, row.end() - 20, 1);
    EXPECT_GT(black, static_cast<long>(0.99 * (decoded.cx - 40) * (decoded.cy - 2))) << "black lines";
  }
}

TEST_F(KivoDecodeTest, UsageAndInputErrorsExitWithTwoAndSayWhy) {
  std::ofstream(dir / "text.wav") << "this is no recording\n";
  std::ofstream(dir / "empty.flac").close();
  AudioFormat format;
  const auto header = Wav_Header(format, 8000);
  // A header cut off inside its format chunk.
  std::ofstream(dir / "short.wav", std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 30);
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // An encoding no library knows: format tag 0x1234.
  auto unknown = header;
  unknown[20] = 0x34;
  unknown[21] = 0x12;
  std::ofstream(dir / "unknown.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(unknown.data()), static_cast<std::streamsize>(unknown.size()));
  const std::string d = "'" + dir.string() + "/";
  struct Case {
    std::string args;
    std::vector<std::string> says;
  } cases[] = {
      // Refused recordings: the library's (or the system's) own reason.
      {d + "missing.wav'", {"missing.wav", "No such file"}},
      {d + "text.wav'", {"text.wav", "Format not recognised"}},
      {d + "empty.flac'", {"empty.flac", "Format not recognised"}},
      {d + "short.wav'", {"short.wav", "No 'data' chunk"}},
      {d + "unknown.wav'", {"unknown.wav", "Malformed 'fmt ' chunk"}},
      {d + "'", {dir.string(), "Is a directory"}},
      {d + "pipe.wav'", {"pipe.wav", "not a regular file"}},  // refused, not waited on
      {"- < " + d + "text.wav'", {"standard input", "Format not recognised"}},
      {"- < /dev/null", {"standard input", "Format not recognised"}},
      {"- < " + d + "'", {"standard input", "Is a directory"}},
      // Usage.
      {"", {"no recording"}},
      {"--lpm 100 " + d + "text.wav'", {"--lpm", "100"}},
      {"--lpm", {"--lpm needs a value"}},
      {"--am=1 a.wav", {"--am takes no value"}},
      {"--png-only=yes a.wav", {"--png-only takes no value"}},
      {"--mode x " + d + "text.wav'", {"--mode"}},
      {"--standard --black-hz 1500 " + d + "text.wav'", {"exclude"}},
      {"--start 2025-13-01T10:00 " + d + "text.wav'", {"--start"}},
      {"--bogus " + d + "text.wav'", {"unknown option", "--bogus"}},
      {"a.wav b.wav", {"only one recording"}},
      {"--raw s16le -", {"--raw needs --rate"}},
      {"--raw u8 --rate 8000 -", {"--raw takes s16le or f32le"}},
      {"--rate 8000 a.wav", {"--rate goes with --raw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    for (const std::string& text : c.says) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_TRUE(Pictures().empty());
  }
}

// An interrupted recording: its header promises more than the file holds.
// What is there is decoded, and one line says the file was short.
TEST_F(KivoDecodeTest, CutOffRecordingIsDecodedAsFarAsItGoes) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  const fs::path wav = Wav("cut.wav", Broadcast(sent), Standard());
  // 43 of the 50.5 seconds: into the stop signal.
  const auto size = fs::file_size(wav);
  fs::resize_file(wav, 44 + (size - 44) * 43 / 50 / 2 * 2);
  const RunResult r = Run("--out '" + (dir / "out").string() + "' --start 2025-01-16T10:30 '" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("cut.wav is shorter than its header says"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const auto files = Pictures();
  ASSERT_EQ(files.size(), 1u) << r.out;
  Picture decoded;
  ASSERT_TRUE(Read_Picture(files[0], decoded));
  EXPECT_GE(Best_Match(decoded, *sent, kContent, 28, 38, 200).balanced, 0.97);

  // Nothing but the header: nothing to decode, and the same line.
  const auto header = Wav_Header(Native_Fm(), 80000);
  std::ofstream(dir / "empty.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const RunResult empty = Run("--out '" + (dir / "out").string() + "' '" + (dir / "empty.wav").string() + "'");
  EXPECT_EQ(empty.status, 1) << empty.out << empty.err;
  EXPECT_NE(empty.err.find("empty.wav is shorter than its header says"), std::string::npos) << empty.err;
}

// A transmission taller than the bitmap: in mode v its first 2700 lines are
// saved and the next transmission is received as usual; the other modes end
// at the full picture and say what was left.
TEST_F(KivoDecodeTest, FullPictureIsSavedAndDecodingGoesOn) {
  const auto tall = Draw_Block_Picture(100, 2760, 21, 1);
  const auto next = Draw_Block_Picture(100, 20, 22, 1);
  FaxTransmission tx;
  tx.linesPerMinute = 360;
  tx.segments = {Silence(0.5),       Start_Signal(300, 5.0), Phasing_Lines(30), Picture_Lines(tall),
                 Stop_Signal(450, 5.0), Silence(5.0),       Start_Signal(300, 5.0), Phasing_Lines(30),
                 Picture_Lines(next),  Stop_Signal(450, 5.0), Constant_Level(1, 2.0)};
  const fs::path wav = Wav("tall.wav", tx, Standard());
  const std::string args = "--lpm 360 --start 2025-01-16T10:30 --out '" + (dir / "out").string() + "' ";
  const RunResult r = Run(args + "'" + wav.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto files = Pictures();
  ASSERT_EQ(files.size(), 2u) << r.out;
  Picture first, second;
  ASSERT_TRUE(Read_Picture(files[0], first));
  ASSERT_TRUE(Read_Picture(files[1], second));
  EXPECT_EQ(first.cy, 2700u);
  // At 360 lines per minute the start signal's 30 lines are recognised
  // at the 7th: 23 of them, the phasing, the picture, the stop until its 6th.
  EXPECT_NEAR(static_cast<double>(second.cy), 23 + 30 + 20 + 6, 6.0);
  EXPECT_NE(r.out.find("2700 lines"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(cut at the full height)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 pictures saved (1 cut at the full height of 2700 lines)"), std::string::npos) << r.out;

  fs::remove_all(dir / "out");
  const RunResult h = Run("--mode h " + args + "'" + wav.string() + "'");
  ASSERT_EQ(h.status, 0) << h.out << h.err;
  EXPECT_EQ(Pictures().size(), 1u) << h.out;
  EXPECT_NE(h.err.find("the picture filled all 2700 lines"), std::string::npos) << h.err;
  EXPECT_NE(h.err.find("was not decoded"), std::string::npos) << h.err;
}

// A directory that takes no pictures is refused before the decoding, and a
// save that fails names its file and the system's reason in plain words.
TEST_F(KivoDecodeTest, UnusableOutputIsRefusedFirstAndFailedSavesNameTheirFile) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  const fs::path wav = Wav("fax.wav", Broadcast(sent), Standard());
  const fs::path locked = dir / "locked";
  fs::create_directories(locked);
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(wav, fs::perms(0644));
  fs::permissions(locked, fs::perms(0555));
  // Root may write anywhere: the decoder runs as nobody then.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const RunResult refused = Run("--out '" + locked.string() + "' '" + wav.string() + "'", asUser);
  EXPECT_EQ(refused.status, 2) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("cannot write pictures to '" + locked.string() + "'"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("saved"), std::string::npos) << "nothing decoded: " << refused.out;

  // A disk that fills up during the save (a file-size limit of 1 KiB).
  const RunResult full = Run("--out '" + (dir / "out").string() + "' --start 2025-01-16T10:30 '" + wav.string() + "'",
                             "trap '' XFSZ; ulimit -f 2; ");
  EXPECT_EQ(full.status, 2) << full.out << full.err;
  EXPECT_NE(full.err.find("cannot save the picture"), std::string::npos) << full.err;
  EXPECT_NE(full.err.find((dir / "out" / "MET-160125-1030.BMP").string()), std::string::npos) << full.err;
  EXPECT_NE(full.err.find("File too large"), std::string::npos) << full.err;
  EXPECT_TRUE(Pictures().empty());
}

// ---------------------------------------------------------------- containers, rates, pipes

// Writes mono samples (full scale ±1) through libsndfile in `format`, each
// frame repeated on every channel.
bool Write_Sndfile(const fs::path& path, const std::vector<float>& mono, int rate, int format, int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  double quality = 1.0;  // Vorbis at its best: the lossy coder moves only edge pixels
  sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  std::vector<float> frames;
  frames.reserve(mono.size() * static_cast<std::size_t>(channels));
  for (float v : mono)
    for (int c = 0; c < channels; ++c) frames.push_back(v);
  const auto count = static_cast<sf_count_t>(mono.size());
  const bool ok = sf_writef_float(f, frames.data(), count) == count;
  return sf_close(f) == 0 && ok;
}

// Share of equal pixels of two pictures of the same width, over the lines
// both have.
double Agreement(const Picture& a, const Picture& b) {
  if (a.cx != b.cx || a.cy == 0 || b.cy == 0) return 0;
  const std::size_t lines = std::min(a.cy, b.cy);
  long same = 0;
  for (std::size_t r = 0; r < lines; ++r)
    for (std::size_t x = 0; x < a.cx; ++x) same += a.black[r][x] == b.black[r][x];
  // Lines only one of them has count as wrong.
  return static_cast<double>(same) / (static_cast<double>(std::max(a.cy, b.cy)) * a.cx);
}

// The same broadcast as WAV, FLAC and Ogg Vorbis files, piped in as FLAC
// and Ogg, and as raw 16-bit samples on standard input: one picture. The
// whole recording is written (mode mm), so the comparison is of every
// sample's way through the readers, not of where a detector fired.
TEST_F(KivoDecodeTest, EveryContainerAndStandardInputGiveTheSamePicture) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  const std::vector<float> audio = Render_Audio_All(Broadcast(sent), Standard());
  ASSERT_TRUE(Write_Sndfile(dir / "fax.wav", audio, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  ASSERT_TRUE(Write_Sndfile(dir / "fax.flac", audio, 8000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
  ASSERT_TRUE(Write_Sndfile(dir / "fax.ogg", audio, 8000, SF_FORMAT_OGG | SF_FORMAT_VORBIS));
  ASSERT_TRUE(Write_Sndfile(dir / "fax.s16", audio, 8000, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE));
  const std::string d = "'" + dir.string() + "/";
  const std::vector<std::string> inputs = {
      d + "fax.wav'", d + "fax.flac'", d + "fax.ogg'", "- < " + d + "fax.wav'", "- < " + d + "fax.flac'",
      "cat " + d + "fax.flac' | -", "cat " + d + "fax.ogg' | -", "cat " + d + "fax.wav' | -",
      "cat " + d + "fax.s16' | --raw s16le --rate 8000 -",
      // A writer whose first bytes come late: the FLAC check must wait for them.
      "(sleep 0.3; cat " + d + "fax.flac') | -"};
  Picture reference;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    fs::remove_all(dir / "out");
    std::string args = "--mode mm --start 2025-01-16T10:30 --out '" + (dir / "out").string() + "' ";
    std::string prefix;
    if (input.find(" | ") != std::string::npos) {  // "WRITER | OPTIONS": the pipe goes in front of the program
      const auto bar = input.find(" | ");
      prefix = input.substr(0, bar + 3);
      args += input.substr(bar + 3);
    } else {
      args += input;
    }
    const RunResult r = Run(args, prefix);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(Pictures().size(), 1u) << r.out;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures()[0], decoded));
    if (reference.cy == 0) {
      reference = decoded;
      EXPECT_GE(Best_Match(decoded, *sent, kContent, 30, 50, 300).balanced, 0.97);
      continue;
    }
    const double agreement = Agreement(reference, decoded);
    std::printf("%s: %.5f of the pixels as from the WAV file (%u and %u lines)\n", input.c_str(), agreement,
                reference.cy, decoded.cy);
    // The lossless inputs give the very same samples; Vorbis is lossy and
    // moves a few edge pixels (0.38 % measured at its best quality, nearly
    // all on the stop signal's ten rows, whose alternation has an edge
    // every nine samples).
    EXPECT_GE(agreement, input.find(".ogg") != std::string::npos ? 0.995 : 0.99999);
  }
}

// A receiver left on an empty band: noise alone, at a quiet, a middling
// and a loud input level, in both automatic modes, saves no picture. The
// quadrature chain's decision flickers in noise and its edges land in the
// start signal's window now and then; counted, such lines started a
// picture of noise six seconds into the recording.
TEST_F(KivoDecodeTest, NoiseAloneStartsNoPicture) {
  std::mt19937 random(3);
  for (const float rms : {0.02f, 0.1f, 0.4f}) {
    std::normal_distribution<float> noise(0.0f, rms);
    std::vector<float> audio(8000 * 60);
    for (float& sample : audio) sample = std::clamp(noise(random), -1.0f, 1.0f);
    ASSERT_TRUE(Write_Sndfile(dir / "noise.wav", audio, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    for (const char* mode : {"h", "v"}) {
      SCOPED_TRACE(testing::Message() << "rms " << rms << ", mode " << mode);
      fs::remove_all(dir / "out");
      const RunResult r = Run(std::string("--mode ") + mode + " --start 2025-01-16T10:30 --out '" +
                              (dir / "out").string() + "' '" + (dir / "noise.wav").string() + "'");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_TRUE(Pictures().empty()) << r.out;
      EXPECT_NE(r.err.find("no start signal found"), std::string::npos) << r.err;
    }
  }
}

// Recordings at the rates sound cards and WebSDRs use, and in stereo,
// decode as well as the 8000 Hz mono one.
TEST_F(KivoDecodeTest, ConvertedRatesDecodeAsWellAsTheDevicesOwn) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  struct Case {
    int rate, channels;
  } cases[] = {{8000, 1}, {11025, 1}, {22050, 1}, {44100, 1}, {48000, 1}, {96000, 1}, {44100, 2}};
  double baseline = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
    AudioFormat format = Standard();
    format.samplesPerSecond = c.rate;
    format.bitsPerSample = 16;
    format.channels = c.channels;
    const fs::path wav = Wav("rate.wav", Broadcast(sent), format);
    fs::remove_all(dir / "out");
    const RunResult r = Run("--out '" + (dir / "out").string() + "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(Pictures().size(), 1u);
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures()[0], decoded));
    const double match = Best_Match(decoded, *sent, kContent, 28, 38, 200).balanced;
    std::printf("%d Hz, %d channel(s): match with the sent chart %.4f\n", c.rate, c.channels, match);
    if (c.rate == 8000) baseline = match;
    EXPECT_GE(match, 0.97);
    // A rate that is no whole multiple of 8000 leaves the conversion's
    // delay a fraction of a sample, which moves the decision at the
    // blocks' edges: 11025 Hz matched 0.7 % less than 8000 Hz (1.0000),
    // 48000 and 96000 Hz the same.
    EXPECT_LE(match, baseline + 0.005);
    EXPECT_GE(match, baseline - 0.01);
  }
}

// A live pipe: the transmission arrives in small pieces with pauses, and
// the writer keeps the pipe open after it. The picture is saved at its
// stop signal, while the pipe is still open.
TEST_F(KivoDecodeTest, SlowPipeGetsItsPictureSavedBeforeItCloses) {
  const auto sent = Draw_Block_Picture(200, 20, 3, 1);
  const std::vector<float> audio = Render_Audio_All(Broadcast(sent), Standard());
  // A WAV stream as a recorder writing to a pipe leaves it (the size not
  // known), and a FLAC stream (read through our own pipe buffer).
  std::vector<std::uint8_t> wav = Wav_Header(Standard(), 0x7FFFFFFF);
  Encode_Audio(audio.data(), audio.size(), Standard(), wav);
  ASSERT_TRUE(Write_Sndfile(dir / "fax.flac", audio, 8000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
  const std::string flacText = Slurp(dir / "fax.flac");
  const std::vector<std::uint8_t> flac(flacText.begin(), flacText.end());
  ::signal(SIGPIPE, SIG_IGN);
  for (const auto& [name, bytes] : {std::pair{"wav", wav}, std::pair{"flac", flac}}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir / "out");
    fs::remove(dir / "stdout.txt");
    const std::string command = "'" + kDecoder + "' --start 2025-01-16T10:30 --out '" + (dir / "out").string() +
                                "' - >'" + (dir / "stdout.txt").string() + "' 2>'" + (dir / "stderr.txt").string() +
                                "'";
    std::FILE* pipe = ::popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    // 40.5 s of audio in twenty pieces per ten seconds, a pause after every
    // tenth of them: the decoder waits for data again and again.
    const std::size_t piece = bytes.size() / 81 + 1;
    for (std::size_t at = 0, n = 0; at < bytes.size(); at += piece, ++n) {
      const std::size_t count = std::min(piece, bytes.size() - at);
      ASSERT_EQ(std::fwrite(bytes.data() + at, 1, count, pipe), count);
      std::fflush(pipe);
      if (n % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    // Everything is written; the pipe stays open until the picture is there.
    bool saved = false;
    for (int i = 0; i < 200 && !saved; ++i) {
      saved = fs::exists(dir / "out") && !Pictures().empty() &&
              Slurp(dir / "stdout.txt").find("MET-160125-1030.BMP") != std::string::npos;
      if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int status = ::pclose(pipe);
    EXPECT_TRUE(saved) << "no picture before the pipe closed: " << Slurp(dir / "stdout.txt")
                       << Slurp(dir / "stderr.txt");
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    ASSERT_EQ(Pictures().size(), 1u);
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures()[0], decoded));
    EXPECT_GE(Best_Match(decoded, *sent, kContent, 28, 38, 200).balanced, 0.97);
    EXPECT_NE(Slurp(dir / "stdout.txt").find("1 picture saved"), std::string::npos);
  }
}

// --progress draws a bar on a terminal once decoding has taken two
// seconds; without the option, or when stderr is a file, there is none.
// Two hours of silence take that long (a pseudo-terminal from script(1)).
TEST_F(KivoDecodeTest, ProgressBarOnlyWhenAskedAndOnATerminal) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "script(1) is not installed";
  constexpr std::uint32_t kBytes = 8000u * 7200u;
  std::vector<std::uint8_t> header = Wav_Header(AudioFormat{}, kBytes);
  {
    std::ofstream wav(dir / "long.wav", std::ios::binary);
    wav.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    const std::vector<char> silence(1 << 20, static_cast<char>(128));
    for (std::uint32_t done = 0; done < kBytes; done += silence.size())
      wav.write(silence.data(), static_cast<std::streamsize>(std::min<std::size_t>(silence.size(), kBytes - done)));
  }
  const std::string args = " --out '" + (dir / "out").string() + "' '" + (dir / "long.wav").string() + "'";
  // No wait before the bar: it must show (or stay away) however fast this
  // machine decodes the two hours.
  ::setenv("KIVO_PROGRESS_DELAY", "0", 1);
  const auto on_terminal = [&](const std::string& options) {
    const std::string command = "script -qec \"'" + kDecoder + "'" + options + args + "\" /dev/null >'" +
                                (dir / "tty.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;  // silence: nothing found
    return Slurp(dir / "tty.txt");
  };
  const std::string bar = on_terminal(" --progress");
  EXPECT_NE(bar.find("/ 120:00.0"), std::string::npos) << bar;
  EXPECT_NE(bar.find("%"), std::string::npos) << bar;
  EXPECT_NE(bar.find("0 pictures saved from 120:00.0"), std::string::npos) << bar;
  const std::string plain = on_terminal("");
  EXPECT_EQ(plain.find("/ 120:00.0"), std::string::npos) << plain;
  const RunResult file = Run("--progress" + args);
  ::unsetenv("KIVO_PROGRESS_DELAY");
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err.find('\r'), std::string::npos) << file.err;
}

}  // namespace
