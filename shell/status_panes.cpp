/*
 * Composes the texts of the status panes from the reception state, the image store and the
 * converter settings. Refresh_StatusPanes shows the clock and picture format while no run is
 * active, and the picture's progress or the stop signal during one; the timer pane is refreshed in
 * either case. nameOnce carries state between calls: idle refreshes and a stop signal set it, and
 * the next picture refresh shows the picture name once and clears it.
 */
#include "shell/status_panes.h"

#include <cstdio>
#include <string>

#include "config/records.h"
#include "engine/detectors.h"
#include "engine/reception_state.h"
#include "engine/sound_acquisition.h"
#include "resources/string_table.h"
#include "shell/image_store.h"
#include "shell/shell_commands.h"
#include "shell/ui.h"
#include "stations/station_entry.h"
#include "stations/timer_schedule.h"

bool nameOnce = true;

namespace {

constexpr int kPosition = 9812;
constexpr int kTime = 9813;
constexpr int kStatus = 9814;
constexpr int kTimer = 9819;

constexpr int kStringPhasing = 21005;
constexpr int kStringTransmission = 21006;
constexpr int kStringStopSignal = 21007;
constexpr int kStringHalted = 21008;
constexpr int kStringSerialClock = 21025;
constexpr int kStringFormat = 21026;
constexpr int kStringClock = 21033;
constexpr int kStringMistuning = 21048;
constexpr int kStringDrumSpeed = 21049;

constexpr const char* kTurningBar[4] = {" |", " /", " -", " \\"};

void Refresh_Picture(const DateTime& now) {
  if (nameOnce) {
    const DateTime start = Reception_StartTime();
    char name[32];
    // A start on 7 March 2024 at 14:05 gives "MET-070324-1405".
    std::snprintf(name, sizeof name, "MET-%02d%02d%02d-%02d%02d", start.day, start.month, start.year % 100,
                  start.hours, start.minutes);
    Pane_SetText(kTime, name);
    nameOnce = false;
  } else {
    Pane_SetText(kTime, "Zeile: " + std::to_string(imageStore.lineCount.load()));
  }
  // The detectors' view of the IOC reaches the station (and with it the
  // control bar) here, once a second.
  if (Take_SignalIoc(currentStation)) Bar_SetValue(9810, currentStation.iocIndex);
  const int text = receptionState.phasingActive.load() == 1 ? kStringPhasing : kStringTransmission;
  std::string status = String_Text(text);
  // What automatic tuning found for this picture (the quadrature chain).
  if (std::int32_t hz = 0; receptionState.pictureActive.load() == 1 && Sound_Mistuning(soundTuning, hz)) {
    status += ", " + String_Format(kStringMistuning, static_cast<int>(hz));
  }
  // The drum speed the phasing lines showed (the quadrature chain).
  if (const std::int32_t lpm = soundAcquisition.drumSpeedFound.load(); lpm > 0) {
    status += ", " + String_Format(kStringDrumSpeed, static_cast<int>(lpm));
  }
  // The bar turns with the clock's seconds: second 37 gives 37 % 4 = 1, the slash.
  Pane_SetText(kStatus, status + kTurningBar[now.seconds % 4]);
}

void Refresh_TimerPane(bool acquisitionAlive) {
  // A null text leaves the pane as it was.
  if (const char* text = Timer_PaneText(acquisitionAlive)) Pane_SetText(kTimer, text);
}

void Refresh_Idle(const DateTime& now) {
  nameOnce = true;
  if (converterType == 3) {
    // portIndex counts from 0, so index 0 is shown as port 1.
    Pane_SetText(kTime, String_Format(kStringSerialClock, now.hours, now.minutes, now.seconds,
                                      static_cast<int>(portIndex) + 1,
                                      static_cast<int>(serialPortSettings.baudRate),
                                      static_cast<int>(serialPortSettings.dataBits), Converter_Name(3)));
  } else {
    Pane_SetText(kTime, String_Format(kStringClock, now.hours, now.minutes, now.seconds,
                                      Converter_Name(converterType)));
  }
  Pane_SetText(kStatus, String_Text(kStringHalted));
  // During a resynchronisation the position pane is left alone, so the text it holds is not
  // overwritten by the format.
  if (!shellFlags.resyncMode) {
    Pane_SetText(kPosition, String_Format(kStringFormat, static_cast<int>(imageStore.displayWidth.load()),
                                          static_cast<int>(imageStore.colourCount),
                                          static_cast<double>(imageStore.zoom)));
  }
}

}  // namespace

const char* Converter_Name(int type) {
  switch (type) {
    case 1: return "Comparator";
    case 2: return "V24-parallel";
    case 3: return "V24-seriell";
    case 4: return "Soundblaster";
    case 5: return "Slotkarte";
    default: return "";
  }
}

void Refresh_StatusPanes(const DateTime& now) {
  // Read once, so the panes above and the timer pane agree within one refresh even if the run ends
  // meanwhile.
  const bool alive = receptionState.runActive.load() == 1;
  if (!alive) {
    Refresh_Idle(now);
  } else {
    if (receptionState.pictureActive.load() == 1) Refresh_Picture(now);
    // Must come after Refresh_Picture, whose status text it replaces. While both flags are 1,
    // nameOnce is set again on each refresh, so the time pane keeps showing the name instead of
    // the line number.
    if (receptionState.stopSeen.load() == 1) {
      Pane_SetText(kStatus, String_Text(kStringStopSignal));
      nameOnce = true;
    }
  }
  Refresh_TimerPane(alive);
}
