/*
 * Checks the way from the received bitmap to a PNG file: store rows become a grey picture, the
 * picture is scaled, then written with text entries. The early tests compare pixel arrays in
 * memory. The later ones judge the file from outside, either by letting Pillow decode it or by
 * reading header bytes at fixed offsets, so that the writer is not checked against itself. Tests
 * that touch the global image store or write files use the fixture with its scratch directory; the
 * others are plain calculations.
 */
#include "output/png_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "picture_fixture.h"

namespace {

using namespace picture_test;

class PngFile : public PictureTest {};

// Expected grey of a colour. The weights add up to 1000, and the 500 rounds to the nearest level:
// blue 10, green 245, red 5 gives 146450, plus 500, divided by 1000 = 146. White stays exactly
// 255.
unsigned Grey(const RGB2& c) { return (299u * c.bRed + 587u * c.bGreen + 114u * c.bBlue + 500u) / 1000u; }

// A picture of `width` × `rows` whose pixel (x, y) is value(x, y).
template <typename F>
GreyPicture Make_Picture(std::uint32_t width, std::uint32_t rows, bool blackAndWhite, F value) {
  // One byte per pixel, top row first, without padding between rows, so pixel (x, y) is at y *
  // width + x. The value is cut to eight bits; the functions passed in here stay within 0 to 255.
  GreyPicture p;
  p.width = width;
  p.rows = rows;
  p.blackAndWhite = blackAndWhite;
  p.grey.resize(static_cast<std::size_t>(width) * rows);
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < width; ++x) p.grey[y * width + x] = static_cast<std::uint8_t>(value(x, y));
  return p;
}

TEST(PngTrueWidth, IsIocTimesPiWithIoc288RowsDoubled) {
  // 576 × π = 1809.56, which rounds to 1810.
  EXPECT_EQ(Png_TrueWidth(576), 1810u);
  EXPECT_EQ(Png_TrueWidth(288), 1810u);  // 905 per line, two rows per line
}

TEST_F(PngFile, StorePictureIsReadTopLineFirstThroughThePalette) {
  const struct {
    std::uint32_t depth, width, shown, lines;
    std::int32_t colours;
    bool blackAndWhite;
  } cases[] = {{1, 100, 37, 6, 2, true}, {1, 100, 37, 6, 16, false}, {4, 50, 29, 5, 16, false},
               {8, 40, 23, 4, 256, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.colours << " levels");
    Make_Store(c.width, c.depth, c.shown);
    Use_DistinctColours();
    // Set after Make_Store, which derives the count from the depth. The first two cases share the
    // same one-bit layout and differ only in this count, which shows that blackAndWhite follows
    // the number of levels and not the bits per pixel.
    imageStore.colourCount = c.colours;
    Receive_Pattern(c.lines);
    const GreyPicture p = Picture_FromStore(imageStore, c.lines);
    ASSERT_EQ(p.width, c.shown);
    ASSERT_EQ(p.rows, c.lines);
    EXPECT_EQ(p.blackAndWhite, c.blackAndWhite);
    for (unsigned line = 1; line <= c.lines; ++line) {
      for (unsigned x = 0; x < c.shown; ++x) {
        const unsigned v = Pattern(c.depth, x, line);
        // In a one-bit store a set bit is black and a clear bit white; deeper stores go through
        // the colour table.
        const unsigned want = c.depth == 1 ? (v ? 0u : 255u) : Grey(colourTable[v]);
        ASSERT_EQ(p.grey[(line - 1) * c.shown + x], want) << "line " << line << " x " << x;
      }
    }
    // More lines asked for than received: the bitmap's height is the limit,
    // an empty store gives nothing.
    EXPECT_EQ(Picture_FromStore(imageStore, 99999).rows, static_cast<std::uint32_t>(kBitmapHeight));
  }
  Clear_ImageStore(imageStore);
  EXPECT_EQ(Picture_FromStore(imageStore, 10).width, 0u);
}

TEST(PngScale, FlatAreasKeepTheirValueAndTheMeanIsKept) {
  // Bands of 500 source pixels of one grey each, 4000 → 1810 pixels.
  const GreyPicture p = Make_Picture(4000, 3, false, [](unsigned x, unsigned y) { return (x / 500) * 30 + y; });
  const GreyPicture s = Scale_ToWidth(p, 1810);
  ASSERT_EQ(s.width, 1810u);
  ASSERT_EQ(s.rows, 3u);
  for (unsigned y = 0; y < 3; ++y) {
    double sourceSum = 0, scaledSum = 0;
    for (unsigned x = 0; x < 4000; ++x) sourceSum += p.grey[y * 4000 + x];
    for (unsigned x = 0; x < 1810; ++x) {
      scaledSum += s.grey[y * 1810 + x];
      // The source range [from, to) that new pixel x covers. The 1e-9 below keeps an end that lies
      // exactly on a band edge inside its band: pixel 904 ends at 2000.0 and still belongs wholly
      // to band 3. Pixel 226 covers 499.4 to 501.7, so it mixes two bands and counts only in the
      // sum.
      const double from = x * 4000.0 / 1810, to = (x + 1) * 4000.0 / 1810;
      if (static_cast<unsigned>(from) / 500 == static_cast<unsigned>(to - 1e-9) / 500) {  // inside one band
        ASSERT_EQ(s.grey[y * 1810 + x], (static_cast<unsigned>(from) / 500) * 30 + y) << x;
      }
    }
    // Each new pixel stands for 4000 / 1810 source pixels. Rounding by at most half a level on
    // 1810 pixels shifts the sum by up to 2000, well inside the tolerance.
    EXPECT_NEAR(scaledSum * 4000.0 / 1810, sourceSum, 4000.0);  // rounding of each pixel only
  }
}

TEST(PngScale, BlackAndWhiteStaysTwoLevelAndKeepsLinesOfOneTransmittedElement) {
  // Vertical black lines three source pixels wide (one picture element of
  // a 4000-pixel line at IOC 576) at every offset against the new grid.
  for (unsigned offset = 0; offset < 11; ++offset) {
    const GreyPicture p = Make_Picture(4000, 1, true, [&](unsigned x, unsigned) {
      return (x >= 100 + offset && x < 103 + offset) || (x >= 2000 + offset && x < 2003 + offset) ? 0 : 255;
    });
    const GreyPicture s = Scale_ToWidth(p, 1810);
    ASSERT_TRUE(s.blackAndWhite);
    int black = 0;
    for (std::uint8_t v : s.grey) {
      ASSERT_TRUE(v == 0 || v == 255);
      black += v == 0;
    }
    // Three source pixels are 1.36 new ones, so each of the two lines should leave one or two
    // black pixels, two to four together.
    EXPECT_GE(black, 2) << "offset " << offset;
    EXPECT_LE(black, 4) << "offset " << offset;
  }
}

// Both axes at once, as printing needs: each new pixel the mean of the
// block it covers; a two-level picture decided on the whole block, so a
// one-row line of a two-row block stays; enlarging repeats rows.
TEST(PngScale, RowsAndColumnsTogetherAverageTheBlockTheyCover) {
  const GreyPicture grey = Make_Picture(40, 6, false, [](unsigned x, unsigned y) { return x * 5 + y * 7; });
  const GreyPicture half = Scale_ToSize(grey, 20, 3);
  ASSERT_EQ(half.width, 20u);
  ASSERT_EQ(half.rows, 3u);
  for (unsigned y = 0; y < 3; ++y) {
    for (unsigned x = 0; x < 20; ++x) {
      // The mean of (2x, 2y), (2x + 1, 2y), (2x, 2y + 1), (2x + 1, 2y + 1).
      ASSERT_EQ(half.grey[y * 20 + x], 10 * x + 14 * y + 6) << x << "," << y;
    }
  }
  for (unsigned line = 0; line < 10; ++line) {
    const GreyPicture bw = Make_Picture(8, 10, true, [&](unsigned, unsigned y) { return y == line ? 0 : 255; });
    const GreyPicture s = Scale_ToSize(bw, 4, 5);
    ASSERT_TRUE(s.blackAndWhite);
    // Black fills exactly half of the block it falls in, and the tie must go to black: source row
    // 7 blackens new row 3. All columns are alike, so the first one is enough.
    for (unsigned y = 0; y < 5; ++y) EXPECT_EQ(s.grey[y * 4], y == line / 2 ? 0 : 255) << line << " " << y;
  }
  const GreyPicture rows = Make_Picture(2, 3, false, [](unsigned, unsigned y) { return 100 * y; });
  const GreyPicture tall = Scale_ToSize(rows, 2, 6);
  EXPECT_EQ(tall.grey, (std::vector<std::uint8_t>{0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200}));
  EXPECT_EQ(Scale_ToSize(rows, 2, 0).width, 0u);
}

// Reads a PNG with Pillow and prints its mode, size, text chunks and every
// pixel's grey value, top row first.
constexpr const char* kPillowReader = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.mode, im.size[0], im.size[1])
for k in sorted(im.text):
    print("text", k, im.text[k])
g = im.convert("L")
for y in range(g.size[1]):
    print(" ".join(str(g.getpixel((x, y))) for x in range(g.size[0])))
)";

// Needs the scratch directory as current directory, because the script is written there. Python's
// error output is merged into the result, so a failed read shows up in the caller's comparison.
std::string Run_Pillow(const std::string& file) {
  Write_Bytes("read_png.py", Bytes(kPillowReader, kPillowReader + std::strlen(kPillowReader)));
  FILE* p = ::popen(("/usr/bin/python3 read_png.py '" + file + "' 2>&1").c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(PngFile, PillowReadsSizeModePixelsAndTexts) {
  if (std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "/usr/bin/python3 has no PIL (Debian package python3-pil)";
  // The literal is split after \x9C because the following "be" would otherwise be read as more hex
  // digits of the escape.
  const std::vector<PngText> texts = {{"Title", "Pinneberg \xC3\x9C" "berseefunk"},
                                      {"Creation Time", "2026-12-16T10:00"}};
  const struct {
    bool blackAndWhite;
    const char* mode;
  } cases[] = {{false, "L"}, {true, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // 13 pixels do not fill whole bytes at one bit each, so the two-level case also covers a
    // partly used last byte in every row.
    const GreyPicture p = Make_Picture(13, 4, c.blackAndWhite, [&](unsigned x, unsigned y) {
      return c.blackAndWhite ? ((x + y) % 3 ? 255 : 0) : (x * 19 + y * 7) % 256;
    });
    ASSERT_EQ(Write_PngFile("chart.png", p, texts), 0u);
    std::ostringstream want;
    // The reader sorts the keywords, so Creation Time comes before Title although it was passed
    // second.
    want << c.mode << " 13 4\n"
         << "text Creation Time 2026-12-16T10:00\n"
         << "text Title Pinneberg \xC3\x9C" "berseefunk\n";
    for (unsigned y = 0; y < 4; ++y) {
      for (unsigned x = 0; x < 13; ++x) want << (x ? " " : "") << unsigned{p.grey[y * 13 + x]};
      want << '\n';
    }
    EXPECT_EQ(Run_Pillow("chart.png"), want.str());
  }
}

TEST_F(PngFile, RefusedWritesKeepTheOldFile) {
  const GreyPicture p = Make_Picture(8, 2, false, [](unsigned x, unsigned) { return x * 30; });
  Write_Bytes("old.png", Bytes{1, 2, 3});
  EXPECT_EQ(Write_PngFile("old.png", GreyPicture{}, {}), 8u);  // nothing to write
  EXPECT_EQ(Read_Bytes("old.png"), (Bytes{1, 2, 3}));
  EXPECT_NE(Write_PngFile("no-such-dir/chart.png", p, {}), 0u);
  EXPECT_FALSE(std::filesystem::exists("no-such-dir"));
}

// PNG stores numbers with the highest byte first, unlike the fixture's Get32.
std::uint32_t Big32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
         b.at(at + 3);
}

TEST_F(PngFile, StoreIsSavedAtTheTrueAspectWithoutMarkingThePictureSaved) {
  const struct {
    std::uint32_t depth, width;
    std::int32_t colours;
    int ioc;
    std::uint8_t bitDepth;
  } cases[] = {{1, 4000, 2, 576, 1}, {1, 4000, 16, 288, 8}, {8, 2000, 256, 576, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Make_Store(c.width, c.depth, c.width);
    imageStore.colourCount = c.colours;
    Receive_Pattern(7);
    // SetUp leaves this true, so it must be cleared first for a change by the save to be noticed.
    pictureSaved = false;
    ASSERT_EQ(Save_StorePng("store.png", 7, c.ioc, Png_Texts("", DateTime{})), 0u);
    const Bytes png = Read_Bytes("store.png");
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, which covers the offsets read
    // below.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(Big32(png, 16), 1810u);  // IHDR width
    EXPECT_EQ(Big32(png, 20), 7u);     // one row per bitmap row
    EXPECT_EQ(png[24], c.bitDepth);
    EXPECT_FALSE(pictureSaved);
  }
}

TEST(PngTexts, StationTimeAndProgram) {
  DateTime start = Stamp(16, 12, 2026, 10, 5);
  // The field counts minutes from local time to UTC, so its sign is the reverse of the one in the
  // text: -60 becomes +01:00.
  start.timeZone = -60;  // CET: UTC is an hour behind
  const std::vector<PngText> withStation = Png_Texts("Pinneberg", start);
  ASSERT_EQ(withStation.size(), 3u);
  EXPECT_EQ(withStation[0].keyword, "Source");
  EXPECT_EQ(withStation[0].text, "Pinneberg");
  EXPECT_EQ(withStation[1].keyword, "Creation Time");
  EXPECT_EQ(withStation[1].text, "2026-12-16T10:05:00+01:00");
  EXPECT_EQ(withStation[2].keyword, "Software");
  start.timeZone = -1;  // the clock does not know its zone
  // An empty station drops the Source entry, which moves the time to index 0; an unknown zone
  // drops the offset from the text.
  const std::vector<PngText> without = Png_Texts("", start);
  ASSERT_EQ(without.size(), 2u);
  EXPECT_EQ(without[0].text, "2026-12-16T10:05:00");
}

}  // namespace
