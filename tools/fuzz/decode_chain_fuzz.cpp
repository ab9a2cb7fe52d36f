// libFuzzer target for the whole decoding chain as a recording drives it:
// the input's bytes are the sound card's samples (8000 Hz, 8 bits
// unsigned) and go through the sound-card acquisition and demodulator, the
// start/stop detector, the phasing, the writer and the display feed, line
// by line on one thread, exactly as kivo-decode steps a recording.
//
// The first three bytes choose the settings a user could make: start mode,
// drum speed, IOC, grey levels, FM or AM, demodulator and slew rate, and the
// picture's height.
//
// Beyond "no crash, no sanitizer report" it checks what the acquisition
// promises: it never counts more samples taken than the recording gave.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"
#include "tools/headless_setup.h"

namespace {

// The grey levels the bitmap page offers.
constexpr int kLevels[4] = {2, 16, 64, 256};
// A few seconds of audio exercise every stage; more only slows the run.
constexpr std::size_t kMostLines = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t a = data[0], b = data[1], c = data[2];
  HeadlessReception r;
  r.lpm = kDrumSpeeds[a % 6];
  r.ioc = (a >> 3) & 1 ? 288 : 576;
  r.colours = kLevels[(a >> 4) & 3];
  // The grey picture is large to erase: rarely, but it has its own writer.
  r.grey = (b & 0x1F) == 0;
  r.am = (b >> 5) & 1;
  r.demodulator = (b >> 6) & 1;
  r.slew = c & 0x80 ? c & 0x7F : 0;
  // A short picture: it fills within an input, so the writers' end of the
  // picture is reached too, and erasing it costs little.
  r.height = 8 + (c & 0x3F);
  const std::uint8_t mode = static_cast<std::uint8_t>(1 + ((a >> 6) & 3));
  if (!Set_UpHeadless(r)) return 0;
  if (r.ioc == 288) receptionState.doubleRows = 1;

  RecordingPasses passes;
  std::size_t at = 3;
  passes.read = [&](std::uint8_t* out, std::size_t count) {
    const std::size_t n = std::min(count, size - at);
    std::memcpy(out, data + at, n);
    at += n;
    return n;
  };
  LineStages stages = Default_LineStages(mode);
  stages.acquisition->sound.source = Recording_PassSource(passes);
  SteppedRun stepped;
  if (Prepare_SteppedRun(stepped, mode, SerialPortSettings{}, std::move(stages)) != 1) std::abort();
  for (std::size_t line = 0; line < kMostLines && !passes.ended && at < size; ++line) {
    if (!Step_Line(stepped).ran) break;
    if (passes.consumed > size - 3) std::abort();
  }
  Finish_SteppedRun(stepped);
  receptionState.doubleRows = 0;
  return 0;
}
