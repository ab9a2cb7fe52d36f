/*
 * Converts command bytes between text and number, and works out converter widths and the number of
 * selectable baud rates, keeping no state between calls.
 */
#include "config/settings_values.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::uint8_t Parse_CommandByte(const std::string& text) {
  // The cut comes before parsing, so "0x4B7F" is read as 0x4B7 and ends up as 0xB7.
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
  // The constant 2 keeps the divisor nonzero even for an empty record; 9600 baud with 8 data bits
  // and stopBits 0 gives 9600 / 10 = 960.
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
  int fitting = 0;
  while (fitting < static_cast<int>(std::size(kRateList)) && kRateList[fitting] <= 0xFFFFu) ++fitting;
  // The clamp needs fitting to be at least 1, so the first entry of kRateList must fit 16 bits.
  return std::clamp<int>(rateCount, 1, fitting);
}
