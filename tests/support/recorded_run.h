// A sound-card recording decoded as kivo-decode decodes one: the line-step
// driver runs the sound card's acquisition with the recording as its
// source of passes, the detector, the phasing and the writer. Shared by
// the engine tests and the decoding benchmark. Header only; the caller's
// thread runs everything; nothing blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/records.h"
#include "engine/line_period.h"
#include "engine/line_step.h"
#include "engine/reception_run.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "platform/beep.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"

namespace recorded {

// kivo-decode's settings for a sound-card recording at `lpm`, IOC 576, two
// levels: `demod` 0 zero-crossing, 1 quadrature; `am` amplitude
// modulation. False when the image store cannot be set up.
inline bool Set_Up(int lpm, int demod, bool am) {
  Beep_SetAudible(false);
  converterType = 4;
  currentStation.drumSpeed = static_cast<std::int16_t>(lpm);
  currentStation.drumSpeedIndex = static_cast<std::int16_t>(Drum_Index(lpm));
  currentStation.ioc = 576;
  currentStation.iocIndex = 0;
  currentStation.fm = am ? 0 : 1;
  Set_SoundModulation(currentStation.fm);
  Set_SoundDemodulator(demod);
  Set_SlewRate(0);
  startStopSettings = StartStopSettings{};
  startStopSettings.decoder = 2;
  autoSave = 0;
  Set_ExactCorrections(currentStation.drumSpeedIndex, lpm);
  imageStore.width = static_cast<std::int32_t>(kSoundSampleRate);
  imageStore.height = kBitmapHeight;
  imageStore.bitsPerPixel = 1;
  imageStore.colourCount = 2;
  imageStore.lineBlitPoints = 3;
  Load_DitherMatrix(2);
  return Init_Bitmaps(imageStore) == 1;
}

// Steps a run in start `mode` over `recording` (unsigned 8-bit samples at
// the sound card's rate), calling `eachLine()` after every line (the last
// one too); it ends when the recording does, the run asks to end, or
// `eachLine` returns false. False when the run could not be prepared.
template <class EachLine>
bool Step_Recording(const std::vector<std::uint8_t>& recording, std::uint8_t mode, EachLine eachLine) {
  RecordingPasses passes;
  std::size_t position = 0;
  passes.read = [&](std::uint8_t* out, std::size_t count) {
    const std::size_t n = std::min(count, recording.size() - position);
    std::memcpy(out, recording.data() + position, n);
    position += n;
    return n;
  };
  LineStages stages = Default_LineStages(mode);
  stages.acquisition->sound.source = Recording_PassSource(passes);
  SteppedRun stepped;
  if (Prepare_SteppedRun(stepped, mode, SerialPortSettings{}, std::move(stages)) != 1) return false;
  while (passes.consumed < recording.size() && !passes.ended) {
    if (!Step_Line(stepped).ran) break;
    if (!eachLine() || stepped.endRequested) break;
  }
  Finish_SteppedRun(stepped);
  return true;
}

}  // namespace recorded
