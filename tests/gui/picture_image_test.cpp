#include <gtest/gtest.h>

#include <algorithm>

#include <QColor>
#include <QImage>

#include "shell/gui/picture_image.h"
#include "shell/image_store.h"

namespace {

// A small store of the given depth, erased to white.
struct SmallStore {
  ImageStore store;
  explicit SmallStore(std::uint32_t bpp) {
    store.width = 40;
    store.height = 10;
    store.bitsPerPixel = bpp;
    store.colourCount = bpp == 1 ? 2 : (bpp == 4 ? 16 : 256);
    EXPECT_EQ(Init_Bitmaps(store), 1);
  }
  ~SmallStore() { Delete_Bitmaps(store); }
};

TEST(PictureImage, FirstLineAtTheTopAndSetBitsBlack) {
  SmallStore s(1);
  // Line 1 (bitmap row height − 1): the first 8 pixels black.
  const std::uint8_t line1[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Set_BitmapRows(s.store, s.store.height - 1, 1, 40, line1, sizeof line1), 1);
  // Line 3: pixel 39 black.
  const std::uint8_t line3[8] = {0, 0, 0, 0, 0x01, 0, 0, 0};
  ASSERT_EQ(Set_BitmapRows(s.store, s.store.height - 3, 1, 40, line3, sizeof line3), 1);

  const QImage image = Picture_Image(s.store, 40, 3);
  ASSERT_EQ(image.width(), 40);
  ASSERT_EQ(image.height(), 3);
  EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::black));
  EXPECT_EQ(QColor(image.pixel(7, 0)), QColor(Qt::black));
  EXPECT_EQ(QColor(image.pixel(8, 0)), QColor(Qt::white));
  EXPECT_EQ(QColor(image.pixel(39, 1)), QColor(Qt::white));  // line 2 untouched
  EXPECT_EQ(QColor(image.pixel(39, 2)), QColor(Qt::black));
  EXPECT_EQ(QColor(image.pixel(38, 2)), QColor(Qt::white));
}

TEST(PictureImage, GreyDepthsUseTheirColourTables) {
  // The eight-bit table as a 256-level choice leaves it: entry k = (k, k, k).
  RGB2 saved[256];
  std::copy(colourTable, colourTable + 256, saved);
  for (int k = 0; k < 256; ++k) colourTable[k] = RGB2{std::uint8_t(k), std::uint8_t(k), std::uint8_t(k), 0};
  colourTable[200] = RGB2{10, 20, 30, 0};  // blue, green, red: a swapped channel shows

  struct Case { std::uint32_t bpp; std::uint8_t firstByte; QColor expected; };
  const Case cases[] = {
      {4, 0x0F, QColor(0, 0, 0)},      // high nibble first: index 0
      {4, 0xF0, QColor(15, 15, 15)},   // index 15
      {8, 200, QColor(30, 20, 10)},
  };
  for (const Case& c : cases) {
    SmallStore s(c.bpp);
    std::uint8_t row[40] = {};
    row[0] = c.firstByte;
    ASSERT_EQ(Set_BitmapRows(s.store, s.store.height - 1, 1, 40, row, sizeof row), 1);
    const QImage image = Picture_Image(s.store, 40, 1);
    EXPECT_EQ(QColor(image.pixel(0, 0)), c.expected) << "bpp " << c.bpp << " byte " << int(c.firstByte);
  }
  std::copy(saved, saved + 256, colourTable);
}

TEST(PictureImage, EmptyStoreOrNoLinesGiveANullImage) {
  ImageStore empty;
  EXPECT_TRUE(Picture_Image(empty, 40, 3).isNull());
  SmallStore s(1);
  EXPECT_TRUE(Picture_Image(s.store, 40, 0).isNull());
  EXPECT_EQ(Picture_Image(s.store, 40, 99).height(), 10);  // cut to the bitmap
}

}  // namespace
