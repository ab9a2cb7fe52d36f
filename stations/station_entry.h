// A station of the station list (KIVO-LST.LST, 172-byte records). The
// process-wide current station also carries the reception parameters of a
// run: drum speed, IOC, polarity and modulation.
//
// Threads: the current station is changed on the main thread only (station
// choice, control bar); workers never read it: what they need of it (pixels
// per line, line doubling) reaches them through ImageStore and
// ReceptionState.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct StationEntry {
  char name[33];             // "Stationsname:", zero-terminated, code page 850 on disk
  char callSign[33];         // "Stationskennung:"
  char remark[65];           // "Bemerkung:"
  char frequency[13];        // "Frequenz:" in kHz, as typed
  std::int16_t drumSpeed;    // lines per minute: 60, 90, 120, 180, 240, 360
  std::int16_t ioc;          // 576 or 288
  std::int16_t drumSpeedIndex;  // 0..5, position of drumSpeed in kDrumSpeeds
  std::int16_t iocIndex;     // 0 for 576, 1 for 288
  std::int32_t colourCount;  // 2, 16, 64, 256; 0 or less: entry neither shown nor saved
  std::int32_t bitsPerPixel; // 1 (dithered), or 8 with colourCount 256: the grey depth
  std::int32_t inverted;     // 1: picture shown inverted ("NEG")
  std::int32_t fm;           // 1: FM, 0: AM
  std::uint8_t unused[4];
};
#pragma pack(pop)
static_assert(sizeof(StationEntry) == 172);
static_assert(offsetof(StationEntry, callSign) == 33);
static_assert(offsetof(StationEntry, remark) == 66);
static_assert(offsetof(StationEntry, frequency) == 131);
static_assert(offsetof(StationEntry, drumSpeed) == 144);
static_assert(offsetof(StationEntry, ioc) == 146);
static_assert(offsetof(StationEntry, drumSpeedIndex) == 148);
static_assert(offsetof(StationEntry, iocIndex) == 150);
static_assert(offsetof(StationEntry, colourCount) == 152);
static_assert(offsetof(StationEntry, bitsPerPixel) == 156);
static_assert(offsetof(StationEntry, inverted) == 160);
static_assert(offsetof(StationEntry, fm) == 164);

// Drum speeds by drum-speed index, lines per minute.
inline constexpr std::int16_t kDrumSpeeds[6] = {60, 90, 120, 180, 240, 360};

// The current station: at program start 120 lines per minute (index 2),
// IOC 576 (index 0), FM, not inverted. Main thread.
extern StationEntry currentStation;

// Whether FM is the modulation in force (the current station's or the
// command settings' flag is 1): what command 404 switches away from and
// what button 9815 and menu item 404 show. Main thread.
bool Modulation_IsFm();
