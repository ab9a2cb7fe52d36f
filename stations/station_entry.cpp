/*
 * Defines the shared current station with usable reception defaults and answers from two flags
 * whether FM is in force.
 */
#include "stations/station_entry.h"

#include "config/records.h"

StationEntry currentStation = [] {
  StationEntry s{};
  s.drumSpeed = 120;
  s.drumSpeedIndex = 2;
  s.ioc = 576;
  s.iocIndex = 0;
  s.colourCount = 2;
  s.bitsPerPixel = 1;
  s.inverted = 0;
  s.fm = 1;
  return s;
}();

bool Modulation_IsFm() { return currentStation.fm == 1 || commandSettings.fmSelected == 1; }
