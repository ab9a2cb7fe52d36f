// Acquisition from a serial data converter (converter type 3, "V24-seriell"):
// the converter demodulates the fax signal itself and sends the picture as
// characters on the serial port, normally one character per pixel, whose
// value is the grey level (5 to 8 data bits). Once per line period the
// serial-data thread reads one line's worth of characters and hands them to
// the writer as sample values.
//
// The line stays in step with the converter by counting characters, not by
// timing them: the driver buffers whatever arrives between two ticks, each
// line takes exactly its characters, and the line correction drops
// k = low 8 bits of activeCorrection[rowCounter mod 9] characters before a
// line to make up for the drift between the converter's clock and the line
// timer.
//
// Two pixels per character (StartStopSettings.twoPixelsPerUnit = 1): with
// b = pixelBitsChoice + 1 bits per pixel (the "Bits pro Pixel" entry), the
// high part c >> b of character c is the first pixel (line position 2i) and
// the low b bits are the second (position 2i + 1). A line of n pixels then
// takes ⌈n ÷ 2⌉ characters; it stays in step with a converter that sends
// continuously only when the sample rate (the bitmap width) is the pixel
// rate, twice the port's character rate. When n is odd the second pixel of
// the last character falls outside the line.
//
// Locking: the reads (which may wait up to the user's read time-out) happen
// outside the process-wide critical section; the line buffer is written
// inside it, so the writer, the detectors and the display feed see only
// finished lines.
#pragma once

#include <cstdint>
#include <memory>

#include "config/records.h"
#include "engine/reception_state.h"

// Characters per second of the port: baudRate ÷ (dataBits + 2, plus 1 when
// stopBits is not 0), unsigned integer division; parity is not counted. This
// is the converter's sample rate (ImageStore.width). 0 for an empty record
// (baud rate 0). Any thread; pure.
std::uint32_t SerialData_SampleRate(const SerialPortSettings& port);

// Characters a line of `pixels` pixels takes: `pixels`, or ⌈pixels ÷ 2⌉
// with two pixels per character. Any thread; pure.
std::uint32_t SerialData_CharsPerLine(std::uint32_t pixels, bool twoPixelsPerUnit);

// Splits character `c` into the two pixels of the two-pixels-per-character
// mode, `pixelBits` (1 … 8) bits each: first = c >> pixelBits, second = the
// low pixelBits bits of c. Any thread; pure.
void SerialData_SplitPair(std::uint8_t c, std::uint32_t pixelBits, std::uint8_t& first,
                          std::uint8_t& second);

// One line of the serial-data acquisition, after its wake-up. With n =
// imageStore.displayWidth and k = the low 8 bits of
// activeCorrection[rowCounter mod 9], reads and discards k characters from
// receptionState.port, then reads the line's characters into the work
// buffer (the port's read time-out ends a short read; the rest of the work
// buffer keeps the previous line's characters), both outside the critical
// section; then, inside it, puts the line into line[0 … n − 1] (split into
// pixel pairs with two pixels per character) and its copy into
// line[n … 2n − 1]. Returns true when the line was taken; false when a read
// failed or runActive had dropped meanwhile — runActive is then 0 and the
// line buffer keeps the previous line, so the writer repeats it. Blocks for
// the reads: about one line period while the converter sends, up to the
// port's read time-out per read when it does not.
bool Acquire_SerialDataLine(RunContext& run);
