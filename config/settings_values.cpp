/*
 * Turns typed text, port records and stored window placements into values that fit their targets,
 * holding out-of-range input to limits instead of reporting an error. The functions keep no state
 * and can be called in any order. Only the converter width builds on another result, the serial
 * pixel rate.
 */
#include "config/settings_values.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::uint8_t Parse_CommandByte(const std::string& text) {
  // The cut comes before the conversion, so "0x1234" is read as 0x123 and gives 0x23.
  const std::string head = text.substr(0, 5);
  // strtol stops at the first character that does not belong to the
  // number and gives 0 when there is none: exactly the old reading.
  const long value = std::strtol(head.c_str(), nullptr, 0);
  return static_cast<std::uint8_t>(static_cast<unsigned long>(value) & 0xFFu);
}

std::string Format_CommandByte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(value));
  return text;
}

std::uint32_t Serial_PixelRate(const SerialPortSettings& port) {
  // The divisor is at least 2, so an empty record cannot divide by zero. 9600 baud with 8 data
  // bits gives 960, or 872 when stopBits is nonzero.
  const std::uint32_t bitsPerCharacter = port.dataBits + 2u + (port.stopBits != 0 ? 1u : 0u);
  return port.baudRate / bitsPerCharacter;
}

std::uint32_t Converter_Width(std::uint8_t converter, const SerialPortSettings& port, std::uint32_t current) {
  switch (converter) {
    case 1: return 1810;
    case 2: return 2300;
    case 3: return Serial_PixelRate(port);
    case 4: return 8000;
    default: return current;
  }
}

int Offered_RateCount(std::uint16_t rateCount) {
  // Counting stops at the first rate above 65535, so kRateList must ascend and start with a rate
  // that fits: the clamp below needs fitting >= 1.
  int fitting = 0;
  while (fitting < static_cast<int>(std::size(kRateList)) && kRateList[fitting] <= 0xFFFFu) ++fitting;
  return std::clamp<int>(rateCount, 1, fitting);
}

ScreenRect Fit_Placement(const SWP& placement, std::int32_t screenHeight, const ScreenRect& available,
                         std::int32_t minWidth, std::int32_t minHeight) {
  constexpr std::int64_t kDefaultWidth = 960, kDefaultHeight = 680;
  const std::int64_t areaWidth = std::max<std::int64_t>(available.width, 1);
  const std::int64_t areaHeight = std::max<std::int64_t>(available.height, 1);
  // Unlike std::clamp, this accepts high < low and then returns low.
  const auto clamp = [](std::int64_t v, std::int64_t low, std::int64_t high) {
    return std::max(low, std::min(v, std::max(low, high)));
  };
  const std::int64_t smallestWidth = std::max<std::int64_t>(minWidth, 1);
  const std::int64_t smallestHeight = std::max<std::int64_t>(minHeight, 1);
  // Without both extents the stored position is ignored too.
  const bool sized = placement.cx > 0 && placement.cy > 0;
  // clamp() lets the smallest size win over an area too small for it.
  const std::int64_t width = clamp(sized ? placement.cx : kDefaultWidth, smallestWidth, areaWidth);
  const std::int64_t height = clamp(sized ? placement.cy : kDefaultHeight, smallestHeight, areaHeight);
  std::int64_t left = available.x + (areaWidth - width) / 2;
  std::int64_t top = available.y + (areaHeight - height) / 2;
  if (sized) {
    // In 64 bits: the stored numbers may be anything a damaged file holds.
    left = placement.x;
    // Flips the bottom-up y: height 768, y 100 and cy 400 give top 268.
    top = std::int64_t{screenHeight} - placement.y - placement.cy;
  }
  left = clamp(left, available.x, std::int64_t{available.x} + areaWidth - width);
  top = clamp(top, available.y, std::int64_t{available.y} + areaHeight - height);
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(width),
          static_cast<std::int32_t>(height)};
}
