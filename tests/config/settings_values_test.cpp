// The notebook's computations without a window: command bytes typed as C
// numbers, the picture width per converter, the rates a port offers.
#include <gtest/gtest.h>

#include "config/settings_values.h"

namespace {

// Digits follow C's prefixes, so "053" is octal: 5 * 8 + 3 = 43. Only the low byte is kept: 300 -
// 256 = 44, 0x1FF gives 255, and 12345 - 48 * 256 = 57.
TEST(SettingsValues, CommandBytesReadLikeCNumbers) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"0x4B", 75}, {"0X4b", 75}, {"53", 53},  {"053", 43},   {"abc", 0},  {"", 0},
      {"12abc", 12}, {"-1", 255}, {"0x1FF", 255}, {"300", 44}, {"123456", 57},  // only "12345" counts
      {" 7", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse_CommandByte(c.text), c.value) << c.text;
}

TEST(SettingsValues, CommandBytesShowAsHexWithPrefixExceptZero) {
  EXPECT_EQ(Format_CommandByte(0x4b), "0x4b");
  EXPECT_EQ(Format_CommandByte(53), "0x35");
  EXPECT_EQ(Format_CommandByte(0), "0");
  EXPECT_EQ(Format_CommandByte(255), "0xff");
  // Every byte must survive the round trip, so the hex prefix is needed: without it "35" would
  // read back as decimal 35, not 53. The counter is an int because a std::uint8_t would wrap at
  // 255 and never end the loop.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(Parse_CommandByte(Format_CommandByte(static_cast<std::uint8_t>(v))), v);
}

TEST(SettingsValues, WidthPerConverterType) {
  SerialPortSettings port{};
  port.baudRate = 9600;
  port.dataBits = 8;
  port.stopBits = 0;
  EXPECT_EQ(Converter_Width(1, port, 77), 1810u);
  EXPECT_EQ(Converter_Width(2, port, 77), 2300u);
  // Type 3 gives characters per second: 9600 / (1 start + 8 data + 1 stop) = 960. A stopBits of 0
  // means one stop bit.
  EXPECT_EQ(Converter_Width(3, port, 77), 960u);
  EXPECT_EQ(Converter_Width(4, port, 77), 8000u);
  EXPECT_EQ(Converter_Width(5, port, 77), 77u);
  port.stopBits = 2;
  // Now 11 bits a character: 9600 / 11 = 872.7, rounded down.
  EXPECT_EQ(Converter_Width(3, port, 77), 872u);
  port.stopBits = 1;  // one and a half count as more than one
  EXPECT_EQ(Converter_Width(3, port, 77), 872u);
  port.dataBits = 5;
  port.stopBits = 0;
  port.baudRate = 1200;
  // 1200 / (1 + 5 + 1) = 171.4, rounded down.
  EXPECT_EQ(Converter_Width(3, port, 77), 171u);
  port.baudRate = 0;
  EXPECT_EQ(Converter_Width(3, port, 77), 0u);
}

TEST(SettingsValues, OfferedRatesFitTheRecord) {
  EXPECT_EQ(Offered_RateCount(0), 1) << "an absent port still shows 110";
  EXPECT_EQ(Offered_RateCount(8), 8);
  EXPECT_EQ(Offered_RateCount(12), 12);
  EXPECT_EQ(Offered_RateCount(14), 12) << "76800 and 115200 do not fit 16 bits";
}

TEST(SettingsValues, PlacementIsFittedIntoTheScreen) {
  const ScreenRect area{0, 30, 1920, 1050};  // a panel across the top
  constexpr std::int32_t kMax = 0x7FFFFFFF, kMin = -2147483647 - 1;
  // The stored y counts upwards from the screen's bottom to the window's lower edge, so the top is
  // 1080 - y - cy: 1080 - 200 - 600 = 280 in the first row. The extreme rows need care with
  // overflow, as 1080 - kMin does not fit 32 bits.
  const struct {
    const char* name;
    std::int32_t cx, cy, x, y;
    ScreenRect want;
  } cases[] = {
      {"as stored", 1000, 600, 100, 200, {100, 1080 - 200 - 600, 1000, 600}},
      {"no size: default, centred", 0, 0, 5, 5, {480, 30 + 185, 960, 680}},
      {"negative size", -5, 600, 5, 5, {480, 30 + 185, 960, 680}},
      {"largest numbers", kMax, kMax, kMax, kMax, {0, 30, 1920, 1050}},
      {"smallest numbers", 10, 10, kMin, kMin, {0, 1080 - 200, 320, 200}},
      {"too wide", 5000, 400, 100, 100, {0, 1080 - 100 - 400, 1920, 400}},
      {"right of the screen", 800, 400, 4000, 100, {1120, 1080 - 100 - 400, 800, 400}},
      {"below the screen", 800, 400, 10, -3000, {10, 30 + 1050 - 400, 800, 400}},
      {"above the screen", 800, 400, 10, 5000, {10, 30, 800, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SWP swp{};
    swp.cx = c.cx;
    swp.cy = c.cy;
    swp.x = c.x;
    swp.y = c.y;
    const ScreenRect got = Fit_Placement(swp, 1080, area);
    EXPECT_EQ(got.x, c.want.x);
    EXPECT_EQ(got.y, c.want.y);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
  }
  // A screen smaller than the smallest window: the smallest window, at the
  // screen's top left.
  const ScreenRect small = Fit_Placement(SWP{}, 150, ScreenRect{0, 0, 200, 150}, 320, 200);
  // The minimum size wins over the area, so the window extends 120 past its right edge and 50 past
  // its bottom.
  EXPECT_EQ(small.width, 320);
  EXPECT_EQ(small.height, 200);
  EXPECT_EQ(small.x, 0);
  EXPECT_EQ(small.y, 0);
}

}  // namespace
