// The configuration profile "KIVO.INI": every setting of config/records.h
// (and the image store's stored fields) under the application "KIVO", read
// whole at start-up, written whole at close, and single keys written at once
// by the dialogs and commands that change them.
//
// A stored value whose size differs from its record's is treated as missing
// (its default applies), so a short or damaged value never leaves a record
// half-read.
//
// Threads: main thread only. Each call opens the file, does its work and
// closes it (a few milliseconds of file I/O).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/records.h"

// The application name and the keys.
inline constexpr const char* kProfileApp = "KIVO";
inline constexpr const char* kKeyWindow = "KIVO-Fenster";
inline constexpr const char* kKeyPort = "KIVO-Port";
inline constexpr const char* kKeyPortIndex = "KIVO-PortNr";
inline constexpr const char* kKeyReceiverBinding = "KIVO-KWRx";
inline constexpr const char* kKeyReceiverSetting = "KIVO-EinstRX";
inline constexpr const char* kKeyPrinterDriver = "KIVO-Drivername";
inline constexpr const char* kKeyPrinterDevice = "KIVO-Devicename";
inline constexpr const char* kKeyPrinterQueue = "KIVO-Printer";
inline constexpr const char* kKeyPrinterAddress = "KIVO-LogAdr";
inline constexpr const char* kKeyBitmapWidth = "KIVO-BMP_CX";
inline constexpr const char* kKeyColourCount = "KIVO-Bit_per_Pixel";
inline constexpr const char* kKeyStartStop = "KIVO-StartStop";
inline constexpr const char* kKeyCommands = "KIVO-DekBefehle";
inline constexpr const char* kKeyPriority = "KIVO-Priorität";
inline constexpr const char* kKeyAutoSave = "KIVO-save";
inline constexpr const char* kKeyLineBlitPoints = "KIVO-Breite";
inline constexpr const char* kKeyCorrectionPositions = "KIVO-korrpos";
inline constexpr const char* kKeyCorrectionTable = "KIVO-korr";
inline constexpr const char* kKeyConverterType = "KIVO-Konverter";
inline constexpr const char* kKeyBitsPerPixel = "KIVO-BMPCount";
inline constexpr const char* kKeyAutoStart = "KIVO-Autostart";
inline constexpr const char* kKeySoundInput = "KIVO-SB-Input";
inline constexpr const char* kKeyFilmFrameRate = "KIVO-Film-Frame";
inline constexpr const char* kKeyFilmWidth = "KIVO-Film-dx";
inline constexpr const char* kKeyFilmHeight = "KIVO-Film-dy";
inline constexpr const char* kKeySoundDevice = "KIVO-SB-Device";
inline constexpr const char* kKeySoundTuning = "KIVO-SB-Abstimmung";
inline constexpr const char* kKeySoundDemodulator = "KIVO-SB-Demodulator";
// The view's zoom: the menu command in force (310 … 316, 317 fitted to the
// window), a 32-bit integer.
inline constexpr const char* kKeyZoom = "KIVO-Zoom";

// The profile file: "KIVO.INI" in the current directory unless set (tests,
// the --dir option). Main thread.
void Set_ProfilePath(const std::string& path);
const std::string& Profile_Path();

// Clears the image store record, then fills every stored value from the
// profile, key by key, each missing (or wrongly sized) key taking its
// default (a "KIVO-BMP_CX" beyond 16384 pixels per second is damaged: the
// converter type's width applies, said in a box; a "KIVO-SB-Device"
// that is no plain device name, Wave_DeviceNameAllowed, becomes "default",
// said in a box); copies "KIVO-Fenster"
// into `placement` (left as it was when the
// key is missing). Returns 1 when every required key was found, else 0 (also
// when the file cannot be read). A file refused unread (larger than
// kMaxProfileBytes, or not a regular file) is reported with the DOS error
// report ([111] or [005]). A profile that is a symbolic link or a text
// that is not a profile is said so in a box naming it; it is never
// rewritten (the writers below then give ERROR_ACCESS_DENIED). Main
// thread, before the main window exists.
int Read_Profile(SWP& placement);

// Writes the 21 whole-set keys, in their fixed order, with `placement` as
// "KIVO-Fenster", then our own sound-card keys. Returns 0 or the system
// return code of the failed open or write (the old file is then untouched);
// callers do not report it. Main thread.
std::uint32_t Write_Profile(const SWP& placement);

// The single-key writers' helper: opens the profile, writes `size` bytes of
// `data` under `key`, closes it. Returns 0 or the system return code of the
// failure (nothing is reported). Main thread.
std::uint32_t Write_ProfileKey(const std::string& key, const void* data, std::size_t size);
// Writes "KIVO-Bit_per_Pixel" (imageStore.colourCount) and "KIVO-BMPCount"
// (imageStore.bitsPerPixel) in one rewrite of the profile. Returns 0 or the
// system return code of the failure (not reported). Main thread.
std::uint32_t Save_ColourDepth();

// The colour-depth choice of the view menu: Set_ColourDepth(type), then the
// choice is stored with Save_ColourDepth; a profile that cannot be written is
// shown with the DOS error report. A bitmap that could not be built stores
// nothing, so the next start does not fail the same way. Returns 1 when the
// bitmap was built (whether or not the profile took it), else 0. Main thread.
int Change_ColourDepth(int type);

// Reads `key` into `data` when it is stored with exactly `size` bytes; false
// (data untouched) when it is missing, sized otherwise, or the file cannot be
// read. Main thread.
bool Read_ProfileKey(const std::string& key, void* data, std::size_t size);
// Text values (printer keys, "KIVO-SB-Device"): stored with their
// terminating zero, as the old profile service did. Reading stops at the
// first zero; false when the key is missing. Main thread.
std::uint32_t Write_ProfileText(const std::string& key, const std::string& text);
bool Read_ProfileText(const std::string& key, std::string& text);

// Turns a calibration line the user drew on the picture from (x1, y1) to
// (x2, y2) (window coordinates, y upwards) into line corrections: for the
// serial data converter and the sound card the row of the current
// drum-speed index gains 1 where the accumulated drift (slope + 0.06 per
// line) passes 1.0 and the entry was 0; then "KIVO-korr" is written (for
// every converter type). y1 == y2 does nothing. Main thread.
void Store_Alignment(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
