// The few computations of the settings notebook that do not need a window:
// command bytes as the user types and reads them, the picture width each
// converter type gives, and the rates a port record can hold.
//
// Threads: any thread; pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "config/records.h"

// A command byte as typed into a field of the "~Befehle" page: the first
// five characters read with C's base-0 rules ("0x4B" hexadecimal, "053"
// octal, "53" decimal); text that is no number gives 0; the low 8 bits
// count ("-1" gives 0xff).
std::uint8_t Parse_CommandByte(const std::string& text);
// A command byte as the page shows it ("%#x": 0x4b, and 0 for zero).
std::string Format_CommandByte(std::uint8_t value);

// Pixels per second of a serial-data converter on `port`: one pixel per
// character of start bit, data bits, parity slot and stop bits, i.e.
// baudRate ÷ (dataBits + 2, + 1 more with more than one stop bit);
// integer division. 0 for an empty record.
std::uint32_t Serial_PixelRate(const SerialPortSettings& port);

// The image store width (pixels per second of signal) for a converter type:
// 1 → 1810; 2 → 2300; 3 → Serial_PixelRate(port); 4 → 8000; any other type
// → `current` unchanged.
std::uint32_t Converter_Width(std::uint8_t converter, const SerialPortSettings& port, std::uint32_t current);

// How many leading entries of kRateList a port with `rateCount` accepted
// rates offers to choose: at least one ("110" even for an absent port), and
// only the rates that fit the record's 16-bit baudRate (up to 57600).
int Offered_RateCount(std::uint16_t rateCount);

// A rectangle of the screen in pixels: left, top (y downwards), size.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The main window's size and the top left of its frame for the stored
// placement "KIVO-Fenster" (`placement`, y upwards from the bottom of a
// screen `screenHeight` high), fitted into the screen's `available` area:
// the size is held between the window's smallest (`minWidth` × `minHeight`)
// and the area (a damaged size gets no more memory or screen than the area;
// a window that cannot be smaller than the area keeps its smallest size),
// the position so the window lies inside the area (at its top left when it
// is bigger). A placement without a size gives 960 × 680 (as far as the
// area allows), centred. Any values are safe: no overflow.
ScreenRect Fit_Placement(const SWP& placement, std::int32_t screenHeight, const ScreenRect& available,
                         std::int32_t minWidth = 320, std::int32_t minHeight = 200);
