// PBM and PGM reading and writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/siggen.h"

namespace {

// Checks the reader and writer from two sides: pictures saved to disk must come back pixel for
// pixel, and byte strings built in memory must give known pixels or a known error. The memory
// cases go through this helper. It passes the string's own size, so NUL bytes count as data, and
// the fixed name x.pnm, which the refusal test expects at the start of the message. Pixels are 0
// for black and 255 for white.
bool Parse(const std::string& text, GreyImage& out, std::string& error) {
  return Parse_Pnm(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), "x.pnm", out, error);
}

// 37 is odd, so no value repeats within 256 columns, and 91 shifts each row: the first column runs
// 0, 91, 182, 17, 108. A shifted sample or row thus shows up.
GreyImage Ramp(int w, int h) {
  GreyImage img;
  img.width = w;
  img.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.pixels.push_back(static_cast<std::uint8_t>((x * 37 + y * 91) % 256));
  return img;
}

TEST(Pnm, EveryKindRoundTripsThroughAFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("kivo-pnm-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Widths around a byte boundary catch PBM row padding faults.
  for (const int w : {1, 7, 8, 9, 70, 301}) {
    const GreyImage grey = Ramp(w, 5);
    GreyImage bits = grey;
    // What a PBM can hold of the ramp: 127 turns black, 128 white. Write_Pnm must make the same
    // cut itself, as it is handed the grey picture for the PBM kinds too.
    for (std::uint8_t& v : bits.pixels) v = v < 128 ? 0 : 255;
    for (const PnmKind kind : {PnmKind::PbmAscii, PnmKind::PgmAscii, PnmKind::PbmRaw, PnmKind::PgmRaw}) {
      const bool isPbm = kind == PnmKind::PbmAscii || kind == PnmKind::PbmRaw;
      const auto path = dir / ("img" + std::to_string(w) + "_" + std::to_string(static_cast<int>(kind)));
      std::string error;
      ASSERT_TRUE(Write_Pnm(path.string(), grey, kind, error)) << error;
      GreyImage back;
      ASSERT_TRUE(Read_Pnm(path.string(), back, error)) << error;
      EXPECT_EQ(back.width, w);
      EXPECT_EQ(back.height, 5);
      EXPECT_EQ(back.pixels, isPbm ? bits.pixels : grey.pixels) << "width " << w << " kind " << int(kind);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(Pnm, ReadsWhatOtherWritersProduce) {
  GreyImage img;
  std::string error;
  // Plain PBM: comments anywhere in the header, digits without separators.
  ASSERT_TRUE(Parse("P1\n# made by hand\n3 # width\n2\n010\n1 1 0\n", img, error)) << error;
  // A 1 is black in a PBM, so the row 010 reads as 255, 0, 255.
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{255, 0, 255, 0, 0, 255}));
  // Plain PGM with a small maxval is scaled to 0..255.
  ASSERT_TRUE(Parse("P2 2 2 15\n0 15\n8 7\n", img, error)) << error;
  // Each step of a maxval of 15 is worth 17: 8 gives 136 and 7 gives 119.
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{0, 255, 136, 119}));
  // Raw PGM with two bytes per sample, most significant first.
  const std::string raw16 = std::string("P5\n2 1\n65535\n") + '\xff' + '\xff' + '\x80' + '\x00';
  ASSERT_TRUE(Parse(raw16, img, error)) << error;
  // 0x8000 is 32768, and 32768 * 255 / 65535 is just over 127.5, which rounds to 128.
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{255, 128}));
  // Raw PBM: a row of 10 pixels takes two bytes; bits beyond are padding.
  const std::string raw1 = std::string("P4 10 1\n") + '\xA5' + '\xC0';
  ASSERT_TRUE(Parse(raw1, img, error)) << error;
  // 0xA5 is 10100101 and 0xC0 adds 11, highest bit leftmost; a 1 is black.
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{0, 255, 0, 255, 255, 0, 255, 0, 0, 0}));
  // A raw data byte that looks like white space or '#' is data.
  const std::string rawHash = std::string("P5 2 1 255\n") + '#' + '\n';
  ASSERT_TRUE(Parse(rawHash, img, error)) << error;
  // A single white-space character ends the header, so the newline here is the second sample.
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{'#', '\n'}));
}

TEST(Pnm, BrokenFilesAreRefusedWithAReason) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string reason;  // part of the message
  };
  // The row with \x00 needs the s suffix, since a plain literal would end at the NUL. Its maxval
  // of 300 takes two bytes per sample, so two pixels need four bytes and three are too few.
  const Case cases[] = {
      {"", "not a PBM or PGM"},
      {"GIF89a", "not a PBM or PGM"},
      {"P3\n1 1\n255\n0 0 0\n", "not a PBM or PGM"},
      {"P6\n1 1\n255\nabc", "not a PBM or PGM"},
      {"P55 1 1 255\n", "not a PBM or PGM"},
      {"P2\n", "before the width"},
      {"P2\n4\n", "before the height"},
      {"P2\nx 4\n", "bad width"},
      {"P2\n4 4x 255\n", "bad height"},
      {"P5\n0 4\n255\n", "at least 1"},
      {"P5\n70000 4\n255\n", "width too large"},
      {"P4\n65535 65535\n", "too large"},
      {"P5\n2 2\n0\n", "maxval"},
      {"P5\n2 2\n65536\n", "maxval too large"},
      {"P5\n2 2\n255", "end early"},
      {"P5\n2 2\n255\n\x01\x02\x03", "end early"},
      {"P5\n2 1\n100\n\x01\xff", "above maxval"},
      {"P5\n2 1\n300\n\x01\x00\x02"s, "end early"},
      {"P4\n9 2\n\xff\x80\xff", "end early"},
      {"P2\n2 2\n255\n1 2 3\n", "end early"},
      {"P2\n2 1\n10\n3 11\n", "above maxval"},
      {"P2\n2 1\n10\n3 x\n", "bad sample value"},
      {"P1\n2 2\n0 1 2 0\n", "bad pixel"},
      {"P1\n2 2\n0 1 1\n", "end early"},
      {"P5\n1 1\n255#\x01", "no white space"},
  };
  for (const Case& c : cases) {
    GreyImage img;
    // A width that no case uses, so a write to the output shows.
    img.width = 99;
    std::string error;
    EXPECT_FALSE(Parse(c.text, img, error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(error.rfind("x.pnm: ", 0), 0u) << error;
    EXPECT_EQ(img.width, 99) << "a refused file leaves the output alone";
  }
  GreyImage img;
  std::string error;
  EXPECT_FALSE(Read_Pnm("/nonexistent/picture.pgm", img, error));
  EXPECT_NE(error.find("/nonexistent/picture.pgm: cannot open"), std::string::npos) << error;

  // A pipe in the picture's place is refused at once, not waited for.
  const std::filesystem::path fifo = std::filesystem::temp_directory_path() / ("kivo-pnm-fifo-" + std::to_string(::getpid()));
  // Opening a pipe for reading normally blocks until a writer comes, and none does here: a reader
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(Read_Pnm(fifo.string(), img, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  std::filesystem::remove(fifo);
}

}  // namespace
