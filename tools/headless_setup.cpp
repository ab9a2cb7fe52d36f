/*
 * Copies one HeadlessReception into the global station, sound, start/stop and image-store
 * settings, then creates the bitmap last, once the store's size and depth are filled in.
 */
#include "tools/headless_setup.h"

#include <cstdint>

#include "config/records.h"
#include "engine/line_period.h"
#include "engine/sound_acquisition.h"
#include "platform/beep.h"
#include "shell/image_store.h"
#include "stations/station_entry.h"

bool Set_UpHeadless(const HeadlessReception& r) {
  Beep_SetAudible(false);
  converterType = 4;
  currentStation.drumSpeed = static_cast<std::int16_t>(r.lpm);
  currentStation.drumSpeedIndex = static_cast<std::int16_t>(Drum_Index(r.lpm));
  currentStation.ioc = static_cast<std::int16_t>(r.ioc);
  currentStation.iocIndex = r.ioc == 288 ? 1 : 0;
  currentStation.fm = r.am ? 0 : 1;
  Set_SoundModulation(currentStation.fm);
  Set_SoundDemodulator(r.demodulator);
  Set_SlewRate(static_cast<std::int16_t>(r.slew));
  // Reset before the decoder is chosen, as the reset would wipe that choice.
  startStopSettings = StartStopSettings{};
  startStopSettings.decoder = 2;  // the program decodes start and stop itself
  autoSave = 1;
  Set_AllExactCorrections();

  imageStore.width = kSoundSampleRate;
  imageStore.height = r.height;
  // Grey overrides r.colours: with colours 16 it still gives 8 bits and 256 levels; without it, 16
  // levels are dithered into one bit.
  imageStore.bitsPerPixel = r.grey ? 8 : 1;
  imageStore.colourCount = r.grey ? 256 : r.colours;
  imageStore.lineBlitPoints = 3;
  Load_DitherMatrix(imageStore.colourCount);
  return Init_Bitmaps(imageStore) == 1;
}
