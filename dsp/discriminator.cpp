#include "dsp/discriminator.h"

#include <algorithm>

namespace {

// Bit 7 changes between raw[i] and raw[i + 1].
inline int Crossing(const std::uint8_t* raw, std::uint32_t i) { return ((raw[i] ^ raw[i + 1]) >> 7) & 1; }

}  // namespace

void Discriminate_FM(std::uint8_t* raw, std::uint8_t* work, std::uint8_t* line, std::uint32_t n,
                     std::int32_t slewRate, std::uint16_t& p) {
  const std::int32_t e = std::clamp(slewRate, 0, 255);
  std::int32_t last = p;
  for (std::uint32_t i = 1; i < n; ++i) {
    if (e != 0) {
      const std::int32_t d = static_cast<std::int32_t>(raw[i]) - last;
      if (d < -e) raw[i] = static_cast<std::uint8_t>(last - e);
      if (d > e) raw[i] = static_cast<std::uint8_t>(last + e);
    }
    last = raw[i];
    int t = 0;
    for (std::uint32_t k = 0; k < kDiscriminatorReach; ++k) t += Crossing(raw, i + k);
    work[i] = t >= 4 ? 255 : 0;
  }
  p = static_cast<std::uint16_t>(last);

  // A single sample of the other level between two equal ones is noise.
  // The last pixel has no right neighbour of this line (work[n] still holds
  // an earlier line's value), so it stays as discriminated.
  for (std::uint32_t i = 1; i < n; ++i) {
    const std::uint8_t before = work[i - 1], here = work[i];
    const std::uint8_t after = i + 1 < n ? work[i + 1] : here;
    if (before == 255 && here == 0 && after == 255) {
      line[i] = 255;
    } else if (before == 0 && here == 255 && after == 0) {
      line[i] = 0;
    } else {
      line[i] = here;
    }
  }
}
