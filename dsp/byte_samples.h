// The sound card's unsigned 8-bit samples (128 is silence) handed to a
// demodulator that works on floats, a block at a time, so that no
// demodulator needs a buffer of its own for the conversion.
#pragma once

#include <algorithm>
#include <cstdint>

inline constexpr std::uint32_t kByteSampleBlock = 256;

// Calls demodulate(const float* samples, std::uint8_t* values, n) for
// successive blocks of at most kByteSampleBlock samples, centred on 0.
template <typename Demodulate>
void Demodulate_ByteSamples(const std::uint8_t* samples, std::uint8_t* values, std::uint32_t count,
                            Demodulate&& demodulate) {
  float block[kByteSampleBlock];
  while (count > 0) {
    const std::uint32_t n = std::min(count, kByteSampleBlock);
    for (std::uint32_t k = 0; k < n; ++k) block[k] = static_cast<float>(samples[k]) - 128.0f;
    demodulate(static_cast<const float*>(block), values, n);
    samples += n;
    values += n;
    count -= n;
  }
}
