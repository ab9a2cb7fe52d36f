// A quadrature FM demodulator for the sound card's audio: it gives each
// sample the grey value of its instantaneous frequency, 255 at the black
// tone and 0 at the white tone, linear in between (the values the line
// buffer holds for the writers, as the zero-crossing discriminator gives
// them in two levels).
//
// The audio is mixed down with the centre frequency (the mean of the two
// tones), both halves are low-pass filtered by one FIR designed for the
// shift, and the frequency is the phase step between successive filtered
// samples. Against the zero-crossing count this keeps grey levels, and the
// filter shuts out the noise and interference outside the signal's band.
//
// The demodulator streams: its state carries the oscillator phase and the
// filter history from one call to the next, so successive calls must be
// given successive audio. Its output lags the input by Quadrature_Delay()
// samples (the filter's half length); a constant lag is what the phasing
// takes up with the rest of the line start.
//
// Threads: a state record belongs to one thread at a time; no allocation
// after Design_Quadrature.
#pragma once

#include <cstdint>
#include <vector>

struct QuadratureDemod {
  // Design.
  float sampleRate = 0;
  float blackHz = 0;
  float whiteHz = 0;
  float centreHz = 0;
  float cutoffHz = 0;
  std::vector<float> taps;  // odd count, symmetric
  // Output mapping: value = (step − whiteStep) × scale, cut to 0 … 255.
  float whiteStep = 0;  // phase step of the white tone after mixing, radians
  float scale = 0;
  // Streaming state.
  double oscPhase = 0;          // the oscillator's phase, radians, kept in 0 … 2π
  double oscStep = 0;           // its step per sample
  std::vector<float> historyI;  // the last taps − 1 mixed samples before the next block
  std::vector<float> historyQ;
  float lastI = 0;  // the last filtered sample
  float lastQ = 0;
  // Work space for one block (sized at design).
  std::vector<float> mixedI, mixedQ, filteredI, filteredQ, cosTable, sinTable, steps;
  // The sharp output (Design_SharpQuadrature): a second, wider low-pass
  // over the same mixed samples, centred on the same sample, so that its
  // values line up with the main output's without a delay of their own.
  std::vector<float> sharpTaps;  // odd count, symmetric, at most as long as taps; empty: none
  float sharpCutoffHz = 0;
  float sharpLastI = 0;
  float sharpLastQ = 0;
  // The held output: the main output with its FM clicks held over.
  std::uint8_t heldValue = 0;  // the last value before a click
  std::uint32_t holdLeft = 0;  // samples still to hold from the last block's clicks
  // Where the tones really are (for automatic tuning): with `measure` set,
  // the phase steps (the instantaneous frequency) are summed, with how
  // many there were and how many lay above the centre (the black side).
  bool measure = false;
  double stepSum = 0, stepCount = 0, stepsAbove = 0;
};

// The filter length used when none is asked for, and the default cut-off.
// 31 taps cut so softly that the tones themselves (±400 Hz from the
// centre) lay 2 dB down the skirt while noise up to 1000 Hz still passed.
// 63 taps cut at 625 Hz keep the tones flat (−0.2 dB) and fall to −4.7 dB
// at 600 Hz and −44 dB at 900 Hz: about 1 dB more tone against the noise
// let through, and at 0 dB a white area breaks into black dashes about
// half as often. Measured with bench_decode_quality on the generator's
// chart at every drum speed: 550 Hz blurs thin lines; 650 Hz and more let
// a carrier 600 Hz from the centre spoil the start signal's first lines
// before its notch comes.
inline constexpr int kQuadratureTaps = 63;
inline constexpr float kQuadratureCutoffHz = 625.0f;

// Designs `demod` for tones `blackHz` and `whiteHz` (any order, different)
// at `sampleRate`: centre their mean, a windowed-sinc low-pass of `taps`
// taps (made odd, at least 3) cutting at `cutoffHz`, state cleared. Any
// thread; allocates.
void Design_Quadrature(QuadratureDemod& demod, float sampleRate, float blackHz, float whiteHz,
                       float cutoffHz = kQuadratureCutoffHz, int taps = kQuadratureTaps);

// The sharp output's filter: 31 taps cut at 900 Hz pass the sidebands of
// thin strokes that the main filter's 625 Hz blurs away (at 180 lines per
// minute a stroke of one or two chart pixels is two or three samples),
// at the price of about 2.5 dB more noise through it. On the generator's
// chart at 10 dB it decodes 99.8 % of the pixels at 120 lines per minute
// and 98.8 % at 180 against the main filter's 99.4 and 97.8; from about
// 3 dB down its FM clicks cost more than the strokes gain. Wider filters
// gain a few tenths more at 10 dB but lose from 5 dB down; 47 or 63 taps
// are no better than 31.
inline constexpr int kSharpQuadratureTaps = 31;
inline constexpr float kSharpQuadratureCutoffHz = 900.0f;

// In noise a quadrature demodulator's phase now and then slips by a whole
// turn: the step between two samples comes out far beyond either tone,
// and through the filter the slip shows as a dash of the opposite colour
// some eight samples long (an FM click; at 0 dB most of a chart's wrong
// pixels are such dashes in white areas). The held output gives the
// samples within kClickReach of a step more than kClickExcess of the
// shift beyond a tone the value before them instead. Measured on the
// generator's chart at 120 lines per minute: 0 dB 97.5 → 97.8 %, −3 dB
// 91.4 → 93.6 %; reaches of 2 or 6 and excesses of 0.5 or 1.5 are no
// better.
inline constexpr float kClickExcess = 1.0f;
inline constexpr int kClickReach = 4;

// Gives `demod` (designed) the sharp output: a windowed-sinc low-pass of
// `taps` taps (made odd, at least 3, at most the main filter's length)
// cutting at `cutoffHz`. Any thread; allocates.
void Design_SharpQuadrature(QuadratureDemod& demod, float cutoffHz = kSharpQuadratureCutoffHz,
                            int taps = kSharpQuadratureTaps);

// Clears the streaming state (oscillator, filter history) and keeps the
// design: the next sample starts a new stream.
void Reset_Quadrature(QuadratureDemod& demod);

// Moves the centre to `centreHz` (the tones with it: black and white keep
// their distance from it) and goes on with the same stream. For automatic
// tuning; no allocation.
void Retune_Quadrature(QuadratureDemod& demod, float centreHz);

// The tone sums gathered since the last call, cleared.
struct ToneSums {
  double stepSum = 0;     // radians per sample, summed
  double count = 0;       // steps
  double countAbove = 0;  // steps above the centre
};
ToneSums Take_ToneSums(QuadratureDemod& demod);

// How far the tones of an even black-and-white alternation (a start
// signal) lie from where `demod` expects them, in Hz: the mean
// instantaneous frequency, which for equal times of both tones is the mean
// of their frequencies whatever the filter does to their levels. Noise
// pulls it towards the present centre, never away, so measuring again
// after each move converges on the tones. `valid` is false unless both
// sides hold at least a quarter of the steps (a phasing line is mostly one
// tone) or without steps.
float Tone_OffsetHz(const QuadratureDemod& demod, const ToneSums& sums, bool& valid);

// Samples the output lags behind the input.
int Quadrature_Delay(const QuadratureDemod& demod);

// Demodulates `count` unsigned 8-bit samples (128 is silence) into `count`
// grey values. Continues the stream of the previous call.
void Demodulate_Quadrature(QuadratureDemod& demod, const std::uint8_t* samples, std::uint8_t* values,
                           std::uint32_t count);

// The same over float samples (any scale; the result does not depend on
// the level). With `sharpValues` (and a sharp filter designed) the sharp
// output's `count` grey values go there too, with `heldValues` the held
// output's, and with `powerValues` the power of the main filter's output
// at each value (the signal's strength in its band, in the samples' scale
// squared, to tell a fade). The sharp filter's last sample and the hold
// are kept only while they are asked for: their first values after a
// pause may be off.
void Demodulate_QuadratureFloat(QuadratureDemod& demod, const float* samples, std::uint8_t* values,
                                std::uint32_t count, std::uint8_t* sharpValues = nullptr,
                                std::uint8_t* heldValues = nullptr, float* powerValues = nullptr);
