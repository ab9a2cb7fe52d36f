// kivo-decode as a user runs it: generated recordings in, picture files
// out, read back with a reader of our own and compared with the picture
// that was sent; exit codes and messages for the usual mistakes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
// 32 bits. black[row][x] with row 0 the top line of the file.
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
  if (bitCount != 1 || bytes.substr(74, 4) != "KIVO") return false;
  // Which of the two entries is the dark one.
  const auto brightness = [&](std::size_t entry) {
    const std::size_t at = 78 + 4 * entry;
    return static_cast<unsigned char>(bytes[at]) + static_cast<unsigned char>(bytes[at + 1]) +
           static_cast<unsigned char>(bytes[at + 2]);
  };
  const int blackBit = brightness(1) < brightness(0) ? 1 : 0;
  const std::size_t stride = (picture.cx + 31) / 32 * 4;
  if (bytes.size() < offBits + stride * picture.cy) return false;
  picture.black.assign(picture.cy, std::vector<int>(picture.cx));
  for (std::uint32_t f = 0; f < picture.cy; ++f) {
    const std::size_t row = offBits + f * stride;
    for (std::uint32_t x = 0; x < picture.cx; ++x) {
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

  fs::path dir;
};

// A broadcast as KIVO's discriminator expects it without tuning (black the
// high tone): start, phasing, the picture, stop, then black.
FaxTransmission Broadcast(std::shared_ptr<const GreyImage> picture) {
  FaxTransmission tx;
  tx.linesPerMinute = 120;
  tx.segments = {Silence(0.5), Start_Signal(300, 5.0), Phasing_Lines(30), Picture_Lines(std::move(picture)),
                 Stop_Signal(450, 5.0), Constant_Level(1, 5.0)};
  return tx;
}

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
  const RunResult r = Run(std::string(zeroCrossing ? "--demod zc " : "") + "--out '" + (dir / "out").string() +
                          "' --start 2025-01-16T10:30 '" + wav.string() + "'");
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
  const fs::path wav = Wav("fax.wav", Broadcast(sent), Native_Fm());
  const std::string out = " --out '" + (dir / "out").string() + "' --start 2025-01-16T10:30 '" + wav.string() + "'";

  RunResult r = Run("--png" + out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(Pictures().size(), 2u) << r.out;
  EXPECT_NE(r.out.find("MET-160125-1030.BMP, MET-160125-1030.png"), std::string::npos) << r.out;
  Picture bitmap;
  ASSERT_TRUE(Read_Picture(dir / "out" / "MET-160125-1030.BMP", bitmap));
  PngHead png = Png_Head(dir / "out" / "MET-160125-1030.png");
  EXPECT_EQ(png.width, 1810u);  // 576 x pi: the chart's own aspect, not the 4000-pixel bitmap row
  EXPECT_EQ(png.height, bitmap.cy);
  EXPECT_EQ(png.depth, 1u);  // received in two levels

  // Only the PNG, in grey: the same minute again gets the next letter and
  // leaves the first picture's files alone.
  r = Run("--png-only --colours 16" + out);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_EQ(Pictures().size(), 3u) << r.out;
  png = Png_Head(dir / "out" / "METB-160125-1030.png");
  EXPECT_EQ(png.width, 1810u);
  EXPECT_EQ(png.depth, 8u);
  EXPECT_EQ(Png_Head(dir / "out" / "MET-160125-1030.png").depth, 1u);
}

// In noise the quadrature demodulator keeps the picture where the
// zero-crossing count breaks up: the same 0 dB recording, both ways.
TEST_F(KivoDecodeTest, QuadratureDemodulatorHoldsAPictureInNoise) {
  const auto sent = Draw_Block_Picture(200, 40, 3, 1);
  AudioFormat noisy = Native_Fm();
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

// The quadrature chain phases on the pulse's leading edge: at 0 dB, with a
// white pulse on black and with the inverse, the content begins 200
// pixels in (the pulse's width) to within 0.5 % of the line; the inverse
// convention is taken as an inverted signal, as with the zero-crossing
// chain.
TEST_F(KivoDecodeTest, QuadratureChainPhasesOnThePulseEdgeForBothConventions) {
  const auto sent = Draw_Block_Picture(200, 40, 5, 1);
  for (const Polarity convention : {Polarity::Normal, Polarity::Inverse}) {
    SCOPED_TRACE(convention == Polarity::Normal ? "white pulse on black" : "black pulse on white");
    FaxTransmission tx = Broadcast(sent);
    tx.segments[2] = Phasing_Lines(30, convention);
    AudioFormat noisy = Native_Fm();
    noisy.noise = true;
    noisy.snrDb = 0;
    const fs::path wav = Wav("phasing.wav", tx, noisy);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run("--mode h --demod quad --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Picture decoded;
    ASSERT_TRUE(Read_Picture(Pictures().at(0), decoded));
    if (convention == Polarity::Inverse) {
      for (auto& row : decoded.black)
        for (int& b : row) b ^= 1;
    }
    const Match m = Best_Match(decoded, *sent, kContent, 28, 38, 300);
    EXPECT_GE(m.balanced, 0.9);
    EXPECT_NEAR(m.shift, 200, 20);
  }
}

// Automatic tuning: with the quadrature chain a receiver mistuned by 200
// Hz either way gives the picture of a tuned one (untuned, a tone 200 Hz
// from the centre breaks up in the noise).
TEST_F(KivoDecodeTest, QuadratureChainTunesItselfToAMistunedReceiver) {
  const auto sent = Draw_Block_Picture(200, 40, 8, 1);
  const auto decode = [&](double offsetHz, const char* demod) {
    AudioFormat format = Native_Fm();
    format.noise = true;
    format.snrDb = 10;
    format.offsetHz = offsetHz;
    const fs::path wav = Wav("tuning.wav", Broadcast(sent), format);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const RunResult r = Run(std::string("--mode h --demod ") + demod + " --out '" + (dir / "out").string() + "' '" +
                            wav.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Picture decoded;
    if (r.status != 0 || !Read_Picture(Pictures().at(0), decoded)) return 0.0;
    return Best_Match(decoded, *sent, kContent, 28, 38, 300).balanced;
  };
  const double tuned = decode(0, "quad");
  EXPECT_GE(tuned, 0.97);
  for (const double offset : {-200.0, 200.0}) {
    EXPECT_GE(decode(offset, "quad"), tuned - 0.01) << offset;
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
  const RunResult r = Run("--start 2025-01-16T23:59 --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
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

// A standard broadcast (black 1500 Hz, white 2300 Hz) decodes once the input
// tuning moves it where the discriminator expects it; without the tuning
// both tones read as black and nothing is found.
TEST_F(KivoDecodeTest, StandardBroadcastNeedsTheInputTuning) {
  const auto sent = Draw_Block_Picture(200, 30, 11, 1);
  AudioFormat standard;  // the generator's default: black 1500, white 2300
  standard.noise = true;
  standard.snrDb = 15;
  const fs::path wav = Wav("standard.wav", Broadcast(sent), standard);

  const RunResult plain = Run("--out '" + (dir / "out").string() + "' '" + wav.string() + "'");
  EXPECT_EQ(plain.status, 1) << plain.out << plain.err;
  EXPECT_TRUE(Pictures().empty());
  EXPECT_NE(plain.out.find("0 pictures saved"), std::string::npos) << plain.out;

  const RunResult tuned = Run("--standard --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
  ASSERT_EQ(tuned.status, 0) << tuned.out << tuned.err;
  const auto files = Pictures();
  ASSERT_EQ(files.size(), 1u);
  Picture decoded;
  ASSERT_TRUE(Read_Picture(files[0], decoded));
  const Match m = Best_Match(decoded, *sent, kContent, 28, 38, 250);
  std::printf("tuned standard broadcast at 15 dB (balanced): %.4f\n", m.balanced);
  EXPECT_GE(m.balanced, 0.95);

  // --black-hz 1500 is the same tuning.
  const std::string standardFile = Slurp(files[0]);
  fs::remove_all(dir / "out");
  const RunResult same = Run("--black-hz 1500 --out '" + (dir / "out").string() + "' '" + wav.string() + "'");
  EXPECT_EQ(same.status, 0);
  ASSERT_EQ(Pictures().size(), 1u);
  EXPECT_TRUE(Slurp(Pictures()[0]) == standardFile);
}

// Manual mode: the whole recording is one picture from the first line; IOC
// 288 fills two rows with every line.
TEST_F(KivoDecodeTest, ManualModeWritesEveryLine) {
  FaxTransmission tx;
  tx.linesPerMinute = 120;
  tx.segments = {Constant_Level(0, 10.0)};  // 20 lines of black
  const fs::path wav = Wav("black.wav", tx, Native_Fm());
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
  AudioFormat format;
  const auto header = Wav_Header(format, 8000);
  // A header cut off inside its format chunk.
  std::ofstream(dir / "short.wav", std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 30);
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // An encoding we do not read: format tag 2 (ADPCM).
  auto adpcm = header;
  adpcm[20] = 2;
  std::ofstream(dir / "adpcm.wav", std::ios::binary).write(reinterpret_cast<const char*>(adpcm.data()),
                                                            static_cast<std::streamsize>(adpcm.size()));
  const std::string d = "'" + dir.string() + "/";
  struct Case {
    std::string args;
    std::vector<std::string> says;
  } cases[] = {
      {d + "missing.wav'", {"missing.wav", "No such file"}},
      {d + "text.wav'", {"text.wav", "not a WAV"}},
      {d + "short.wav'", {"short.wav", "truncated"}},
      {d + "pipe.wav'", {"pipe.wav", "not a regular file"}},  // refused, not waited on
      {d + "adpcm.wav'", {"adpcm.wav", "unsupported"}},
      {"", {"no recording"}},
      {"--lpm 100 " + d + "text.wav'", {"--lpm", "100"}},
      {"--mode x " + d + "text.wav'", {"--mode"}},
      {"--standard --black-hz 1500 " + d + "text.wav'", {"exclude"}},
      {"--start 2025-13-01T10:00 " + d + "text.wav'", {"--start"}},
      {"--bogus " + d + "text.wav'", {"unknown option", "--bogus"}},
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
  const fs::path wav = Wav("cut.wav", Broadcast(sent), Native_Fm());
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
  const fs::path wav = Wav("tall.wav", tx, Native_Fm());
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
  const fs::path wav = Wav("fax.wav", Broadcast(sent), Native_Fm());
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

}  // namespace
