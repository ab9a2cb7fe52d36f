// The status-line converter's filter: keeps a sample only where the lines
// toggle fast (a high audio tone), as a plain function over byte arrays.
#pragma once

#include <cstddef>
#include <cstdint>

// How far the filter's window reaches beyond a sample.
inline constexpr std::size_t kFilterReach = 9;

// The edge-count filter of the status-line converter: for i = 0 … m − 1,
// line[i] = raw[i] when raw[i + k] ≠ raw[i + k + 1] for more than 4 of the
// nine k = 0 … 8, else 0. raw must hold m + 9 bytes, line m bytes. Any
// thread; pure, no allocation.
void Filter_EdgeCount(const std::uint8_t* raw, std::uint8_t* line, std::size_t m);
