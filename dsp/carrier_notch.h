// Finding and notching steady interfering carriers in the audio before a
// demodulator.
//
// A carrier inside the signal's band as strong as the signal ruins an FM
// picture: the demodulator follows whichever tone is stronger. A steady
// carrier is a line in a long spectrum that stands far above its
// neighbourhood, keeps its frequency and its phase from block to block;
// a fax signal almost never is one. Where it is one, it is one of these,
// which the detector leaves alone:
//   - the tones themselves (a white margin, the phasing lines, an idle
//     tone): no line within kCarrierGuardHz of the black or the white tone
//     the caller names is taken;
//   - the start and stop signals (an alternation at 300, 450 or 675 Hz):
//     their lines come as a comb at that spacing; a line with comb
//     partners at two of ±1 and ±2 spacings, standing no further above
//     its nearest partners than the comb's own lines do, is taken for one;
//   - pictures of identical lines: a comb at the line rate, which fills
//     the neighbourhood the line is measured against;
//   - a tone where the caller does not expect it (a receiver tuned far
//     off): it pauses for every line-start pulse and for what the picture
//     draws in the other tone, where a carrier holds its level.
// A carrier on a tone (or within a guard band) is found while a start
// signal runs: the start signal's alternation puts its power into its
// comb, none of it on the tones, so a steady line there beside a start
// comb is not the signal's (and is notched a block sooner than elsewhere:
// the start signal must keep enough lines for the tone detector). One
// that comes on later is found by what it does while the signal sends the
// other tone: over 4 ms sub-blocks, where the signal alone leaves a tone's
// line near nothing, a carrier keeps its level (of two lines heard so,
// one on each tone, the sharper is the carrier). This needs the signal to
// send the other tone for whole sub-blocks: a carrier on the tone a chart
// mostly sends (white) shows only in its rare black stretches, so those
// of the last 4 s decide together where one block has too few. Such a
// line keeps its notch through the
// guard bands (it is known to be a carrier), and a notch that sits on the
// signal's own line -- within kCarrierNotchHz of a tone, or on a line of
// the stop signal's comb -- only lowers the line by kCarrierShallowDb: the
// carrier then no longer captures the demodulator, while the tone's
// steady stretches (a white margin, a phasing line's black) or the stop
// signal's strongest line keep enough of their level to stand above the
// noise.
//
// The spectrum is taken over blocks of kCarrierBlock samples (Hann,
// 0.5 s at 8000 Hz). A line 20 dB above its neighbourhood, holding at
// least 3 % of the band's power, found in three successive blocks with a
// phase that advances as one frequency (to a fifth of a hertz) and a
// level that does not pause within a block, becomes a notch: a
// second-order IIR of kCarrierNotchHz width at that frequency, refined
// from each block's phase advance. A notch goes when its line is missing
// from two blocks or falls into a guard band. The detector watches the
// audio before the notches, so it sees a carrier go.
//
// Threads: a record belongs to one thread at a time. Design and teardown
// allocate and plan (under a lock of their own); the rest does not
// allocate.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr std::uint32_t kCarrierBlock = 4096;  // samples a spectrum
inline constexpr std::size_t kMaxCarriers = 3;         // notches at once
inline constexpr float kCarrierGuardHz = 60.0f;        // around each tone
inline constexpr float kCarrierNotchHz = 10.0f;        // a notch's −3 dB width
inline constexpr float kCarrierShallowDb = 12.0f;      // a notch on the signal's own line

// The FFT plan and its buffers (FFTW's types stay out of this header).
struct CarrierFft;
struct CarrierFftFree {
  void operator()(CarrierFft* fft) const;
};

struct CarrierNotch {
  float sampleRate = 0;
  // The tones the guard bands lie around, Hz (0: none).
  float blackHz = 0, whiteHz = 0;

  // A line followed from block to block.
  struct Track {
    bool used = false;
    std::uint32_t bin = 0;     // the spectrum's peak bin in the last block
    float hz = 0;              // frequency from the phase advance (0 before the second block)
    std::uint32_t seen = 0;    // successive blocks with the line
    std::uint32_t missed = 0;  // successive blocks without it
    bool notched = false;
    // Seen through a start signal beside its comb: a carrier wherever it
    // lies, also on a tone.
    bool proven = false;
    // In a guard band, and heard through the last block while the signal
    // sent the other tone: a carrier that came after the start signal.
    bool besideTone = false;
    // What the notch lets through at its centre (0: all of the line
    // goes; see kCarrierShallowDb).
    double pass = 0;
    // The notch's coefficients (b = 1, −2 cos ω, 1; a = 1, a1, a2) and
    // its state (direct form II transposed).
    double b1 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
  };
  std::array<Track, kMaxCarriers + 2> tracks{};  // two more than notches: candidates waiting

  // Analysis.
  std::unique_ptr<CarrierFft, CarrierFftFree> fft;
  std::vector<float> window;         // Hann, kCarrierBlock
  std::vector<float> raw;            // the block as it came, kCarrierBlock
  std::vector<float> power;          // the last block's |X|², kCarrierBlock / 2 + 1
  std::vector<double> powerSum;      // its running sum, for the neighbourhood means
  std::uint32_t filled = 0;          // samples in the block being gathered
  std::uint64_t blocks = 0;          // blocks analysed
  // Changes of the set of notches (one is placed or taken away): a caller
  // that measures the tones after the notches starts again when it moves.
  std::uint32_t changes = 0;
  // Successive blocks in which the stop signal's comb stood around a
  // carrier notched on one of its lines (see Stop_AroundCarrier).
  std::uint32_t stopBlocks = 0;
  // The test beside the other tone, for each tone, over the last blocks
  // (a chart gives the test only a few sub-blocks a block beside the tone
  // it mostly sends): each kept level ratio with the block it came from.
  struct CrossRatio {
    float ratio = 0;
    std::uint64_t block = 0;
  };
  // And for each block, how many sub-blocks the other tone's level
  // opened to the test and how many of them it judged.
  struct CrossCount {
    std::uint64_t block = 0;
    std::uint32_t opened = 0, taken = 0;
  };
  struct CrossTally {
    std::array<CrossRatio, 64> kept{};
    std::size_t next = 0;
    std::array<CrossCount, 8> counts{};
    std::size_t nextCount = 0;
  };
  std::array<CrossTally, 2> crossTally{};  // beside the black, the white tone
};

// Designs `notch` for `sampleRate` (Hz): no tracks, no notches, no guard
// bands. Any thread; allocates and plans the FFT under a lock.
void Design_CarrierNotch(CarrierNotch& notch, float sampleRate);

// Forgets every line and notch and the block being gathered; keeps the
// design and the guard bands. No allocation.
void Reset_CarrierNotch(CarrierNotch& notch);

// The tones the guard bands lie around, Hz (the caller's best knowledge:
// as designed, or as automatic tuning measured them). A notch that now
// falls into a guard band goes with the next block. No allocation.
void Set_CarrierTones(CarrierNotch& notch, float blackHz, float whiteHz);

// Watches `count` samples (any scale) and notches the carriers found so
// far in them, in place; continues the stream of the previous call, and
// splitting a stream into calls of any sizes gives the same samples. No
// allocation.
void Notch_Carriers(CarrierNotch& notch, float* samples, std::uint32_t count);

// The sound card's unsigned 8-bit samples (128 is silence) through the
// notches (Notch_Carriers) into the quadrature demodulator
// (Demodulate_QuadratureFloat): `count` grey values, and with
// `sharpValues`, `heldValues` and `powerValues` those outputs' too.
// Continues both streams. No allocation.
struct QuadratureDemod;
void Demodulate_QuadratureNotched(QuadratureDemod& demod, CarrierNotch& notch, const std::uint8_t* samples,
                                  std::uint8_t* values, std::uint32_t count, std::uint8_t* sharpValues = nullptr,
                                  std::uint8_t* heldValues = nullptr, float* powerValues = nullptr);

// A carrier notched on a line of the stop signal's comb takes that line
// with it: on the centre line (the tones' mean), which holds half the
// stop signal's power, what is left demodulates into a grey that hardly
// alternates, or alternates at random, as the carrier's phase against the
// line falls; on a line 450 Hz beside it the carrier's rest still
// captures the demodulator. The spectrum still shows the comb: true once
// it has stood around such a notch for kStopAroundCarrierBlocks blocks in
// a row (2.5 s, as long as the tone detector wants the stop signal's
// lines), for the caller to take as the stop signal. No allocation.
inline constexpr std::uint32_t kStopAroundCarrierBlocks = 5;
bool Stop_AroundCarrier(const CarrierNotch& notch);

// The carriers notched now: their frequencies in Hz into `hz` (at most
// kMaxCarriers), lowest first; returns how many.
std::size_t Notched_Carriers(const CarrierNotch& notch, float* hz);
