// The area-averaged copy of the picture: means that keep every line's
// share, and the same result whether the lines come one by one (a run) or
// all at once (a rebuilt view).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "shell/area_scaler.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

namespace {

// A store of `width` pixels per line at `bitsPerPixel` (with the line as
// long as the bitmap is wide) with a private bitmap of `height` rows.
class AreaScalerTest : public ::testing::Test {
 protected:
  // The grey ramp goes into the process-wide colour table: put back after.
  void SetUp() override { std::memcpy(savedColours_, colourTable, sizeof colourTable); }
  void Build(std::uint32_t bitsPerPixel, std::uint32_t width, std::int32_t height) {
    Fake_Ui_Reset();
    currentStation.drumSpeed = 60;  // one line a second: the whole width
    store_.width = width;
    store_.height = height;
    store_.bitsPerPixel = bitsPerPixel;
    store_.colourCount = bitsPerPixel == 8 ? 256 : 2;
    Load_GreyRamp(bitsPerPixel);
    ASSERT_EQ(Init_Bitmaps(store_), 1);
  }
  void TearDown() override {
    Delete_Bitmaps(store_);
    currentStation.drumSpeed = 120;
    std::memcpy(colourTable, savedColours_, sizeof colourTable);
  }
  // Line k (from 0) with the bytes of `row`.
  void Put(std::uint32_t k, const std::vector<std::uint8_t>& row) {
    Set_BitmapRows(store_, store_.height - 1 - static_cast<std::int32_t>(k), 1, store_.width, row.data(), row.size());
  }
  std::size_t Row_Bytes() const { return static_cast<std::size_t>(store_.scanBytes); }

  ImageStore store_;
  RGB2 savedColours_[256];
};

// Lines alternating black and white at one bit per pixel: halving both
// ways gives 50 % grey everywhere; a third of a line's pixels black gives a
// third of the way to black.
TEST_F(AreaScalerTest, MeansKeepEveryPixelsShare) {
  Build(1, 64, 40);
  for (std::uint32_t k = 0; k < 40; ++k) Put(k, std::vector<std::uint8_t>(Row_Bytes(), k % 2 == 0 ? 0xFF : 0x00));
  ScaledPicture picture;
  Scaled_Reset(picture, 64, 32, 0.5, 40);
  Scaled_Update(picture, store_, 40, 0);
  ASSERT_EQ(picture.rows, 20u);
  for (const std::uint8_t v : picture.grey) ASSERT_NEAR(v, 128, 1);

  // Columns: one pixel in three black (0b100 repeating), rows unchanged.
  std::vector<std::uint8_t> row(Row_Bytes(), 0);
  for (std::uint32_t x = 0; x < 64; x += 3) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  for (std::uint32_t k = 0; k < 40; ++k) Put(k, row);
  Scaled_Reset(picture, 63, 21, 1.0, 40);  // 63 pixels: 21 whole groups of three
  Scaled_Update(picture, store_, 40, 0);
  for (const std::uint8_t v : picture.grey) ASSERT_NEAR(v, 170, 1);
}

// Lines folded in a few at a time, as a run delivers them, give the very
// copy a full rebuild makes, for shrink factors that split lines between
// shown rows and for both depths; a shown row whose lines are not all in
// yet is the mean of those that are.
TEST_F(AreaScalerTest, LineByLineGivesWhatAFullRebuildGives) {
  struct Case {
    std::uint32_t bitsPerPixel;
    std::uint32_t targetWidth;
    double rowsPerLine;
  };
  const Case cases[] = {{1, 37, 0.519}, {8, 50, 0.3}, {1, 100, 1.0}, {8, 13, 0.125}, {1, 200, 0.77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bitsPerPixel << " bits, " << c.targetWidth << " wide, " << c.rowsPerLine);
    Build(c.bitsPerPixel, 200, 300);
    std::mt19937 random(11);
    for (std::uint32_t k = 0; k < 300; ++k) {
      std::vector<std::uint8_t> row(Row_Bytes());
      for (auto& b : row) b = static_cast<std::uint8_t>(random());
      Put(k, row);
    }
    ScaledPicture whole, grown;
    Scaled_Reset(whole, 200, c.targetWidth, c.rowsPerLine, 300);
    Scaled_Update(whole, store_, 300, 0);
    Scaled_Reset(grown, 200, c.targetWidth, c.rowsPerLine, 300);
    for (std::uint32_t lines = 1; lines <= 300; lines += 1 + lines % 3) {
      // A lone first line: its row is its own mean.
      if (lines == 1) {
        Scaled_Update(grown, store_, 1, 0);
        ScaledPicture first;
        Scaled_Reset(first, 200, c.targetWidth, 1.0, 1);
        Scaled_Update(first, store_, 1, 0);
        for (std::uint32_t x = 0; x < c.targetWidth; ++x) ASSERT_NEAR(grown.grey[x], first.grey[x], 1) << x;
        continue;
      }
      Scaled_Update(grown, store_, lines, grown.lines >= 2 ? grown.lines - 2 : 0);
    }
    Scaled_Update(grown, store_, 300, grown.lines >= 2 ? grown.lines - 2 : 0);
    ASSERT_EQ(grown.grey.size(), whole.grey.size());
    int differ = 0;
    for (std::size_t i = 0; i < whole.grey.size(); ++i) differ += std::abs(whole.grey[i] - grown.grey[i]) > 1;
    EXPECT_EQ(differ, 0);
    Delete_Bitmaps(store_);
  }
}

// More lines than the copy has room for, or than the store holds, are cut
// off; a copy wider than the line or taller than a line per row is made at
// the line's own size.
TEST_F(AreaScalerTest, SizesAreCutToWhatExists) {
  Build(8, 40, 10);
  ScaledPicture picture;
  Scaled_Reset(picture, 40, 400, 3.0, 10);
  EXPECT_EQ(picture.width, 40u);
  EXPECT_EQ(picture.rowsPerLine, 1.0);
  EXPECT_EQ(picture.rows, 10u);
  EXPECT_EQ(Scaled_Update(picture, store_, 50, 0), 0u);
  EXPECT_EQ(picture.lines, 10u);
  EXPECT_EQ(Scaled_Update(picture, store_, 10, 10), picture.rows) << "nothing new";
  Scaled_Reset(picture, 0, 10, 0.5, 10);
  EXPECT_EQ(picture.width, 0u);
  EXPECT_EQ(Scaled_Update(picture, store_, 10, 0), picture.rows);
}

}  // namespace
