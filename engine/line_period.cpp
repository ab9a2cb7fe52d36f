/*
 * Fills the correction table with whole-sample additions that make up, over nine lines, for the
 * fraction lost in rounding the line length down.
 */
#include "engine/line_period.h"

#include <cstdint>

#include "config/records.h"
#include "stations/station_entry.h"

int Drum_Index(int lpm) {
  for (int i = 0; i < 6; ++i)
    if (kDrumSpeeds[i] == lpm) return i;
  return 2;
}

namespace {

void Set_ExactRow(int drumSpeedIndex, int lpm) {
  const std::int64_t n = 480000 / lpm;
  const std::int64_t extra = 9 * 480000 / lpm - 9 * n;
  for (int i = 0; i < 9; ++i) {
    // The differences of a rounded-down running total add up to exactly `extra`. At 90 lines per
    // minute n = 5333 and extra = 48000 − 47997 = 3, giving 0, 0, 1, 0, 0, 1, 0, 0, 1.
    correctionTable[drumSpeedIndex][i] = static_cast<std::int16_t>((i + 1) * extra / 9 - i * extra / 9);
  }
}

void Clear_Corrections() {
  for (auto& row : correctionTable)
    for (auto& entry : row) entry = 0;
}

}  // namespace

void Set_ExactCorrections(int drumSpeedIndex, int lpm) {
  Clear_Corrections();
  Set_ExactRow(drumSpeedIndex, lpm);
}

void Set_AllExactCorrections() {
  Clear_Corrections();
  for (int i = 0; i < 6; ++i) Set_ExactRow(i, kDrumSpeeds[i]);
}
