// libFuzzer target for the bytes of a serial data converter: the input is
// what the converter sends on a simulated serial port, and a reception run
// of converter type 3 takes it line by line through the serial-data
// acquisition (line correction, pixel pairs), the start/stop detection
// (the program's, or the interface's bit in the data stream), the phasing
// and the writer, exactly as the line-step driver runs them.
//
// The first four bytes choose the settings: start mode, drum speed, data
// bits, two pixels per character and their bits, the decoder and its bits,
// grey levels, and the line corrections.
//
// Beyond "no crash, no sanitizer report" it checks what the acquisition
// promises: each line takes its characters (and the dropped ones) and no
// more. (The phase offset may stay from a run at another drum speed: the
// writer folds it into the line, so it is no promise to check here.)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config/records.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/serial_data.h"
#include "engine/writers.h"
#include "platform/beep.h"
#include "platform/serial.h"
#include "platform/serial_sim.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"

namespace {

constexpr int kGreyLevels[4] = {2, 16, 64, 256};
constexpr std::size_t kMostLines = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t a = data[0], b = data[1], c = data[2], d = data[3];
  Beep_SetAudible(false);
  auto sim = SimPort_Register("COM3");
  SimPort_SetInstantTimeouts(*sim, true);

  converterType = 3;
  const int speed = a % 6;
  currentStation.drumSpeed = static_cast<std::int16_t>(kDrumSpeeds[speed]);
  currentStation.drumSpeedIndex = static_cast<std::int16_t>(speed);
  SerialPortSettings port{};
  std::snprintf(port.portName, sizeof port.portName, "COM3");
  // Slow rates keep the lines short, so many of them fit an input.
  port.baudRate = static_cast<std::uint16_t>(b & 1 ? 2400 : 1200);
  port.dataBits = static_cast<std::uint8_t>(5 + ((b >> 1) & 3));
  port.stopBits = (b >> 3) & 1;
  port.deviceControl = SERIAL_DEFAULT_DCB;
  port.deviceControl.readTimeout = 1;
  startStopSettings = StartStopSettings{};
  startStopSettings.decoder = c & 1 ? 1 : 2;
  startStopSettings.hardwareMode = 1;
  startStopSettings.startSignal = static_cast<std::uint16_t>((c >> 1) & 7);
  startStopSettings.stopSignal = static_cast<std::uint16_t>((c >> 4) & 7);
  startStopSettings.twoPixelsPerUnit = (b >> 4) & 1;
  startStopSettings.pixelBitsChoice = static_cast<std::uint8_t>((b >> 5) & 3);
  for (auto& row : correctionTable) {
    for (std::int16_t& k : row) k = static_cast<std::int16_t>(d & 0x80 ? (d >> (&k - row)) & 1 : 0);
  }
  commandSettings = CommandSettings{};
  imageStore.width = SerialData_SampleRate(port);
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = kGreyLevels[(d >> 4) & 3];
  imageStore.lineBlitPoints = 3;
  Load_DitherMatrix(imageStore.colourCount);
  if (Init_Bitmaps(imageStore) != 1) std::abort();

  SimPort_Feed(*sim, std::vector<std::uint8_t>(data + 4, data + size));
  const std::uint8_t mode = static_cast<std::uint8_t>(1 + ((a >> 4) & 3));
  SteppedRun stepped;
  if (Prepare_SteppedRun(stepped, mode, port, Default_LineStages(mode)) == 1) {
    for (std::size_t line = 0; line < kMostLines && SimPort_Pending(*sim) > 0; ++line) {
      const std::size_t before = SimPort_Pending(*sim);
      const std::uint32_t n = imageStore.displayWidth.load();
      if (!Step_Line(stepped).ran) break;
      const std::size_t taken = before - SimPort_Pending(*sim);
      const std::uint32_t most = SerialData_CharsPerLine(n, startStopSettings.twoPixelsPerUnit == 1) + 255;
      if (taken > most) std::abort();
    }
    Finish_SteppedRun(stepped);
  }
  SimPort_Unregister("COM3");
  return 0;
}
