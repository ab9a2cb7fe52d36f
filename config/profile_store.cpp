#include "config/profile_store.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/settings_values.h"
#include "platform/profile.h"
#include "platform/wave_devices.h"
#include "platform/return_codes.h"
#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/image_store.h"
#include "shell/view_zoom.h"
#include "stations/station_entry.h"

namespace {

// Every open below uses this path, so Set_ProfilePath belongs before Read_Profile; changed later,
// it would send the settings to a file other than the one they came from.
std::string profilePath = "KIVO.INI";

// No converter gives more pixels per second than a serial port at 65535
// baud with five data bits (9362); a larger width is a damaged value.
constexpr std::uint32_t kMaxBitmapWidth = 16384;

constexpr const char* kTextBadWidth =
    "Der Wert von KIVO-BMP_CX in %s (%u Bildpunkte je Sekunde) ist ungültig; es gilt %u.";

constexpr const char* kTextBadDevice =
    "Der Gerätename \"%.200s\" (KIVO-SB-Device in %s) ist kein einfacher Name eines Aufnahmegeräts und wird "
    "nicht geöffnet; es gilt \"default\".";

constexpr const char* kTextForeignProfile =
    "Die Datei %s ist keine KIVO-Profildatei (ein symbolischer Verweis oder ein anderer Text). Sie bleibt "
    "unverändert; geänderte Einstellungen werden nicht in ihr gespeichert.";

// A value counts only when it has exactly the record's size: anything else
// is left by an older or damaged file, and reading part of it would leave
// the record half old, half new.
bool QueryExact(const Profile* prf, const char* key, void* data, std::size_t size) {
  std::size_t stored = 0;
  if (!Profile_QuerySize(prf, kProfileApp, key, stored) || stored != size) return false;
  std::size_t got = size;
  return Profile_Query(prf, kProfileApp, key, data, got) && got == size;
}

template <typename T>
bool Query(const Profile* prf, const char* key, T& value) {
  return QueryExact(prf, key, &value, sizeof value);
}

// strnlen bounds the search by the bytes read, so a value stored without its zero is taken whole.
// The 8 stored bytes of "default" give 7 characters. text is assigned last and keeps its content
// on failure.
bool QueryText(const Profile* prf, const char* key, std::string& text) {
  std::size_t stored = 0;
  if (!Profile_QuerySize(prf, kProfileApp, key, stored)) return false;
  std::vector<char> bytes(stored);
  std::size_t got = stored;
  if (!Profile_Query(prf, kProfileApp, key, bytes.data(), got)) return false;
  text.assign(bytes.data(), ::strnlen(bytes.data(), got));
  return true;
}

bool KeyExists(const Profile* prf, const char* key) {
  std::size_t stored = 0;
  return Profile_QuerySize(prf, kProfileApp, key, stored);
}

template <typename T>
void Put(Profile* prf, const char* key, const T& value) {
  Profile_Write(prf, kProfileApp, key, &value, sizeof value);
}

// Clearing the record first leaves byte 259 zero, and strncpy writes 259 bytes at most, so the
// name is terminated even when it has to be cut.
void DefaultReceiverBinding() {
  receiverBinding = ReceiverBinding{};
  std::strncpy(receiverBinding.driverName, String_Text(21003), sizeof receiverBinding.driverName - 1);
  receiverBinding.driverIndex = -1;
}

}  // namespace

void Set_ProfilePath(const std::string& path) { profilePath = path; }

const std::string& Profile_Path() { return profilePath; }

int Read_Profile(SWP& placement) {
  Clear_ImageStore(imageStore);
  int result = 1;
  // A file that cannot be read behaves as an empty one: every key below
  // takes its default.
  std::uint32_t error = NO_ERROR;
  Profile* prf = Profile_Open(profilePath, &error);
  if (!prf) result = 0;
  // A profile far too large to be ours, or a pipe or device in its place,
  // is not read at all; the user learns why the settings are the defaults.
  if (error == ERROR_BUFFER_OVERFLOW || error == ERROR_ACCESS_DENIED) Dos_Error_Report(error);
  // A link or someone else's text stays as it is; the user learns at once
  // that the settings will not be kept, not after losing them.
  if (prf && prf->foreign) {
    char text[1024];
    std::snprintf(text, sizeof text, kTextForeignProfile, profilePath.c_str());
    Show_ReportBox(profilePath, text);
  }
  auto required = [&result](bool found) {
    if (!found) result = 0;
    return found;
  };

  SWP window{};
  if (required(Query(prf, kKeyWindow, window))) placement = window;

  if (!required(Query(prf, kKeyPort, serialPortSettings))) serialPortSettings = SerialPortSettings{};
  if (!required(Query(prf, kKeyPortIndex, portIndex))) portIndex = 0;
  if (!required(Query(prf, kKeyReceiverBinding, receiverBinding))) DefaultReceiverBinding();
  if (!required(Query(prf, kKeyReceiverSetting, receiverSetting))) {
    receiverSetting = ReceiverSetting{};
    receiverSetting.mode = 1;
    receiverSetting.filter = 3;
  }
  printerConfigured = KeyExists(prf, kKeyPrinterDriver) ? 1 : 0;

  std::uint32_t width = 0;
  imageStore.width = required(Query(prf, kKeyBitmapWidth, width)) ? width : 0;
  // A new profile shows the quadrature demodulator's grey levels as they
  // are; one that already names a depth keeps it.
  std::int32_t colourCount = 0;
  const bool depthKnown = required(Query(prf, kKeyColourCount, colourCount));
  imageStore.colourCount = depthKnown ? colourCount : 256;

  if (!required(Query(prf, kKeyStartStop, startStopSettings))) {
    startStopSettings = StartStopSettings{};
    startStopSettings.decoder = 2;
  }
  if (!required(Query(prf, kKeyCommands, commandSettings))) {
    // The command bytes themselves stay as they were.
    commandSettings.commandsAccepted = 0;
    commandSettings.slewRate = 0;
  }
  if (!required(Query(prf, kKeyPriority, priorityChoice))) {
    priorityChoice = PriorityChoice{};
    priorityChoice.priorityClass = 2;
  }
  if (!Query(prf, kKeyAutoSave, autoSave)) autoSave = 0;
  std::int32_t blitPoints = 0;
  imageStore.lineBlitPoints = Query(prf, kKeyLineBlitPoints, blitPoints) ? blitPoints : 3;
  required(Query(prf, kKeyCorrectionPositions, correctionPositions));
  required(Query(prf, kKeyCorrectionTable, correctionTable));
  if (!required(Query(prf, kKeyConverterType, converterType))) converterType = 3;
  std::uint32_t bitsPerPixel = 0;
  imageStore.bitsPerPixel =
      required(Query(prf, kKeyBitsPerPixel, bitsPerPixel)) ? bitsPerPixel : depthKnown ? 1u : 8u;
  if (!Query(prf, kKeyAutoStart, autoStart)) autoStart = 0;
  if (!Query(prf, kKeySoundInput, soundInput)) soundInput = 0;
  if (!Query(prf, kKeyFilmFrameRate, filmFrameRate)) filmFrameRate = 1;
  if (!Query(prf, kKeyFilmWidth, filmWidth)) filmWidth = 320;
  if (!Query(prf, kKeyFilmHeight, filmHeight)) filmHeight = 240;

  // Our own keys: never required, so an older profile still reads as whole.
  if (!QueryText(prf, kKeySoundDevice, soundDevice) || soundDevice.empty()) soundDevice = "default";
  // The name goes to ALSA at the next start of a run, maybe without anyone
  // at the keyboard (autostart): configuration syntax there is refused.
  if (!Wave_DeviceNameAllowed(soundDevice)) {
    char text[1024];
    std::snprintf(text, sizeof text, kTextBadDevice, soundDevice.c_str(), profilePath.c_str());
    soundDevice = "default";
    Show_ReportBox(profilePath, text);
  }
  // A new profile starts on what real stations send: black at 1500 Hz.
  if (!Query(prf, kKeySoundTuning, soundTuning)) soundTuning = kStandardBlackHz;
  // A value that names no demodulator is damaged, like a wrongly sized one.
  if (!Query(prf, kKeySoundDemodulator, soundDemodulator) ||
      (soundDemodulator != kDemodulatorZeroCrossing && soundDemodulator != kDemodulatorQuadrature)) {
    soundDemodulator = kDefaultSoundDemodulator;
  }
  // A zoom that names no zoom command is damaged too: the fitted view.
  std::int32_t zoomCommand = 0;
  imageStore.zoomCommand =
      Query(prf, kKeyZoom, zoomCommand) && Is_ZoomCommand(zoomCommand) ? zoomCommand : kZoomDefault;

  // A damaged width would ask for gigabytes at every start and keep the
  // window from opening: the width the converter type gives instead.
  if (imageStore.width > kMaxBitmapWidth) {
    const std::uint32_t damaged = imageStore.width;
    imageStore.width = Converter_Width(converterType, serialPortSettings, 0);
    if (imageStore.width > kMaxBitmapWidth) imageStore.width = 0;
    char text[512];
    std::snprintf(text, sizeof text, kTextBadWidth, profilePath.c_str(), static_cast<unsigned>(damaged),
                  static_cast<unsigned>(imageStore.width));
    Show_ReportBox(profilePath, text);
  }

  if (prf) Profile_Close(prf);
  return result;
}

std::uint32_t Write_Profile(const SWP& placement) {
  std::uint32_t error = NO_ERROR;
  Profile* prf = Profile_Open(profilePath, &error);
  if (!prf) return error;

  Put(prf, kKeyWindow, placement);
  Put(prf, kKeyPort, serialPortSettings);
  Put(prf, kKeyPortIndex, portIndex);
  Put(prf, kKeyReceiverBinding, receiverBinding);
  Put(prf, kKeyBitmapWidth, imageStore.width);
  Put(prf, kKeyColourCount, imageStore.colourCount);
  Put(prf, kKeyStartStop, startStopSettings);
  Put(prf, kKeyReceiverSetting, receiverSetting);
  Put(prf, kKeyCommands, commandSettings);
  Put(prf, kKeyPriority, priorityChoice);
  Put(prf, kKeyAutoSave, autoSave);
  Put(prf, kKeyLineBlitPoints, imageStore.lineBlitPoints);
  Put(prf, kKeyCorrectionPositions, correctionPositions);
  Put(prf, kKeyCorrectionTable, correctionTable);
  Put(prf, kKeyConverterType, converterType);
  Put(prf, kKeyBitsPerPixel, imageStore.bitsPerPixel);
  Put(prf, kKeyAutoStart, autoStart);
  Put(prf, kKeySoundInput, soundInput);
  Put(prf, kKeyFilmFrameRate, filmFrameRate);
  Put(prf, kKeyFilmWidth, filmWidth);
  Put(prf, kKeyFilmHeight, filmHeight);

  Profile_Write(prf, kProfileApp, kKeySoundDevice, soundDevice.c_str(), soundDevice.size() + 1);
  Put(prf, kKeySoundTuning, soundTuning);
  Put(prf, kKeySoundDemodulator, soundDemodulator);
  Put(prf, kKeyZoom, imageStore.zoomCommand);
  return Profile_Close(prf);
}

std::uint32_t Write_ProfileKey(const std::string& key, const void* data, std::size_t size) {
  std::uint32_t error = NO_ERROR;
  Profile* prf = Profile_Open(profilePath, &error);
  if (!prf) return error;
  const bool written = Profile_Write(prf, kProfileApp, key, data, size);
  const std::uint32_t closed = Profile_Close(prf);
  // The profile is closed even when the write was refused, and the refusal then outranks whatever
  // the close returned.
  return written ? closed : ERROR_INVALID_PARAMETER;
}

std::uint32_t Save_ColourDepth() {
  std::uint32_t error = NO_ERROR;
  Profile* prf = Profile_Open(profilePath, &error);
  if (!prf) return error;
  // Both values describe one choice and go in under a single open. Two Write_ProfileKey calls
  // could store the first and fail on the second, leaving a pair that does not match.
  Put(prf, kKeyColourCount, imageStore.colourCount);
  Put(prf, kKeyBitsPerPixel, imageStore.bitsPerPixel);
  return Profile_Close(prf);
}

int Change_ColourDepth(int type) {
  if (Set_ColourDepth(type) != 1) return 0;
  Dos_Error_Report(Save_ColourDepth());
  return 1;
}

bool Read_ProfileKey(const std::string& key, void* data, std::size_t size) {
  Profile* prf = Profile_Open(profilePath);
  if (!prf) return false;
  const bool found = QueryExact(prf, key.c_str(), data, size);
  Profile_Close(prf);
  return found;
}

std::uint32_t Write_ProfileText(const std::string& key, const std::string& text) {
  return Write_ProfileKey(key, text.c_str(), text.size() + 1);
}

bool Read_ProfileText(const std::string& key, std::string& text) {
  Profile* prf = Profile_Open(profilePath);
  if (!prf) return false;
  const bool found = QueryText(prf, key.c_str(), text);
  Profile_Close(prf);
  return found;
}

void Store_Alignment(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  // A level line would divide by zero below. Otherwise the drawing direction does not matter,
  // since swapping the end points flips the sign of both numerator and denominator.
  if (y1 == y2) return;
  // Drift of the traced edge per line downwards, in pixels.
  const double slope = (static_cast<double>(x2) - x1) / (static_cast<double>(y1) - y2);
  const int speed = currentStation.drumSpeedIndex;
  // Only the converters whose samples are counted rather than timed can
  // drop extra samples before a line.
  if ((converterType == 3 || converterType == 4) && speed >= 0 && speed < 6) {
    std::int16_t* row = correctionTable[speed];
    double drift = 0.0;
    for (int i = 0; i < 10; ++i) {
      // A line from (100, 500) to (150, 400) has slope 0.5: drift runs 0.56, 1.12, restarts at 0
      // and so reaches entries 1, 3, 5, 7 and 9. The excess over 1.0 is not carried on. With slope
      // 0.03 the sum ends at 0.9 and nothing is marked. Entries that are already nonzero stay, so
      // drawing the line again never raises a count.
      drift = drift + slope + 0.06;
      if (drift > 1.0) {
        drift = 0.0;
        if (row[i] == 0) row[i] = 1;
      }
    }
  }
  // The whole table is written, because QueryExact accepts only its full 120 bytes; a single row
  // would read as missing at the next start.
  Write_ProfileKey(kKeyCorrectionTable, correctionTable, sizeof correctionTable);
}
