#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QColor>
#include <QImage>

#include "output/bitmap_file.h"
#include "output/gui/output_jobs.h"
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
  // The format block's table decides, whatever it holds: entry k = (k, k,
  // k) but for one entry whose channels differ.
  RGB2 table[256];
  for (int k = 0; k < 256; ++k) table[k] = RGB2{std::uint8_t(k), std::uint8_t(k), std::uint8_t(k), 0};
  table[200] = RGB2{10, 20, 30, 0};  // blue, green, red: a swapped channel shows

  struct Case { std::uint32_t bpp; std::uint8_t firstByte; QColor expected; };
  const Case cases[] = {
      {4, 0x0F, QColor(0, 0, 0)},      // high nibble first: index 0
      {4, 0xF0, QColor(15, 15, 15)},   // index 15
      {8, 200, QColor(30, 20, 10)},
  };
  for (const Case& c : cases) {
    SmallStore s(c.bpp);
    std::copy(table, table + (1u << c.bpp), s.store.formatBlock.argbColor);
    std::uint8_t row[40] = {};
    row[0] = c.firstByte;
    ASSERT_EQ(Set_BitmapRows(s.store, s.store.height - 1, 1, 40, row, sizeof row), 1);
    const QImage image = Picture_Image(s.store, 40, 1);
    EXPECT_EQ(QColor(image.pixel(0, 0)), c.expected) << "bpp " << c.bpp << " byte " << int(c.firstByte);
  }
}

// What the view, the clipboard and printing get from a picture of the grey
// depth: every stored grey as that grey, the erased page white, whatever
// colourTable held for another depth before the bitmap was built.
TEST(PictureImage, EightBitStoreShowsItsGreys) {
  RGB2 saved[256];
  std::copy(colourTable, colourTable + 256, saved);
  for (RGB2& c : colourTable) c = RGB2{0, 0, 0, 0};  // the start-up table beyond its 16 entries
  SmallStore s(8);
  std::uint8_t row[40];
  for (std::uint8_t x = 0; x < 40; ++x) row[x] = static_cast<std::uint8_t>(x * 255 / 39);
  ASSERT_EQ(Set_BitmapRows(s.store, s.store.height - 1, 1, 40, row, sizeof row), 1);
  const QImage image = Picture_Image(s.store, 40, 2);
  for (int x = 0; x < 40; ++x) EXPECT_EQ(QColor(image.pixel(x, 0)), QColor(row[x], row[x], row[x])) << x;
  EXPECT_EQ(QColor(image.pixel(5, 1)), QColor(Qt::white)) << "line 2 was never written";
  std::copy(saved, saved + 256, colourTable);
}

// Qt reads a saved picture of the grey depth as the greys it holds.
TEST(PictureImage, QtReadsTheEightBitGreyBitmap) {
  char tmpl[] = "/tmp/kivo-greybmp-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/GREY.BMP";
  Clear_ImageStore(imageStore);
  imageStore.width = 300;
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 8;
  imageStore.colourCount = 256;
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);
  Set_DisplayWidth(imageStore, 256);
  std::uint8_t row[300];
  for (int line = 1; line <= 2; ++line) {
    for (int x = 0; x < 300; ++x) row[x] = static_cast<std::uint8_t>(line == 1 ? x : 255 - x);
    Set_BitmapRows(imageStore, imageStore.height - line, 1, 300, row, sizeof row);
  }
  ASSERT_EQ(Write_ImageFile(path, 2), 0);

  const QImage image(QString::fromStdString(path));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 256);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(image.depth(), 8);
  for (int x = 0; x < 256; ++x) {
    ASSERT_EQ(QColor(image.pixel(x, 0)), QColor(x, x, x)) << x;
    ASSERT_EQ(QColor(image.pixel(x, 1)), QColor(255 - x, 255 - x, 255 - x)) << x;
  }
  Clear_ImageStore(imageStore);
  std::filesystem::remove_all(tmpl);
}

// The print series reads each picture from its file with a reader of its
// own: at every depth it must show what the window shows of the same
// picture.
TEST(PictureImage, PrintSeriesFileImageMatchesTheStoreAtEveryDepth) {
  char tmpl[] = "/tmp/kivo-seriesbmp-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  for (std::uint32_t bpp : {1u, 4u, 8u}) {
    SCOPED_TRACE(bpp);
    const std::string path = std::string(tmpl) + "/D" + std::to_string(bpp) + ".BMP";
    Clear_ImageStore(imageStore);
    imageStore.width = 104;
    imageStore.height = kBitmapHeight;
    imageStore.bitsPerPixel = bpp;
    imageStore.colourCount = bpp == 1 ? 2 : (bpp == 4 ? 16 : 256);
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    Set_DisplayWidth(imageStore, 99);
    std::uint8_t row[104];
    for (int line = 1; line <= 5; ++line) {
      for (int i = 0; i < 104; ++i) row[i] = static_cast<std::uint8_t>(i * 37 + line * 101);
      Set_BitmapRows(imageStore, imageStore.height - line, 1, 104, row, sizeof row);
    }
    ASSERT_EQ(Write_ImageFile(path, 5), 0);
    std::string why;
    const QImage fromFile = Picture_FileImage(path, why);
    const QImage shown = Picture_Image(imageStore, 99, 5);
    ASSERT_FALSE(fromFile.isNull()) << why;
    ASSERT_EQ(fromFile.size(), shown.size());
    int greys = 0;
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 99; ++x) {
        ASSERT_EQ(fromFile.pixel(x, y), shown.pixel(x, y)) << x << "," << y;
        const int g = qGray(shown.pixel(x, y));
        if (g != 0 && g != 255) ++greys;
      }
    }
    EXPECT_EQ(greys > 0, bpp != 1) << "the grey depths show greys";
  }
  Clear_ImageStore(imageStore);
  std::filesystem::remove_all(tmpl);
}

TEST(PictureImage, EmptyStoreOrNoLinesGiveANullImage) {
  ImageStore empty;
  EXPECT_TRUE(Picture_Image(empty, 40, 3).isNull());
  SmallStore s(1);
  EXPECT_TRUE(Picture_Image(s.store, 40, 0).isNull());
  EXPECT_EQ(Picture_Image(s.store, 40, 99).height(), 10);  // cut to the bitmap
}

}  // namespace
