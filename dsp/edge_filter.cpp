/*
 * Zeroes each sample whose following bytes seldom change.
 */
#include "dsp/edge_filter.h"

void Filter_EdgeCount(const std::uint8_t* raw, std::uint8_t* line, std::size_t m) {
  for (std::size_t i = 0; i < m; ++i) {
    int changes = 0;
    for (std::size_t k = 0; k < kFilterReach; ++k) changes += raw[i + k] != raw[i + k + 1];
    // Later windows start past i, so line may alias raw.
    line[i] = changes > 4 ? raw[i] : 0;
  }
}
