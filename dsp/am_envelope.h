// An AM demodulator for the sound card's audio: a carrier whose amplitude
// is the grey value (full amplitude white, a low one black), as satellite
// APT-style and some short-wave senders send it. Each sample becomes the
// grey value of the carrier's envelope, 0 white and 255 black as the FM
// chain gives them (dsp/fm_quadrature.h).
//
// The envelope needs no carrier frequency given: the input tuning in
// front puts a 2400 Hz carrier at 1000 Hz, untuned it stays at 2400 Hz,
// and a mistuned receiver moves it further. The demodulator forms the
// analytic signal — the input plus j times its Hilbert transform
// (dsp/hilbert.h) — finds the carrier in it (the mean phase turn over two
// samples; the noise of a short-wave channel pulls it by some 50 Hz at
// 10 dB and up to 300 Hz at 0 dB, which the low-pass still passes), mixes
// the carrier down to 0 Hz and low-pass filters both halves before
// taking the magnitude. The magnitude of the unfiltered analytic signal
// would do at a good SNR, but it turns all the noise of the band into a
// level that hides black at 0 dB; the filter keeps only the noise within
// its cut-off of the carrier.
//
// The levels follow the signal, so that neither the input level nor slow
// fading changes the picture: the white level is the recent mean of the
// envelope where it lies in the upper half between the two levels, the
// black level that of where it lies in the lowest third. Means rather than
// the envelope's peak and floor: at 0 dB the noise would lift a peak far
// above the true white and turn the picture grey. The gap between half and
// third keeps the low tail of white's noise out of black, which a chart,
// mostly white, would otherwise drag up (bench_decode_quality at 5 dB: 92
// instead of 83 % balanced). A long black stretch (after a stop signal)
// leaves white where it was, so its noise is not stretched into a picture.
//
// The demodulator streams: its state carries the filter histories and the
// levels from one call to the next, so successive calls must be given
// successive audio. Its output lags the input by AmEnvelope_Delay()
// samples, which the phasing takes up with the rest of the line start.
//
// Threads: a state record belongs to one thread at a time; no allocation
// after Design_AmEnvelope.
#pragma once

#include <cstdint>
#include <vector>

struct AmEnvelope {
  // Design.
  float sampleRate = 0;
  float cutoffHz = 0;
  std::vector<float> taps;  // the low-pass after mixing: odd count, symmetric, unity gain at 0 Hz
  float carrierWeight = 0;  // the carrier estimate's weight per block
  float levelWeight = 0;  // the levels' weight per sample: new = old + weight × (envelope − old)
  // Streaming state.
  std::vector<float> input;     // the last 2 × kHilbertHalf inputs, then room for a block
  // The carrier: the running mean of z[n] · conj(z[n − 2]) over the
  // analytic signal z, period by period (its angle is twice the carrier's
  // phase step), the last two analytic samples, and the mixing oscillator.
  double turnRe = 0, turnIm = 0;
  double periodRe = 0, periodIm = 0;  // the sum over the current period
  std::uint32_t periodFill = 0;       // samples of it so far
  float lastRe[2] = {0, 0}, lastIm[2] = {0, 0};
  double oscPhase = 0;  // radians, kept in 0 … 2π
  double oscStep = 0;   // radians per sample: the carrier as last estimated
  std::vector<float> mixedI, mixedQ;  // the last taps − 1 mixed samples, then room for a block
  float white = 0;  // the envelope of white and of black, in input units
  float black = 0;
  // Work space for one block (sized at design).
  std::vector<float> analyticRe, analyticIm, cosTable, sinTable, magnitude;
};

// The low-pass when none is asked for, as wide as the quadrature FM
// chain's (a pixel of a 120 lines per minute chart lasts about two
// samples), and the times in which the carrier estimate and the levels
// follow the signal.
inline constexpr int kAmEnvelopeTaps = 31;
inline constexpr float kAmEnvelopeCutoffHz = 600.0f;
inline constexpr float kAmCarrierSeconds = 0.25f;
inline constexpr float kAmLevelSeconds = 0.05f;
// Where the levels take their samples from: above black + kAmWhiteSplit ×
// (white − black) for white, below black + kAmBlackSplit × (white − black)
// for black.
inline constexpr float kAmWhiteSplit = 0.5f;
inline constexpr float kAmBlackSplit = 1.0f / 3.0f;

// Designs `demod` at `sampleRate`: a windowed-sinc low-pass of `taps` taps
// (made odd, at least 3) cutting at `cutoffHz`, the levels' weight,
// state cleared. Any thread; allocates.
void Design_AmEnvelope(AmEnvelope& demod, float sampleRate, float cutoffHz = kAmEnvelopeCutoffHz,
                       int taps = kAmEnvelopeTaps);

// Clears the streaming state (filter histories, carrier, levels) and
// keeps the design: the next sample starts a new stream, whose carrier and
// levels are learnt anew (the carrier within about a quarter of a second).
void Reset_AmEnvelope(AmEnvelope& demod);

// Samples the output lags behind the input.
int AmEnvelope_Delay(const AmEnvelope& demod);

// Demodulates `count` unsigned 8-bit samples (128 is silence) into `count`
// grey values. Continues the stream of the previous call. Silence is
// black.
void Demodulate_AmEnvelope(AmEnvelope& demod, const std::uint8_t* samples, std::uint8_t* values,
                           std::uint32_t count);

// The same over float samples (any scale).
void Demodulate_AmEnvelopeFloat(AmEnvelope& demod, const float* samples, std::uint8_t* values,
                                std::uint32_t count);
