// The kivo-siggen front end: its files equal the library's renderings, and
// bad usage ends with a message and status 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tools/siggen.h"

namespace {

// Runs the built program through a shell and holds its output files against bytes computed here by
// calling the library directly. Siggen hands back the exit status and the printed text, SiggenMain
// gives each test a scratch directory, and Fixture supplies a small picture that goes to the
// program as a file and to the library as an object. The settings stand twice, once as options and
// once as library arguments, so a change to one side needs the same change on the other.
struct ToolRun {
  // The program's exit code, or -1 if it could not be started or did not exit normally.
  int status;
  std::string output;  // stdout and stderr
};

// The shell splits args at spaces, so a path inside it must not contain any.
ToolRun Siggen(const std::string& args) {
  // popen captures only standard output; the redirection brings the error messages into the same
  // text.
  const std::string cmd = std::string(KIVO_SIGGEN_PATH) + " " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  ToolRun r{-1, ""};
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.output += buf;
  // pclose waits for the program and returns a wait status, which has to be unpacked before it can
  // be compared with 0, 1 or 2. The loop above has read to the end first, so the program is not
  // cut off while still printing.
  const int raw = ::pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

class SiggenMain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("kivo-siggen-main-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed ASSERT in the test body as well, so the next test starts with an empty
  // directory.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // Stream buffer iterators keep white-space bytes, which formatted reading would skip. A file
  // that cannot be opened gives an empty vector, so the comparison fails instead of the read.
  static std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir_;
};

// Blocks five pixels wide that move one block to the left with each row: row 0 is black at columns
// 0 to 4, row 1 at 10 to 14. With only 0 and 255 in it, the picture passes through a PBM
// unchanged.
std::shared_ptr<GreyImage> Fixture() {
  auto img = std::make_shared<GreyImage>();
  img->width = 40;
  img->height = 12;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 40; ++x) img->pixels.push_back((x / 5 + y) % 3 ? 255 : 0);
  return img;
}

TEST_F(SiggenMain, ConverterFilesEqualTheLibraryRenderings) {
  const auto img = Fixture();
  std::string error;
  ASSERT_TRUE(Write_Pnm(Path("pic.pbm"), *img, PnmKind::PbmRaw, error)) << error;
  const FaxTransmission tx = Standard_Transmission(img, 240, 288, 12, Polarity::Inverse);
  // 1810 samples per second at 240 lines per minute make 452.5 per line, which integer division
  // cuts to 452.
  const int n = 1810 * 60 / 240;
  const std::int64_t lines = Level_Line_Count(tx, n);

  ToolRun r = Siggen("--kind levels --lpm 240 --ioc 288 --phasing-lines 12 --phasing inverse --image " +
                 Path("pic.pbm") + " -o " + Path("levels.raw"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(Bytes(Path("levels.raw")), Render_Levels(tx, n, LevelFormat{}));

  r = Siggen("--kind status --lpm 240 --ioc 288 --phasing-lines 12 --phasing inverse --image " +
             Path("pic.pbm") + " -o " + Path("status.raw"));
  ASSERT_EQ(r.status, 0) << r.output;
  // The status kind runs at 2300 samples per second, here 575 per line.
  const int m = 2300 * 60 / 240;
  std::vector<std::uint8_t> polls, line(static_cast<std::size_t>(m)), part(line.size());
  // Declared outside the loop because the state carries over from one line to the next; a fresh
  // one per line could change the polls at the joins.
  StatusPollState state;
  for (std::int64_t k = 0; k < Level_Line_Count(tx, m); ++k) {
    // Black is 0 and white is 1 here, the levels the status conversion works from.
    Render_Level_Line(tx, m, LevelFormat{0, 1, false, 1}, k, line.data());
    Status_Polls_From_Levels(state, line.data(), line.size(), part.data());
    polls.insert(polls.end(), part.begin(), part.end());
  }
  EXPECT_EQ(Bytes(Path("status.raw")), polls);

  r = Siggen("--kind comparator --lpm 240 --ioc 288 --phasing-lines 12 --phasing inverse --image " +
             Path("pic.pbm") + " -o " + Path("dsr.raw"));
  ASSERT_EQ(r.status, 0) << r.output;
  // Checks the length only: each line comes out 100 samples short of the full 452, so 352 bytes.
  EXPECT_EQ(Bytes(Path("dsr.raw")).size(), static_cast<std::size_t>(lines * (n - 100)));

  r = Siggen("--kind serial --grey --data-bits 7 --start-flag-bit 7 --lpm 240 --ioc 288 "
             "--phasing-lines 12 --phasing inverse --image " + Path("pic.pbm") + " -o " + Path("ser.raw"));
  ASSERT_EQ(r.status, 0) << r.output;
  SerialFormat sf;
  // 127 is the largest value seven data bits can carry, and it stands for black.
  sf.levels = LevelFormat{127, 0, true, 1};
  sf.dataBits = 7;
  // The option counts bits from 1, so bit 7 is 0x40.
  sf.startFlag = 0x40;
  // 960 characters per second at 240 lines per minute make 240 per line.
  const int c = 960 * 60 / 240;
  std::vector<std::uint8_t> chars(static_cast<std::size_t>(c)), all;
  for (std::int64_t k = 0; k < Level_Line_Count(tx, c); ++k) {
    Render_Serial_Line(tx, c, sf, k, chars.data());
    all.insert(all.end(), chars.begin(), chars.end());
  }
  EXPECT_EQ(Bytes(Path("ser.raw")), all);
}

TEST_F(SiggenMain, WavFileCarriesTheRequestedFormatAndNoise) {
  const auto img = Fixture();
  std::string error;
  ASSERT_TRUE(Write_Pnm(Path("pic.pgm"), *img, PnmKind::PgmAscii, error)) << error;
  const ToolRun r = Siggen("--rate 11025 --bits 16 --channels 2 --snr 12 --seed 9 --black-hz 1900 --white-hz 1100 "
                       "--offset -150 --clock-ppm 120 --fading 0.5 --carrier 1750 --carrier-db -3 --carrier-from 4.5 "
                       "--image " + Path("pic.pgm") + " -o " + Path("a.wav"));
  ASSERT_EQ(r.status, 0) << r.output;
  AudioFormat f;
  f.samplesPerSecond = 11025;
  f.bitsPerSample = 16;
  f.channels = 2;
  // The command line has no switch for noise: giving --snr turns it on. The equal seed makes both
  // sides draw the same noise.
  f.noise = true;
  f.snrDb = 12;
  f.seed = 9;
  f.blackHz = 1900;
  f.whiteHz = 1100;
  f.offsetHz = -150;
  f.clockPpm = 120;
  f.fadingHz = 0.5;
  f.carrierHz = 1750;
  f.carrierDb = -3;
  f.carrierFrom = 4.5;
  // The command names neither speed nor index of cooperation, so these are the program's defaults.
  const FaxTransmission tx = Standard_Transmission(img, 120, 576);
  // The header needs the sample count before any sample is rendered, so it is taken from the
  // opened stream. Encode_Audio then appends the samples behind the header.
  std::vector<std::uint8_t> expected = Wav_Header(f, Open_Audio_Stream(tx, f).totalSamples);
  const std::vector<float> x = Render_Audio_All(tx, f);
  Encode_Audio(x.data(), x.size(), f, expected);
  EXPECT_EQ(Bytes(Path("a.wav")), expected);
}

TEST_F(SiggenMain, BuiltInChartAndPgmView) {
  const ToolRun r = Siggen("--kind levels --pgm --chart-lines 40 -o " + Path("view.pgm"));
  ASSERT_EQ(r.status, 0) << r.output;
  GreyImage view;
  std::string error;
  ASSERT_TRUE(Read_Pnm(Path("view.pgm"), view, error)) << error;
  EXPECT_EQ(view.width, 905);
  // Start signal, phasing, picture, stop signal and black tail, in lines.
  EXPECT_EQ(view.height, 10 + 30 + 40 + 10 + 20);
  // A phasing line: white pulse, black rest.
  EXPECT_EQ(view.pixels[20 * 905 + 10], 255);
  EXPECT_EQ(view.pixels[20 * 905 + 500], 0);

  // Without the start signal the phasing lines come first.
  const ToolRun bare = Siggen("--kind levels --pgm --chart-lines 40 --no-start -o " + Path("bare.pgm"));
  ASSERT_EQ(bare.status, 0) << bare.output;
  ASSERT_TRUE(Read_Pnm(Path("bare.pgm"), view, error)) << error;
  EXPECT_EQ(view.height, 30 + 40 + 10 + 20);
  EXPECT_EQ(view.pixels[10], 255);
  EXPECT_EQ(view.pixels[500], 0);

  // Another chart: under a black title band the picture's first rows are
  // black after their white pulse, where the drawn chart's are white.
  const ToolRun band = Siggen("--kind levels --pgm --chart band --chart-lines 40 --no-start -o " + Path("band.pgm"));
  ASSERT_EQ(band.status, 0) << band.output;
  GreyImage banded;
  ASSERT_TRUE(Read_Pnm(Path("band.pgm"), banded, error)) << error;
  // The row index below is used on both pictures, so their heights must agree first.
  ASSERT_EQ(banded.height, view.height);
  // Row 5 of the picture, after 30 phasing lines. The band of a 40-row chart is min(28, 40 / 4) =
  // 10 rows high, so this row is inside it.
  const std::size_t row = (30 + 5) * 905;
  EXPECT_EQ(banded.pixels[row + 10], 255);
  EXPECT_EQ(banded.pixels[row + 500], 0);
  EXPECT_EQ(view.pixels[row + 500], 255);
}

TEST_F(SiggenMain, DemoIsTheLibrarysDemoTransmission) {
  const ToolRun r = Siggen("--demo --kind levels --rate 200 -o " + Path("demo.raw"));
  ASSERT_EQ(r.status, 0) << r.output;
  // 200 samples per second at the demo's 120 lines per minute make 100 per line.
  EXPECT_EQ(Bytes(Path("demo.raw")), Render_Levels(Demo_Transmission(), 100, LevelFormat{}));
}

TEST_F(SiggenMain, BadUsageEndsWithAMessageAndStatusTwo) {
  // Added to nearly every case so that the missing output file is not the error reported. The bare
  // --snr goes without it, since it would take -o as its value.
  const std::string out = " -o " + Path("x");
  // The comparator case fails through arithmetic: a rate of 200 gives 100 samples per line, and
  // the 100 it drops from each line leave none.
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"", "no output file"},
      {"--kind fax" + out, "--kind takes"},
      {"--lpm 59" + out, "--lpm needs a whole number from 60 to 360"},
      {"--lpm 12x" + out, "--lpm needs"},
      {"--ioc 300" + out, "--ioc takes 576 or 288"},
      {"--bits 12" + out, "--bits takes 8 or 16"},
      {"--channels 3" + out, "--channels needs"},
      {"--phasing sideways" + out, "--phasing takes"},
      {"--chart sky" + out, "--chart takes drawn, text, table, coast, band or satellite"},
      {"--snr" , "--snr needs a value"},
      {"--frobnicate" + out, "unknown option '--frobnicate'"},
      {"--pgm" + out, "--pgm goes with --kind levels"},
      {"--rate 4000" + out, "half the sample rate"},
      {"--black-hz 900 --offset -950" + out, "with the offset must lie between"},
      {"--clock-ppm 1e5" + out, "--clock-ppm needs a number"},
      {"--carrier 6000" + out, "the interfering carrier must lie between"},
      {"--kind comparator --rate 200" + out, "the comparator samples none"},
      {"--image " + Path("missing.pgm") + out, "missing.pgm: cannot open"},
      {"--demo --lpm 120" + out, "--demo is a fixed transmission"},
  };
  for (const auto& c : cases) {
    const ToolRun r = Siggen(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.output.find("kivo-siggen: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << " -> " << r.output;
  }
  // The cases with an output all name this one path, so a single look after the loop shows that no
  // refused command created the file.
  EXPECT_FALSE(std::filesystem::exists(Path("x")));

  const ToolRun help = Siggen("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: kivo-siggen"), std::string::npos);

  const ToolRun unwritable = Siggen("--kind levels --chart-lines 16 -o /nonexistent-dir/out.raw");
  // The options are valid here and only the writing fails, hence status 1 and not 2.
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.output.find("/nonexistent-dir/out.raw"), std::string::npos) << unwritable.output;
}

}  // namespace
