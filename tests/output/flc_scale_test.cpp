// The picture-to-frame scaling of the cloud films: which source pixel each
// frame pixel shows, the order of the rows, and the colours of every depth
// turned into the film's grey indices.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "output/flc_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

RGB2 Grey(std::uint8_t g) { return RGB2{g, g, g, 0}; }

TEST(FilmScale, EachDepthShowsItsColoursAsGreysWithTheTopLineFirst) {
  // Two lines of four pixels; stored lowest line first. The top line holds
  // the values 0 1 2 3, the bottom line 3 2 1 0 (as far as the depth has).
  struct Case {
    std::uint32_t depth;
    Bytes rows;  // bottom row, then top row, 4 bytes each
    std::vector<RGB2> colours;
    Bytes top, bottom;  // expected greys
  };
  const Case cases[] = {
      {1, {0b0101'0000, 0, 0, 0, 0b1010'0000, 0, 0, 0}, {Grey(255), Grey(0)}, {0, 255, 0, 255}, {255, 0, 255, 0}},
      {4, {0x32, 0x10, 0, 0, 0x01, 0x23, 0, 0}, {Grey(255), Grey(224), Grey(209), Grey(193)},
       {255, 224, 209, 193}, {193, 209, 224, 255}},
      {8, {3, 2, 1, 0, 0, 1, 2, 3}, {Grey(0), Grey(1), Grey(2), RGB2{0, 0, 255, 0}}, {0, 1, 2, 76}, {76, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    std::vector<RGB2> colours(256, Grey(0));
    std::copy(c.colours.begin(), c.colours.end(), colours.begin());
    const FilmSource source{4, 2, c.depth, 4, c.rows.data(), colours.data()};
    Bytes frame;
    Scale_ToFrame(source, 4, 2, frame);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), c.top);
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), c.bottom);
  }
}

TEST(FilmScale, ShrinkingDropsLinesAndColumnsAndEnlargingRepeatsThem) {
  // 8 × 4 pixels at 8 bits: value = 10 × line (from the top) + column.
  Bytes rows(4 * 8);
  for (int line = 0; line < 4; ++line) {
    for (int x = 0; x < 8; ++x) rows[(3 - line) * 8 + x] = static_cast<std::uint8_t>(10 * line + x);
  }
  std::vector<RGB2> colours(256);
  for (int k = 0; k < 256; ++k) colours[k] = Grey(static_cast<std::uint8_t>(k));
  const FilmSource source{8, 4, 8, 8, rows.data(), colours.data()};

  Bytes frame;
  Scale_ToFrame(source, 4, 2, frame);
  EXPECT_EQ(frame, (Bytes{0, 2, 4, 6, 20, 22, 24, 26}));

  Scale_ToFrame(source, 16, 8, frame);
  ASSERT_EQ(frame.size(), 128u);
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frame[1], 0);
  EXPECT_EQ(frame[2], 1);
  EXPECT_EQ(frame[16 * 1 + 15], 7);   // frame row 1 still shows line 0
  EXPECT_EQ(frame[16 * 2 + 15], 17);  // row 2 shows line 1
  EXPECT_EQ(frame[16 * 7 + 0], 30);

  // Only the used pixels of a line count: the rest of the row is padding.
  const FilmSource narrow{4, 4, 8, 8, rows.data(), colours.data()};
  Scale_ToFrame(narrow, 8, 1, frame);
  EXPECT_EQ(frame, (Bytes{0, 0, 1, 1, 2, 2, 3, 3}));

  // Nothing received yet: a white frame.
  const FilmSource empty{8, 0, 8, 8, rows.data(), colours.data()};
  Scale_ToFrame(empty, 4, 2, frame);
  EXPECT_EQ(frame, Bytes(8, 255));
}

}  // namespace

#include "output/film_frame.h"

namespace {

TEST(FilmFrame, TheFrameBitmapIsAnEightBitRecordWithTheFilmsGreys) {
  ImageStore frame;
  ASSERT_EQ(Init_FrameBitmap(frame, 160, 120), 1);
  EXPECT_EQ(frame.bitsPerPixel, 8u);
  EXPECT_EQ(frame.header.cx, 160u);
  EXPECT_EQ(frame.header.cy, 120u);
  EXPECT_EQ(frame.formatBlock.argbColor[200].bRed, 200);

  Bytes pixels(160 * 120);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i / 160 + i % 7);
  Store_FramePixels(frame, pixels);
  // Bitmap row 0 is the frame's bottom row.
  Bytes bottom(160);
  Query_BitmapRows(frame, 0, 1, 160, bottom.data(), bottom.size());
  EXPECT_EQ(bottom, Bytes(pixels.end() - 160, pixels.end()));
  Bytes back;
  Read_FramePixels(frame, back);
  EXPECT_EQ(back, pixels);
  Delete_Bitmaps(frame);
}

}  // namespace
