/*
 * Builds image stores of various widths and depths on a fake user interface and checks their
 * geometry, palettes, dither matrices, row transfers and stored settings. A typical test fills in
 * a record with Make, lets Init_Bitmaps allocate the bitmap and the bits buffer, then moves rows
 * in and out and compares bytes. Some tests use the fixture's own store, while those on colour
 * depth need the global imageStore, which Limit_ColourCount and the depth functions work on.
 * Colour table, active matrix, station, port settings, profile path and allocation limit are
 * shared by the whole process, so the fixture saves or resets them around each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "config/profile_store.h"
#include "config/records.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "support/fake_ui.h"

namespace {

// Index 0 is white and index 15 black, the reverse of the eight-bit ramp, where the index equals
// the grey value. The steps are uneven, so the values are listed, not computed.
constexpr std::uint8_t kRamp16[16] = {255, 224, 209, 193, 175, 160, 145, 128,
                                      112, 96,  81,  63,  48,  30,  15,  0};

// The options byte must be zero too, so an entry still holding a memset filler such as 0x77
// doesn't pass as a grey.
bool IsGrey(const RGB2& c, int v) {
  return c.bRed == v && c.bGreen == v && c.bBlue == v && c.fcOptions == 0;
}

// Each test works on the process-wide tables; they are put back afterwards
// so that the order of the tests does not matter.
class ImageStoreTest : public ::testing::Test {
 protected:
  // Saves the shared state before changing it, then fixes the drum speed at 120, on which the
  // display widths depend. The profile moves to a fresh directory so that stored settings neither
  // come from nor reach a KIVO.INI in the working directory.
  void SetUp() override {
    Fake_Ui_Reset();
    std::memcpy(savedColours_, colourTable, sizeof colourTable);
    std::memcpy(savedDither_, activeDither, sizeof activeDither);
    savedStation_ = currentStation;
    savedPort_ = serialPortSettings;
    currentStation.drumSpeed = 120;
    currentStation.drumSpeedIndex = 2;
    char tmpl[] = "/tmp/kivo-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Set_ProfilePath(dir_ + "/KIVO.INI");
  }
  // Frees both stores, because tests may have built either one. The allocation limit returns to 1
  // GiB, or a test that lowered it to 1000 bytes would make later bitmaps fail. The profile path
  // is moved away before its directory is removed.
  void TearDown() override {
    Delete_Bitmaps(store_);
    Delete_Bitmaps(imageStore);
    Clear_ImageStore(imageStore);
    ImageStore_SetAllocationLimit(std::size_t{1} << 30);
    std::memcpy(colourTable, savedColours_, sizeof colourTable);
    std::memcpy(activeDither, savedDither_, sizeof activeDither);
    currentStation = savedStation_;
    serialPortSettings = savedPort_;
    Set_ProfilePath("KIVO.INI");
    std::filesystem::remove_all(dir_);
  }

  // A store as the main window makes it.
  void Make(ImageStore& store, std::uint32_t width, std::uint32_t bitsPerPixel, std::int32_t colours = 2) {
    Clear_ImageStore(store);
    store.width = width;
    store.bitsPerPixel = bitsPerPixel;
    store.colourCount = colours;
    store.height = kBitmapHeight;
  }

  // Reads one row into a buffer of a full scan line. The 0xEE filler makes bytes that the query
  // failed to write stand out, where zeros would look like white pixels. The store must have been
  // built, since scanBytes sets the buffer size.
  std::vector<std::uint8_t> Row(const ImageStore& store, std::int32_t row, std::uint32_t pixels) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(store.scanBytes), 0xEE);
    EXPECT_EQ(Query_BitmapRows(store, row, 1, pixels, out.data(), out.size()), 1);
    return out;
  }

  ImageStore store_;
  // Copies of the global tables taken in SetUp. One test also reads this one as the start-up
  // content of the colour table.
  RGB2 savedColours_[256];
  std::uint8_t savedDither_[256];
  StationEntry savedStation_{};
  SerialPortSettings savedPort_{};
  std::string dir_;
};

// A scan line is rounded up to whole 32-bit words: 1810 one-bit pixels need 57 words, so 228
// bytes. The display width is the width times 60 over the drum speed, rounded down: 1810 gives 905
// at 120 and 1206 at 90. Its scan line is rounded the same way, 905 pixels to 116 bytes.
TEST_F(ImageStoreTest, GeometryFollowsWidthDepthAndDrumSpeed) {
  struct Case {
    std::uint32_t width, bitsPerPixel;
    std::int16_t drumSpeed;
    std::int32_t scanBytes;
    std::uint32_t displayWidth;
    std::int32_t displayScanBytes;
    std::uint32_t formatBlockSize;
  };
  // The format block sizes fit 64 header bytes plus four bytes for each colour and one further
  // entry: 64 + 4 * 3 = 76, 64 + 4 * 17 = 132 and 64 + 4 * 257 = 1092.
  const Case cases[] = {
      {1810, 1, 120, 228, 905, 116, 76},     // comparator at 120 lines per minute
      {1810, 1, 90, 228, 1206, 152, 76},     // and at 90
      {8000, 1, 120, 1000, 4000, 500, 76},   // sound card
      {2300, 1, 360, 288, 383, 48, 76},      // status lines at the fastest drum
      {1000, 4, 120, 500, 1000, 500, 132},   // depth 4 and 8 show the whole width
      {1000, 8, 60, 1000, 1000, 1000, 1092},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " px at " << c.bitsPerPixel << " bit, " << c.drumSpeed);
    currentStation.drumSpeed = c.drumSpeed;
    Make(store_, c.width, c.bitsPerPixel);
    ASSERT_EQ(Init_Bitmaps(store_), 1);
    EXPECT_EQ(store_.scanBytes, c.scanBytes);
    EXPECT_EQ(store_.displayWidth.load(), c.displayWidth);
    EXPECT_EQ(store_.displayScanBytes.load(), c.displayScanBytes);
    EXPECT_EQ(store_.formatBlockSize, c.formatBlockSize);
    EXPECT_EQ(store_.zoom, 1.0f);
    EXPECT_NE(store_.bitsBase, nullptr);
    EXPECT_EQ(store_.bitsCursor, store_.bitsBase);

    const BITMAPINFOHEADER2& h = store_.header;
    EXPECT_EQ(h.cbFix, 64u);
    EXPECT_EQ(h.cx, c.width);
    EXPECT_EQ(h.cy, 2700u);
    EXPECT_EQ(h.cPlanes, 1);
    EXPECT_EQ(h.cBitCount, c.bitsPerPixel);
    EXPECT_EQ(h.ulCompression, 0u);
    EXPECT_EQ(h.cbImage, 0u);
    EXPECT_EQ(h.cxResolution, 70u);
    EXPECT_EQ(h.cyResolution, 70u);
    // Make leaves colourCount at 2 in all these cases, so the expected 2, 16 or 256 follows from
    // the depth alone.
    EXPECT_EQ(h.cclrUsed, 1u << c.bitsPerPixel);
    EXPECT_EQ(h.cclrImportant, 1u << c.bitsPerPixel);
    EXPECT_EQ(h.ulIdentifier, 0u);
    // The header is held twice, in the store and at the front of the format block, and the two
    // must agree byte for byte.
    EXPECT_EQ(0, std::memcmp(&store_.formatBlock.header, &h, sizeof h));
    Delete_Bitmaps(store_);
  }
}

TEST_F(ImageStoreTest, BitsBufferOfTheComparatorFormatHoldsEveryRow) {
  Make(store_, 1810, 1);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  // 2700 rows of 228 bytes = 615 600 bytes: the last byte must be writable
  // (ASan checks the bound) and the first row of the bitmap must come out
  // there unchanged.
  std::memset(store_.bitsBase, 0xA5, 615600);
  EXPECT_EQ(store_.bitsBase[615599], 0xA5);
  // The query overwrites the 0xA5 filler throughout the buffer. The last byte then reads zero
  // because the new bitmap is erased and row padding comes out as zero.
  EXPECT_EQ(Query_BitmapRows(store_, 0, 2700, 1810, store_.bitsBase, 228), 2700);
  EXPECT_EQ(store_.bitsBase[615599], 0x00);
  // This table has black at index 0, while Bitmap_Palette reports white for a cleared bit of the
  // same one-bit format. Don't take one order for the other.
  EXPECT_TRUE(store_.formatBlock.argbColor[0].bRed == 0 && store_.formatBlock.argbColor[1].bRed == 255)
      << "the one-bit format block carries black, white";
}

// A zero width means there is nothing to build. Init_Bitmaps returns 0 as it does when memory runs
// out, but without message boxes, menu changes or a request to quit, so the return value alone
// doesn't tell the two apart.
TEST_F(ImageStoreTest, WidthZeroBuildsNothingAndReportsNothing) {
  Make(store_, 0, 1);
  EXPECT_EQ(Init_Bitmaps(store_), 0);
  EXPECT_TRUE(store_.bitmap == nullptr);
  EXPECT_EQ(store_.bitsBase, nullptr);
  EXPECT_TRUE(Fake_Ui_ErrorBoxes().empty());
  EXPECT_TRUE(Fake_Ui().menuChecked.empty());
  EXPECT_EQ(Fake_Ui().quitRequests, 0);
  // Transfers into a store without a bitmap are ignored.
  std::uint8_t row[4] = {1, 2, 3, 4};
  EXPECT_EQ(Set_BitmapRows(store_, 0, 1, 32, row, sizeof row), 0);
}

TEST_F(ImageStoreTest, OneBitFormatLeavesOnlyOneToOneChecked) {
  Fake_Ui().menuChecked = {{303, true}, {311, true}, {316, true}};
  Make(store_, 1810, 1);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  // Indexing the map adds a missing id as unchecked, so ids that were never touched also pass as
  // cleared. Just 313 has to be set explicitly.
  for (int id = 310; id <= 316; ++id) EXPECT_EQ(Fake_Ui().menuChecked[id], id == 313) << id;
  EXPECT_FALSE(Fake_Ui().menuChecked[303]);

  // With more bits per pixel the marks stay as they were.
  Fake_Ui().menuChecked = {{303, true}, {311, true}};
  Make(store_, 1000, 8, 256);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  // Comparing the whole map also catches entries that were added, not just changed marks.
  EXPECT_EQ(Fake_Ui().menuChecked, (std::map<int, bool>{{303, true}, {311, true}}));
  EXPECT_EQ(store_.zoom, 1.0f);
}

// Both failures must leave the store empty, show the two boxes in this order and ask to quit once.
// In the first case the bits buffer needs 615 600 bytes against a limit of 1000. In the second a
// single row would take about 4 GiB, more than the signed 32-bit scanBytes can hold.
TEST_F(ImageStoreTest, OutOfMemoryReportsAndAsksToQuit) {
  struct Case {
    const char* name;
    std::uint32_t width, bitsPerPixel;
    std::size_t limit;
  };
  const Case cases[] = {
      {"no room for the bits buffer", 1810, 1, 1000},
      {"a damaged width too wide for a row", 0xFFFFFFFFu, 8, std::size_t{1} << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake_Ui_Reset();
    ImageStore_SetAllocationLimit(c.limit);
    Make(store_, c.width, c.bitsPerPixel);
    EXPECT_EQ(Init_Bitmaps(store_), 0);
    const auto boxes = Fake_Ui_ErrorBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
    EXPECT_EQ(boxes[0].second, "[008] nicht genügend Speicher vorhanden");
    EXPECT_EQ(boxes[1].first, "Fataler Fehler!");
    EXPECT_EQ(boxes[1].second, "Es konnte nicht genügend Speicherfür die FAX-Daten bereitgestellt werden.");
    EXPECT_EQ(Fake_Ui().quitRequests, 1);
    EXPECT_TRUE(store_.bitmap == nullptr);
    EXPECT_EQ(store_.bitsBase, nullptr);
  }
}

// 32 is none of the depths 1, 4 and 8, so the record itself is corrected to one bit, and the sizes
// match those of an ordinary store 1810 pixels wide.
TEST_F(ImageStoreTest, ADamagedDepthIsBuiltAsOneBit) {
  Make(store_, 1810, 32);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  EXPECT_EQ(store_.bitsPerPixel, 1u);
  EXPECT_EQ(store_.scanBytes, 228);
  EXPECT_EQ(store_.formatBlockSize, 76u);
}

TEST_F(ImageStoreTest, BayerMatricesFollowTheRecursiveRule) {
  const std::uint8_t m4[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  EXPECT_TRUE(std::equal(ditherMatrix4.begin(), ditherMatrix4.end(), m4));
  // By the doubling rule the second entry is 4 * 8 + 0 = 32. The fifth lies in the right-hand
  // quadrant, over the 0 of the smaller matrix, and is 4 * 0 + 2 = 2.
  const std::uint8_t row8[8] = {0, 32, 8, 40, 2, 34, 10, 42};
  EXPECT_TRUE(std::equal(row8, row8 + 8, ditherMatrix8.begin()));
  const std::uint8_t row16[16] = {0, 128, 32, 160, 8, 136, 40, 168, 2, 130, 34, 162, 10, 138, 42, 170};
  EXPECT_TRUE(std::equal(row16, row16 + 16, ditherMatrix16.begin()));

  // Each doubled matrix is 4 × the smaller one plus 0, 2 / 3, 1 by quadrant.
  auto check = [](const std::uint8_t* big, std::size_t n, const std::uint8_t* small) {
    const int add[2][2] = {{0, 2}, {3, 1}};
    for (std::size_t y = 0; y < 2 * n; ++y) {
      for (std::size_t x = 0; x < 2 * n; ++x) {
        ASSERT_EQ(big[y * 2 * n + x], 4 * small[(y % n) * n + x % n] + add[y / n][x / n]) << y << "," << x;
      }
    }
  };
  check(ditherMatrix8.data(), 4, ditherMatrix4.data());
  check(ditherMatrix16.data(), 8, ditherMatrix8.data());
  // Every threshold occurs once.
  std::vector<int> seen(ditherMatrix16.begin(), ditherMatrix16.end());
  // Sorted, the entries must be exactly 0 to 255. A duplicate would leave some other threshold out
  // and shift the levels.
  std::sort(seen.begin(), seen.end());
  std::vector<int> all(256);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(seen, all);
}

// The argument is the number of entries, not the side: 64 selects the 8 × 8 matrix. The order of
// the calls matters, because the check after the last one relies on the 256 entries loaded just
// before it.
TEST_F(ImageStoreTest, LoadDitherMatrixCopiesOnlyKnownCounts) {
  Load_DitherMatrix(64);
  EXPECT_TRUE(std::equal(ditherMatrix8.begin(), ditherMatrix8.end(), activeDither));
  Load_DitherMatrix(2);  // the two-level writer keeps what was there
  EXPECT_TRUE(std::equal(ditherMatrix8.begin(), ditherMatrix8.end(), activeDither));
  Load_DitherMatrix(256);
  EXPECT_TRUE(std::equal(ditherMatrix16.begin(), ditherMatrix16.end(), activeDither));
  Load_DitherMatrix(16);
  EXPECT_TRUE(std::equal(ditherMatrix4.begin(), ditherMatrix4.end(), activeDither));
  EXPECT_EQ(activeDither[16], ditherMatrix16[16]) << "only the 16 bytes of the 4 × 4 matrix are replaced";
}

// Five data bits allow 16 levels, six or seven allow 64, and other settings don't cap. The count
// is lowered but never raised here, so 64 stays 64 with eight data bits. The matching dither
// matrix must be loaded even when the count doesn't change.
TEST_F(ImageStoreTest, LimitColourCountCapsByDataBits) {
  struct Case {
    std::uint8_t dataBits;
    std::int32_t before, after;
  };
  const Case cases[] = {
      {5, 64, 16}, {5, 256, 16}, {5, 16, 16}, {6, 256, 64}, {7, 256, 64}, {6, 64, 64},
      {8, 256, 256}, {8, 64, 64}, {4, 256, 256}, {0, 64, 64},  // other data bits leave it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.dataBits) << " data bits, " << c.before);
    serialPortSettings.dataBits = c.dataBits;
    imageStore.colourCount = c.before;
    imageStore.bitsPerPixel = 1;
    // The filler makes sure that the matrix compared below was loaded by this call and not left
    // over from the previous case.
    std::memset(activeDither, 0xAA, sizeof activeDither);
    Limit_ColourCount();
    EXPECT_EQ(imageStore.colourCount, c.after);
    const std::uint8_t* matrix = c.after == 16 ? ditherMatrix4.data() : c.after == 64 ? ditherMatrix8.data()
                                                                                       : ditherMatrix16.data();
    // The number of levels is also the matrix size in bytes, so the count serves as the length to
    // compare.
    EXPECT_EQ(0, std::memcmp(activeDither, matrix, static_cast<std::size_t>(c.after)));
  }
}

// savedColours_ was copied in SetUp, before this test changed anything. The start-up checks
// therefore hold only if whatever ran earlier in the process put the colour table back.
TEST_F(ImageStoreTest, ColourTablesOfTheDepthChoices) {
  // Start-up content: the 16-level ramp white → black, then black.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(IsGrey(savedColours_[i], kRamp16[i])) << i;
  for (int i = 16; i < 256; ++i) EXPECT_TRUE(IsGrey(savedColours_[i], 0)) << i;
  EXPECT_TRUE(IsGrey(blackWhiteTable[0], 0));
  EXPECT_TRUE(IsGrey(blackWhiteTable[1], 255));

  Make(imageStore, 1000, 1, 16);
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);
  std::memset(colourTable, 0x77, 16 * sizeof(RGB2));  // as if someone had changed it

  Set_ColourDepth(5);  // four bits
  EXPECT_EQ(imageStore.bitsPerPixel, 4u);
  EXPECT_EQ(imageStore.formatBlockSize, 132u);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(IsGrey(imageStore.formatBlock.argbColor[i], kRamp16[i])) << i;
  // Erased to white: index 0 of this ramp.
  EXPECT_EQ(Row(imageStore, 0, 1000)[0], 0x00);

  // The level count goes into the record before the depth is switched.
  imageStore.colourCount = 256;
  Set_ColourDepth(6);  // eight bits
  EXPECT_EQ(imageStore.bitsPerPixel, 8u);
  EXPECT_EQ(imageStore.formatBlockSize, 1092u);
  EXPECT_TRUE(IsGrey(imageStore.formatBlock.argbColor[0], 0));
  EXPECT_TRUE(IsGrey(imageStore.formatBlock.argbColor[128], 128));
  EXPECT_TRUE(IsGrey(imageStore.formatBlock.argbColor[255], 255));
  // In the eight-bit ramp white is index 255, so an erased page reads 0xFF, where the four-bit
  // page above read 0x00.
  EXPECT_EQ(Row(imageStore, 2699, 1000)[999], 0xFF);

  RGB2 palette[256];
  EXPECT_EQ(Bitmap_Palette(imageStore, palette), 256u);
  EXPECT_TRUE(IsGrey(palette[255], 255));
}

// The depth stays at one bit here, yet the bitmap must still be rebuilt: the black row written
// beforehand has to be gone. What changes is the number of dither levels, from 2 to 256.
TEST_F(ImageStoreTest, SetColourDepthRebuildsLoadsTheMatrixAndStoresTheChoice) {
  Make(imageStore, 1810, 1, 2);
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);
  std::vector<std::uint8_t> black(228, 0xFF);
  Set_BitmapRows(imageStore, 2699, 1, 1810, black.data(), black.size());

  imageStore.colourCount = 256;
  // The numbers here are one higher than those of Depth_Choice, which returns 3 for 256 levels on
  // one bit.
  EXPECT_EQ(Change_ColourDepth(4), 1);  // "~8 Bit Farbtiefe (Dithering -> sw)"
  EXPECT_EQ(imageStore.bitsPerPixel, 1u);
  EXPECT_TRUE(std::equal(ditherMatrix16.begin(), ditherMatrix16.end(), activeDither));
  EXPECT_EQ(Row(imageStore, 2699, 1810)[0], 0x00) << "the earlier picture is gone";

  std::int32_t colours = 0;
  std::uint32_t bits = 0;
  // The key names mislead: "KIVO-Bit_per_Pixel" holds the number of colours and "KIVO-BMPCount"
  // the bits per pixel. Swapping them would store 1 and 256 the wrong way round.
  EXPECT_TRUE(Read_ProfileKey("KIVO-Bit_per_Pixel", &colours, sizeof colours));
  EXPECT_TRUE(Read_ProfileKey("KIVO-BMPCount", &bits, sizeof bits));
  EXPECT_EQ(colours, 256);
  EXPECT_EQ(bits, 1u);
}

// A depth whose bitmap cannot be built must not reach the profile: the
// next start would read it and fail the same way. A profile that cannot be
// written is reported.
TEST_F(ImageStoreTest, ColourDepthIsStoredOnlyWhenItsBitmapWasBuilt) {
  Make(imageStore, 1810, 1, 2);
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);
  // Puts a known good pair, 2 colours at one bit, into the profile, so that the failed change
  // below has something it could wrongly overwrite.
  ASSERT_EQ(Save_ColourDepth(), 0u);

  ImageStore_SetAllocationLimit(1000);
  imageStore.colourCount = 256;
  EXPECT_EQ(Change_ColourDepth(6), 0);
  std::int32_t colours = 0;
  std::uint32_t bits = 0;
  EXPECT_TRUE(Read_ProfileKey("KIVO-Bit_per_Pixel", &colours, sizeof colours));
  EXPECT_TRUE(Read_ProfileKey("KIVO-BMPCount", &bits, sizeof bits));
  EXPECT_EQ(colours, 2);
  EXPECT_EQ(bits, 1u);

  ImageStore_SetAllocationLimit(std::size_t{1} << 30);
  // The failed build has left its own boxes, which must be cleared before the single box for the
  // profile can be counted.
  Fake_Ui_Reset();
  Set_ProfilePath(dir_ + "/missing/KIVO.INI");
  // The result is still 1 because the bitmap was built. The directory in the path doesn't exist,
  // so the write fails and is reported by the box alone.
  EXPECT_EQ(Change_ColourDepth(4), 1);
  const auto boxes = Fake_Ui_ErrorBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "DOS-Control-Fehler");
}

// The grey depth as the start builds it from a profile: the bitmap comes
// before the palette is refreshed, so building it must install the
// eight-bit ramp itself, or the picture would show through the start-up
// table (16 greys, then black) and the erased page would not be white. Its
// lines follow the drum speed like a one-bit picture's.
TEST_F(ImageStoreTest, GreyDepthBuildsWithItsOwnRampAndTheDrumSpeedsLineLength) {
  // Sets the start-up table by hand, so the test doesn't depend on what earlier tests left there.
  for (int i = 0; i < 256; ++i) colourTable[i] = i < 16 ? RGB2{kRamp16[i], kRamp16[i], kRamp16[i], 0} : RGB2{};
  currentStation.drumSpeed = 120;
  Make(imageStore, 8000, 8, 256);
  ASSERT_EQ(Init_Bitmaps(imageStore), 1);
  for (int k = 0; k < 256; ++k) EXPECT_TRUE(IsGrey(imageStore.formatBlock.argbColor[k], k)) << k;
  EXPECT_EQ(Row(imageStore, 0, 8000), std::vector<std::uint8_t>(8000, 0xFF)) << "erased to white";
  // 8000 * 60 / 120 gives 4000 pixels, and at eight bits a pixel that is also 4000 bytes.
  EXPECT_EQ(imageStore.displayWidth.load(), 4000u);
  EXPECT_EQ(imageStore.displayScanBytes.load(), 4000);

  // Another 8-bit record (the film frame) still shows its whole width.
  Make(store_, 320, 8, 256);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  EXPECT_EQ(store_.displayWidth.load(), 320u);
}

TEST_F(ImageStoreTest, DepthChoiceOfEachFormat) {
  struct Case {
    std::int32_t colourCount;
    std::uint32_t bitsPerPixel;
    int choice;
  };
  // A count of 2 gives choice 0 even at eight bits, so the depth doesn't decide alone. Pairs that
  // match no choice, such as 128 colours at eight bits, give -1.
  const Case cases[] = {
      {2, 1, 0},   {16, 1, 1},  {64, 1, 2},  {256, 1, 3},  {16, 4, 4},
      {256, 8, kDepthChoiceGrey},
      {64, 8, kDepthChoiceGrey},  // 256 greys capped by six data bits stay greys
      {16, 8, kDepthChoiceGrey},
      {2, 8, 0},   {0, 1, -1},  {128, 8, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Depth_Choice(c.colourCount, c.bitsPerPixel), c.choice) << c.colourCount << "/" << c.bitsPerPixel;
  }
}

// Besides capping the count, Limit_ColourCount rewrites the global colour table for the current
// depth: 256 greys at eight bits, 16 at four. The 0x33 filler shows which entries were written.
TEST_F(ImageStoreTest, LimitColourCountTakesTheFixedScreenPalette) {
  imageStore.bitsPerPixel = 8;
  imageStore.colourCount = 256;
  serialPortSettings.dataBits = 8;
  std::memset(colourTable, 0x33, sizeof colourTable);
  Limit_ColourCount();
  for (int k = 0; k < 256; ++k) EXPECT_TRUE(IsGrey(colourTable[k], k)) << k;

  imageStore.bitsPerPixel = 4;
  imageStore.colourCount = 16;
  std::memset(colourTable, 0x33, sizeof colourTable);
  Limit_ColourCount();
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(IsGrey(colourTable[i], kRamp16[i])) << i;
  EXPECT_EQ(colourTable[16].bRed, 0x33) << "entries beyond the format are left alone";
}

TEST_F(ImageStoreTest, RowsGoInAndComeOutAtTheirPlace) {
  Make(store_, 1810, 1);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  RGB2 palette[256];
  ASSERT_EQ(Bitmap_Palette(store_, palette), 2u);
  EXPECT_TRUE(IsGrey(palette[0], 255)) << "a cleared bit is white";
  EXPECT_TRUE(IsGrey(palette[1], 0)) << "a set bit is black";
  EXPECT_EQ(Row(store_, 1234, 1810), std::vector<std::uint8_t>(228, 0x00)) << "erased page";

  // The writer's row: 905 pixels, padded to 116 bytes with junk beyond.
  std::vector<std::uint8_t> line(116);
  // The pattern varies from byte to byte, so a shifted copy would be noticed. Byte 113 is 113 * 37
  // + 1 = 4182, which is 0x56 in eight bits.
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i * 37 + 1);
  std::vector<std::uint8_t> all(228, 0xFF);
  // The row is first set to all ones. Without that, bits that the shorter write must leave alone
  // couldn't be told from bits it had cleared.
  ASSERT_EQ(Set_BitmapRows(store_, 2699, 1, 1810, all.data(), all.size()), 1);
  ASSERT_EQ(Set_BitmapRows(store_, 2699, 1, 905, line.data(), line.size()), 1);

  // Read at the line's width: 113 whole bytes, one pixel of byte 113, zeros after.
  std::vector<std::uint8_t> back(116, 0xEE);
  ASSERT_EQ(Query_BitmapRows(store_, 2699, 1, 905, back.data(), back.size()), 1);
  EXPECT_TRUE(std::equal(line.begin(), line.begin() + 113, back.begin()));
  // 905 pixels are 113 bytes and one bit, so only the top bit counts. For 0x56 that bit is 0, and
  // the byte reads back as 0x00.
  EXPECT_EQ(back[113], line[113] & 0x80);
  EXPECT_EQ(back[114], 0);
  EXPECT_EQ(back[115], 0);

  // Bits of the bitmap row beyond the 905 pixels kept what they were.
  const auto full = Row(store_, 2699, 1810);
  // The top bit comes from the new line and the other seven from the earlier ones, which gives
  // 0x7F here.
  EXPECT_EQ(full[113], (line[113] & 0x80) | 0x7F);
  EXPECT_EQ(full[114], 0xFF);
  EXPECT_EQ(full[225], 0xFF);
  EXPECT_EQ(full[226], 0xC0) << "1810 pixels end after two bits of byte 226";
  EXPECT_EQ(full[227], 0x00) << "row padding comes out as zero";
  EXPECT_EQ(Row(store_, 2698, 1810), std::vector<std::uint8_t>(228, 0x00)) << "the row below is untouched";
}

// Rows above or below the bitmap are cut off, and the return value counts those really moved. The
// data keeps its alignment: with a start row of -1 the first data row is skipped, not written to
// row 0.
TEST_F(ImageStoreTest, RowsOutsideTheBitmapAreIgnored) {
  Make(store_, 64, 1);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  ASSERT_EQ(store_.scanBytes, 8);
  std::vector<std::uint8_t> rows(3 * 8);
  // The bytes run from 1 to 24 without repeats, so a row taken from the wrong place can't match by
  // chance.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i + 1);

  EXPECT_EQ(Set_BitmapRows(store_, -1, 3, 64, rows.data(), 8), 2);   // rows 0 and 1 from data rows 1, 2
  EXPECT_EQ(Set_BitmapRows(store_, 2699, 3, 64, rows.data(), 8), 1); // only row 2699 from data row 0
  EXPECT_EQ(Set_BitmapRows(store_, 2700, 1, 64, rows.data(), 8), 0);
  EXPECT_EQ(Set_BitmapRows(store_, -5, 2, 64, rows.data(), 8), 0);

  std::vector<std::uint8_t> back(3 * 8, 0x5A);
  EXPECT_EQ(Query_BitmapRows(store_, -1, 3, 64, back.data(), 8), 2);
  EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 8, [](std::uint8_t b) { return b == 0x5A; }))
      << "a data row without a bitmap row is left untouched";
  EXPECT_TRUE(std::equal(rows.begin() + 8, rows.end(), back.begin() + 8));
  EXPECT_EQ(Row(store_, 2699, 64), std::vector<std::uint8_t>(rows.begin(), rows.begin() + 8));
  EXPECT_EQ(Row(store_, 2, 64), std::vector<std::uint8_t>(8, 0x00));

  Erase_Bitmap(store_);
  EXPECT_EQ(Row(store_, 2699, 64), std::vector<std::uint8_t>(8, 0x00));
}

TEST_F(ImageStoreTest, FourBitRowsKeepTheNeighbouringNibble) {
  Make(store_, 9, 4, 16);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  // Nine pixels of four bits are 36 bits, which round up to two 32-bit words.
  ASSERT_EQ(store_.scanBytes, 8);
  std::vector<std::uint8_t> row(8, 0xAB);
  ASSERT_EQ(Set_BitmapRows(store_, 10, 1, 3, row.data(), row.size()), 1);  // pixels 0, 1, 2
  const auto back = Row(store_, 10, 9);
  // Three pixels fill byte 0 and the upper half of byte 1. The lower half belongs to pixel 3 and
  // must survive, so 0xAB arrives there as 0xA0.
  EXPECT_EQ(back[0], 0xAB);
  EXPECT_EQ(back[1], 0xA0) << "pixel 3 stays white (index 0)";
  EXPECT_EQ(back[2], 0x00);
  // A caller's row shorter than the pixels asked for is not overrun.
  std::uint8_t oneByte = 0xCD;
  // One byte holds just pixels 0 and 1 of the nine asked for. The call still counts the row as
  // written, and the remaining pixels keep their white.
  EXPECT_EQ(Set_BitmapRows(store_, 11, 1, 9, &oneByte, 1), 1);
  EXPECT_EQ(Row(store_, 11, 9)[0], 0xCD);
  EXPECT_EQ(Row(store_, 11, 9)[1], 0x00);
}

// A row written while another thread copies rows out never shows half old,
// half new: each transfer is one locked step.
TEST_F(ImageStoreTest, ConcurrentTransfersNeverTearARow) {
  Make(store_, 8000, 1);
  ASSERT_EQ(Init_Bitmaps(store_), 1);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<std::uint8_t> black(1000, 0xFF), white(1000, 0x00);
    for (int i = 0; i < 4000; ++i) {
      // The rows are all ones or all zeros, and the erased row is all zeros as well, so in any
      // complete copy the bytes are equal.
      const auto& row = (i % 2) ? black : white;
      Set_BitmapRows(store_, 100, 1, 8000, row.data(), row.size());
    }
    done = true;
  });
  int torn = 0;
  std::vector<std::uint8_t> copy(1000);
  // Testing at the end guarantees at least one copy even if the writer has already finished.
  do {
    Query_BitmapRows(store_, 100, 1, 8000, copy.data(), copy.size());
    if (!std::all_of(copy.begin(), copy.end(), [&](std::uint8_t b) { return b == copy[0]; })) ++torn;
  } while (!done);
  // The writer uses store_ and local variables by reference, so it must end before TearDown
  // deletes the bitmap.
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
