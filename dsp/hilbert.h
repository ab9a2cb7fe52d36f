// The Hilbert transformer shared by the input tuning and the AM envelope:
// a 63-tap Kaiser-windowed FIR (β 8) whose error over 300 … 3700 Hz at
// 8000 samples per second stays below −55 dB, enough that neither a
// tuned tone's mirror image nor the envelope's ripple is worth a grey
// level.
//
// Only the odd taps are stored: h[m] = 2 / (π m) · w(m) for odd m, the even
// ones are zero and h[−m] = −h[m], so the transform of the sample at n is
// Σ over odd m of h[m] · (x[n − m] − x[n + m]): the output for sample n
// needs kHilbertHalf samples after it.
#pragma once

#include <array>

inline constexpr int kHilbertHalf = 31;
inline constexpr int kHilbertOddTaps = (kHilbertHalf + 1) / 2;  // m = 1, 3, … 31

// The taps for m = 1, 3, …, kHilbertHalf, designed on first use (thread-safe).
const std::array<float, kHilbertOddTaps>& Hilbert_OddTaps();
