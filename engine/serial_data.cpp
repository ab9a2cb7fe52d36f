#include "engine/serial_data.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/crit_sec.h"
#include "platform/serial.h"
#include "shell/image_store.h"

namespace {

bool Running() { return receptionState.runActive.load(std::memory_order_relaxed) == 1; }

// Reads exactly `size` characters or what the port's read time-out lets
// through. Returns false when the read failed.
bool Read_Chars(SerialHandle port, std::uint8_t* into, std::size_t size) {
  if (size == 0) return true;
  std::size_t got = 0;
  return Serial_Read(port, into, size, got) == 0;
}

// The low 8 bits of the correction for the line about to be read: an entry
// of 256 drops nothing, −1 drops 255.
std::uint32_t Line_Correction() {
  const std::uint32_t line = receptionState.rowCounter.load(std::memory_order_relaxed);
  const std::int16_t entry = receptionState.activeCorrection[line % 9].load(std::memory_order_relaxed);
  return static_cast<std::uint16_t>(entry) & 0xFFu;
}

}  // namespace

std::uint32_t SerialData_SampleRate(const SerialPortSettings& port) {
  const std::uint32_t bitsPerChar = port.dataBits + 2u + (port.stopBits != 0 ? 1u : 0u);
  return port.baudRate / bitsPerChar;
}

std::uint32_t SerialData_CharsPerLine(std::uint32_t pixels, bool twoPixelsPerUnit) {
  return twoPixelsPerUnit ? pixels / 2 + pixels % 2 : pixels;
}

void SerialData_SplitPair(std::uint8_t c, std::uint32_t pixelBits, std::uint8_t& first,
                          std::uint8_t& second) {
  const std::uint32_t bits = std::clamp<std::uint32_t>(pixelBits, 1, 8);
  first = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> bits);
  second = static_cast<std::uint8_t>(c & ((1u << bits) - 1u));
}

bool Acquire_SerialDataLine(RunContext& run) {
  RunBuffers* buffers = run.buffers.get();
  if (buffers == nullptr) return false;
  const SerialHandle port = receptionState.port.load(std::memory_order_relaxed);
  const bool twoPixels = startStopSettings.twoPixelsPerUnit == 1;

  // The line and its copy must fit the line buffer, the characters the work
  // buffer; a drum speed never makes a line longer than the sample rate, so
  // this only guards against a damaged width.
  std::uint32_t n = imageStore.displayWidth.load(std::memory_order_relaxed);
  n = static_cast<std::uint32_t>(std::min<std::size_t>(n, buffers->lineBytes / 2));
  const std::uint32_t chars = static_cast<std::uint32_t>(
      std::min<std::size_t>(SerialData_CharsPerLine(n, twoPixels), buffers->work.size()));

  // The reads wait up to the user's read time-out; the critical section is
  // not held meanwhile (every error report takes it). The work buffer is
  // this thread's alone, so the characters can gather there unlocked.
  const std::uint32_t k = Line_Correction();
  if (k != 0) {
    std::array<std::uint8_t, 255> dropped;
    if (!Read_Chars(port, dropped.data(), k) || !Running()) {
      receptionState.runActive = 0;
      return false;
    }
  }

  std::uint8_t* work = buffers->work.data();
  if (!Read_Chars(port, work, chars) || !Running()) {
    receptionState.runActive = 0;
    return false;
  }

  CritSecGuard section;
  std::uint8_t* line = buffers->line.data();
  if (twoPixels) {
    const std::uint32_t pixelBits = startStopSettings.pixelBitsChoice + 1u;
    for (std::uint32_t i = 0; i < chars; ++i) {
      std::uint8_t first = 0, second = 0;
      SerialData_SplitPair(work[i], pixelBits, first, second);
      line[2 * i] = first;
      if (2 * i + 1 < n) line[2 * i + 1] = second;
    }
  } else {
    std::memcpy(line, work, n);
  }
  std::memcpy(line + n, line, n);
  return true;
}
