// The sound card's FM demodulator: a zero-crossing discriminator with a
// slew-rate limiter in front and a one-sample despeckle behind, as a plain
// function over 8-bit sample arrays. The limiter's memory is the caller's
// (it outlives lines and runs).
#pragma once

#include <cstdint>

// How far the discriminator's window reaches beyond a sample.
inline constexpr std::uint32_t kDiscriminatorReach = 10;

// The FM discriminator over one line. raw must hold
// n + 10 samples; for i = 1 … n − 1 it limits raw[i] in place to within
// `slewRate` of p (slewRate 0 switches the limiter off; values outside
// 0 … 255 are taken as 0 and 255), sets p = raw[i], counts the bit-7
// changes t between raw[i] … raw[i + 10] and sets work[i] = 255 for t ≥ 4,
// else 0. Then line[i] = work[i] for i = 1 … n − 1, except that 255, 0, 255
// in work gives 255 in the middle and 0, 255, 0 gives 0; the last pixel,
// n − 1, has no neighbour after it and keeps work[n − 1] (work[n] is neither
// written nor read). Position 0 of work and line is not written. Any thread; no
// allocation.
void Discriminate_FM(std::uint8_t* raw, std::uint8_t* work, std::uint8_t* line, std::uint32_t n,
                     std::int32_t slewRate, std::uint16_t& p);
