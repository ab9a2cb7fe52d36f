// The drum speed read off the phasing lines. A station's phasing lines
// repeat at its line period: folded at that period (every sample added
// into the bin of its place within the line) the grey values of a few
// seconds show one sharp pulse of 5 % of the line on an even level; folded
// at another drum speed's period the pulse smears, splits or halves:
//   - at a multiple of the true period (120 for a 240 phasing) the fold
//     holds two or more pulses, so the rest of it is not of one level;
//   - at a fraction of it (240 for a 120 phasing) a pulse of half the
//     contrast and twice the width;
//   - at 2/3 or 3/2 of it two half pulses.
// So the true period is the one whose fold has the strongest pulse, and it
// counts only when the rest of that fold is of one level.
//
// The finder keeps the grey values (the quadrature chain's, 0 white … 255
// black) of the last seconds, eight samples summed into one value (a
// thousand a second: the pulse is 8 ms wide at 360 lines per minute), and
// folds them at each of the six drum speeds' periods of 8000 × 60 ÷ lpm
// samples, which need not be whole numbers: a value's place in the line is
// taken from its index by whole-number arithmetic, so the fold does not
// drift over the seconds it spans.
//
// Threads: a finder belongs to the one thread that feeds it (the sound
// card's acquisition); the functions touch nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DrumSpeedFinder {
  // Eight samples of 8000 per second make one value.
  static constexpr std::uint32_t kDecimation = 8;
  static constexpr std::uint32_t kValuesPerSecond = 8000 / kDecimation;
  // Values kept: eight seconds, eight lines at 60 lines per minute.
  static constexpr std::size_t kHistory = 8 * kValuesPerSecond;
  std::vector<std::uint16_t> history = std::vector<std::uint16_t>(kHistory);  // a ring of sums of eight
  std::uint64_t values = 0;     // values put into the ring so far
  std::uint32_t partialSum = 0; // samples of the value being summed
  std::uint32_t partialCount = 0;
  std::uint64_t cleared = 0;    // values before this index are not folded
};

// What the fold showed: the drum speed (0 when no fold showed a phasing
// pulse), the pulse's leading edge as a fraction of the line (0 … 1, counted
// from a line start at value 0 of the stream), whether it is a dark pulse
// on a light line, and its contrast in grey values.
struct DrumSpeedFold {
  int lpm = 0;
  double edge = 0;
  bool inverse = false;
  double contrast = 0;
};

// Adds `count` grey values (8000 a second) to the finder. Never blocks.
void Feed_DrumSpeedFinder(DrumSpeedFinder& finder, const std::uint8_t* grey, std::uint32_t count);

// Counts `count` grey values as passed without keeping them: a stretch
// that will not be folded (the picture after its drum speed is settled)
// costs nothing, and the values' places in the line stay right for what
// comes after. The finder then holds nothing (as after a clear).
void Skip_DrumSpeedFinder(DrumSpeedFinder& finder, std::uint32_t count);

// Forgets what the finder holds (the stream's count goes on). Never blocks.
void Clear_DrumSpeedFinder(DrumSpeedFinder& finder);

// The values the finder holds now (at most kHistory).
std::size_t DrumSpeed_Values(const DrumSpeedFinder& finder);

// Folds the latest `span` values (cut to what the finder holds) at each
// drum speed and returns the one whose fold shows a phasing pulse, or
// lpm 0. Pure; a few hundred microseconds for eight seconds.
DrumSpeedFold Find_DrumSpeed(const DrumSpeedFinder& finder, std::size_t span);
