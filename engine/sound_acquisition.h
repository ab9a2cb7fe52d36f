// Acquisition from the sound card (converter type 4, "Soundblaster"): the
// receiver's audio is recorded at 8000 samples per second, 8 bits unsigned,
// into a looping pass over the run's raw buffer (platform/wave_in.h), and
// KIVO demodulates it itself, one line per line period:
//   - FM: a zero-crossing discriminator. A sample becomes black (255) when
//     bit 7 changes at least 4 times between it and the next 10 samples —
//     ten neighbour pairs, 1.25 ms, so a tone of about 1600 Hz or more is
//     black and a lower one white (0). An optional slew-rate limiter first
//     bounds the step between consecutive samples, and a one-sample
//     despeckle removes single black or white samples.
//   - AM: with the zero-crossing demodulator chosen, the samples
//     themselves, for the dithering writers; with the quadrature one, the
//     carrier's envelope as grey values (dsp/am_envelope.h), marked and
//     decided like the quadrature chain's lines.
// Because the window spans 1.25 ms, more than half a period of a 675 Hz
// start tone, only the 300 Hz start signal (IOC 576) shows as an alternation
// the tone detector can count; a 675 Hz start tone comes out near 1000 Hz.
// IOC 288 is chosen by hand with the sound card.
//
// The line clock and the device run independently: at each tick the thread
// takes the raw buffer as it stands — one pass of audio rotated by the
// device's write position, which the phasing takes up — and sets the next
// pass to n + activeCorrection[rowCounter mod 9] samples, n = pixels per
// line, so that a correction of 1 moves the rotation by one sample.
//
// The limiter memory p (the last sample after limiting) outlives lines and
// runs and is 127 when the program starts.
//
// Locking: the raw buffer is read through the device's snapshot copy; the
// line buffer is written inside the process-wide critical section, so the
// writer, the detectors and the display feed see only finished lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/am_envelope.h"
#include "dsp/carrier_notch.h"
#include "dsp/discriminator.h"
#include "dsp/fm_quadrature.h"
#include "engine/drum_speed.h"
#include "engine/reception_state.h"

// The sound card's sample rate, which is also the bitmap width while it is
// the converter.
inline constexpr std::uint32_t kSoundSampleRate = 8000;
// What the sound-card acquisition keeps beyond a run. One process-wide
// record; read and written by the sound-card thread of the run (or the
// line-step driver), set by the main thread between runs and when the
// modulation is switched during a run.
struct SoundAcquisition {
  // p: the last sample after limiting, 0 … 255; 127 at program start.
  std::atomic<std::uint16_t> limiterMemory{127};
  // 1: FM, 0: AM (the carrier's envelope, or with the zero-crossing
  // demodulator the samples as they are). The current
  // station's modulation, copied when the device opens; the modulation
  // switch of a running run sets it through Set_SoundModulation.
  std::atomic<std::uint32_t> fm{1};
  // FM demodulator: 0 the zero-crossing discriminator, 1 the quadrature
  // demodulator of dsp/fm_quadrature.h (grey values; bit 0 of each sample
  // is its black-or-white decision, which the detectors and the two-level
  // writer read, so they work unchanged). The decision has a hysteresis of
  // ±12 grey values around the middle (±24 for AM), so noise on a tone
  // does not flip it back and forth (the tone detector would count those
  // flips as alternation; for FM it also checks that the grey values
  // alternate). The quadrature chain also tunes itself (see
  // SoundLineState) and marks its lines grey, for which the phasing looks
  // for the pulse by its shape (engine/phasing.h). With AM, 1 chooses the
  // envelope demodulator, whose lines are made the same way, and 0 the
  // samples as they are. Taken at each line's start.
  std::atomic<std::uint32_t> demodulator{0};
  // Automatic tuning of the quadrature chain: how far its centre lies from
  // the designed 1500 Hz (the tones as the input tuning delivers them), in
  // Hz, and 1 once the current picture's start signal and phasing lines
  // have been measured. Written by the sound-card acquisition, read by the
  // status refresh.
  std::atomic<std::int32_t> tuningShiftHz{0};
  std::atomic<std::uint32_t> tuningMeasured{0};
  // The drum speed the grey chain read off the current picture's phasing
  // lines, in lines per minute; 0 while none was found. Written by the
  // sound-card acquisition, read by the status refresh.
  std::atomic<std::int32_t> drumSpeedFound{0};
};
extern SoundAcquisition soundAcquisition;

// Chooses the FM demodulator (0 zero-crossing, 1 quadrature) from the next
// line on. Any thread; never blocks.
void Set_SoundDemodulator(std::int32_t demodulator);

// The receiver's mistuning as automatic tuning measured it, in Hz of the
// received audio (positive: the tones lie higher than the input tuning
// expects), for the status pane; false while nothing has been measured for
// the current picture. `inputTuning` is soundTuning: a tuned input is the
// mirror image, so a shift of the demodulator's centre is the opposite
// shift of the received tones. Any thread; never blocks.
bool Sound_Mistuning(std::uint32_t inputTuning, std::int32_t& hz);

// Sets the modulation the sound-card thread applies from its next line on
// (1 FM, 0 AM). Any thread; never blocks.
void Set_SoundModulation(std::int32_t fm);


// Demodulates one line from `raw` (n + 10 samples of this line's pass,
// modified in place by the limiter) into the run's line buffer: FM through
// Discriminate_FM with the work buffer, Slew_Rate() and
// soundAcquisition.limiterMemory; AM by copying raw[0 … n − 1]. Then the
// copy of the line behind itself. n = imageStore.displayWidth, cut to what
// the buffers hold. The line buffer is written inside the critical section.
// Sound-card thread or line-step driver; never blocks beyond the section.
void Demodulate_SoundLine(RunContext& run, std::uint8_t* raw);

// The pass length for the line about to be taken: n + activeCorrection[
// rowCounter mod 9] + slantCorrection[rowCounter mod 9] (signed), kept
// within 1 … capacity. Any thread.
std::uint32_t Sound_PassLength(std::uint32_t pixels, std::uint32_t capacity);

// Where the sound-card acquisition takes its passes from: the live device,
// or a recording stepped line by line (kivo-decode, the tests). Both run
// the same Acquire_SoundLine. A plain pair of functions over a context.
struct SoundPassSource {
  // Sets the length in samples of the pass the source delivers next.
  void (*setPassLength)(void* context, std::uint32_t samples);
  // Copies raw[0 … count − 1] as the source holds it now into dst; returns
  // the bytes copied.
  std::uint32_t (*copyRaw)(void* context, std::uint8_t* dst, std::uint32_t count);
  void* context;
  // Whether the source is a recording whose last sample has been delivered
  // (the live device's "file:"); null for sources that never end so (a
  // recording stepped line by line ends where its driver sees it).
  bool (*ended)(void* context) = nullptr;
};

// The live device receptionState.soundDevice, recording into the run's raw
// buffer (platform/wave_in.h: Wave_SetPassLength, Wave_CopyRaw). Any thread.
SoundPassSource Device_PassSource();

// A recording stepped line by line: each copy first takes the next pass of
// the set length from `read` into `raw` from its start — as a pass of the
// looping device that lasts exactly one line period would deliver it —
// filling what the recording no longer gives with silence (128); bytes
// beyond the pass keep what an earlier pass left. One thread at a time.
struct RecordingPasses {
  // Gives up to `count` samples (8000 Hz, 8 bits unsigned); 0 at the end.
  std::function<std::size_t(std::uint8_t* out, std::size_t count)> read;
  std::vector<std::uint8_t> raw;  // the pass buffer, grown as copies need
  std::uint32_t passLength = 1;   // samples of the next pass
  std::uint64_t consumed = 0;     // samples taken from the recording so far
  bool ended = false;             // `read` has given its last sample
};
SoundPassSource Recording_PassSource(RecordingPasses& recording);

// What the sound-card acquisition keeps for one run: where its passes come
// from and its copy of the raw buffer (the device goes on writing the
// original), sized once before the first line.
struct SoundLineState {
  SoundPassSource source = Device_PassSource();
  std::vector<std::uint8_t> snapshot;
  // The quadrature demodulator's stream (it spans the lines of a run) and
  // its output for one pass.
  QuadratureDemod quadrature;
  std::vector<std::uint8_t> quadratureOut;
  // The demodulator's sharp and held outputs for one pass (worked out
  // while a picture runs) and how clean the sharp one is: over the recent
  // lines, decayed line by line, the samples the main output puts firmly
  // on one side and how many of them the sharp output puts on the other
  // (its FM clicks). The picture shows the sharp values while that share
  // is small, else the held ones.
  std::vector<std::uint8_t> sharpOut;
  std::vector<std::uint8_t> heldOut;
  double sharpFirm = 0;
  double sharpClicks = 0;
  bool sharpClean = false;  // the last picture line showed the sharp output
  // Fades: the power of the main filter's output for one pass, the
  // signal's usual power and the noise's in that band (running means over
  // the picture's pieces, and how many they hold so far, up to their
  // span), and the picture's values with the stretches lost in a fade
  // taken from the line before.
  std::vector<float> powerOut;
  std::vector<std::uint8_t> concealedOut;
  double fadePower = 0;
  double fadeNoise = 0;
  double fadePieces = 0;
  // Steady carriers found in the audio and notched before the
  // quadrature demodulator (dsp/carrier_notch.h), with guard bands around
  // the tones as the demodulator expects them.
  CarrierNotch carrierNotch;
  // Automatic tuning. It waits for a start signal, keeping the tone sums
  // of the last few lines (the start signal's, once it is recognised);
  // from them it moves the centre, then follows the phasing lines line by
  // line, and holds the centre for the rest of the picture.
  enum class Tuning : std::uint8_t { Waiting, Following, Holding };
  Tuning tuning = Tuning::Waiting;
  static constexpr std::size_t kRecentLines = 4;
  ToneSums recent[kRecentLines];
  std::size_t recentCount = 0;
  // The same lines' samples as they came (kRecentLines slots of the raw
  // buffer's size, the pass length of each), and a second demodulator of
  // the same design: the start signal is demodulated again around the
  // centre its first measurement found, since in heavy noise a tone far
  // from the old centre pulls that measurement short.
  std::vector<std::uint8_t> recentRaw;
  std::uint32_t recentRawLength[kRecentLines]{};
  QuadratureDemod remeasure;
  std::uint32_t measuredLines = 0;  // start-signal lines measured for this picture
  std::uint8_t lastDecision = 0;    // the black-or-white decision of the last sample
  // The previous pass's line (grey values with their decisions), so that
  // the writers get whole transmitted lines whatever the phase offset.
  std::vector<std::uint8_t> previousLine;
  std::uint32_t previousLength = 0;  // its length; 0 before the first pass
  // The same of the line as the picture shows it, and the decision there.
  std::vector<std::uint8_t> previousPicture;
  std::uint8_t pictureDecision = 0;
  // AM with the quadrature demodulator chosen: the envelope demodulator's
  // stream (dsp/am_envelope.h), its output for one pass and its own
  // black-or-white decision, as the quadrature chain keeps them.
  AmEnvelope amEnvelope;
  std::vector<std::uint8_t> amOut;
  std::uint8_t amLastDecision = 0;
  // The drum speed from the phasing lines (engine/drum_speed.h), in the
  // start modes "h" and "v". Once a picture has run a few seconds its
  // phasing lines are folded once a second until a drum speed shows; one
  // other than the line length in force is posted to the main thread
  // (command 421 with its index), which switches the run to it as the
  // control bar would, and the user's speed is asked back (421 with −1)
  // when the next picture starts: the ended picture keeps its line length
  // in the view and for a save by hand (the run's end restores the user's
  // speed as well). In mode "v", while no picture runs, phasing
  // lines seen at one drum speed with the pulse in one place on several
  // looks in a row are handed to the detector (receptionState.phasingSeen).
  DrumSpeedFinder drumSpeed;
  bool pictureSeen = false;        // a picture was running at the last line
  std::uint64_t pictureFrom = 0;   // the finder's value count when it began
  bool speedDecided = false;       // this picture's drum speed is settled
  bool speedSwitched = false;      // a found speed was posted for it
  std::uint64_t nextLook = 0;      // the value count of the next fold
  int seenLpm = 0;                 // waiting: the last look's drum speed,
  double seenEdge = 0;             // its pulse's place in the line,
  int seenLooks = 0;               // and the looks in a row that agreed
  int pendingLpm = 0;              // handed to the detector, not yet a picture
};
// Sizes the state's snapshot for the run's raw buffer; the source stays.
// Acquisition thread or line-step driver; allocates.
void Begin_SoundLines(const RunContext& run, SoundLineState& state);

// One line period of the sound-card acquisition: sets the next pass length,
// takes the source's raw buffer as it stands, demodulates it into the line
// buffer. Does nothing while runActive is 0. Once the source has ended (a
// recording played through "file:" is over) no line is taken: the run ends
// as at a stop signal (Recognise_RecordingEnd) and the result is false, as
// for an acquisition that has nothing more to give. Never blocks beyond
// the device's lock and the critical section (a recording: its read).
bool Acquire_SoundLine(RunContext& run, SoundLineState& state);

// After a line: sets the pass length again (the writer may have moved
// rowCounter meanwhile). Never blocks.
void End_SoundLine(RunContext& run, SoundLineState& state);

// The number of lines the sound-card acquisition has handled so far (one
// per Acquire_SoundLine, also when it had nothing to do); a diagnostic for
// tests and the status. Any thread; never blocks.
std::uint64_t Sound_LinesTaken();

// ---------------------------------------------------------------- device glue
// The steps of a reception run with the sound card. Main thread only; each
// returns within milliseconds (a slow sound server may take longer). Every
// failure of open, set format, record and close goes to the MCI error report
// (which also clears runActive).

// Before the run sizes anything: the sound card delivers 8000 samples a
// second whatever the settings say, so imageStore.width becomes 8000 and a
// bitmap of another width is built anew at 8000 (the picture is erased by
// the start anyway). Returns 1, or 0 when the bitmap cannot be built (then
// reported by the image store).
int Prepare_SoundFormat();

// Opens the device named by soundDevice ("KIVO-SB-Device") with one pass of
// 8000 × 60 ÷ drum speed bytes over the run's raw buffer, sets the input
// tuning (soundTuning), the format (8000 Hz, 1 channel, 8 bits), the
// modulation of the current station and the FM demodulator of the
// settings (soundDemodulator). The id goes to
// receptionState.soundDevice. Returns 1; 0 after a failure, which has been
// reported (and, for the format, the device closed again). The caller runs
// the stop sequence then.
int Open_SoundDevice(RunContext& run);

// Starts recording. Returns 1; 0 after a reported failure, with the device
// stopped and closed. Then enables the slew-rate (9818) and IOC (9810)
// spin buttons of the control bar.
int Start_SoundRecording();

// Pause and resume around a parameter change; results ignored.
void Pause_SoundDevice();
void Resume_SoundDevice();

// Stops and closes the device (waiting until it no longer writes the raw
// buffer) and forgets its id; a failed close is reported. Does nothing when
// no device is open, so a run whose open failed reports nothing more here.
void Close_SoundDevice();
