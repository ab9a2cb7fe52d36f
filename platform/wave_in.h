// The waveform input device: recording at 8000 samples per second, one
// channel, 8 bits unsigned (midpoint 128), into a looping playlist of one
// pass over the caller's raw buffer.
//
// How the device writes
// ---------------------
// Once recording, the device writes the raw buffer continuously and on its
// own clock, independently of the line timer: pass after pass of the
// current pass length, each pass starting again at raw[0]. A sample that
// arrives at position j of a pass goes to raw[j]; bytes at and beyond the
// pass length are never written while that length is in force. So at any
// moment the bytes before the write position are the newest samples and
// those after it the previous pass: one pass of audio rotated by the write
// position, which stays constant while a pass lasts exactly one line period.
// A new pass length (Wave_SetPassLength) is taken when the next pass
// begins; the pass in progress keeps its length.
//
// The raw buffer belongs to the caller (the reception run's 2 × 8000
// bytes). The device writes it only between Wave_Record and the return of
// Wave_Pause, Wave_Stop or Wave_Close, and never past `rawCapacity`.
//
// Reading the raw buffer while recording: the device writes each chunk of
// samples (a few milliseconds' worth) under the device's lock. A reader
// takes its snapshot with Wave_CopyRaw, which copies under the same lock, and
// works on its copy (the sound-card thread limits the slew rate in place,
// which must not touch the device's buffer). Reading the raw buffer directly
// is a data race while the device records; it is safe again once Wave_Stop
// or Wave_Close has returned.
//
// Backends, chosen by the device name ("KIVO-SB-Device"):
//  - "demo": the built-in demo transmission of the signal generator (FM,
//    black 1500 Hz, white 2300 Hz, 120 lines per minute, IOC 576), played in
//    real time and looping: after its end it starts again from the top.
//  - "file:PATH": a recording in any format libsndfile reads (WAV, FLAC,
//    Ogg, MP3, AIFF, …; platform/audio_reader.h), its channels averaged to
//    one, any rate from 1000 to 384000 samples per second converted to
//    8000, played once in real time; after its last sample the device goes
//    on delivering silence (128), as a sound card does when the receiver
//    falls quiet; Wave_Status tells once the last sample has been
//    written (sourceEnded), so that a run can end with the recording. A
//    file the library refuses is refused by Wave_Open, and so is anything
//    but a regular file (a pipe, a device); a WAV file that ends inside its
//    samples (an interrupted recording) plays as far as it goes.
//  - anything else: an ALSA capture device ("default", "hw:1,0",
//    "plughw:1,0", a name from an ALSA configuration). Opened at 8000 Hz U8
//    mono where the device offers it, otherwise at its own rate, format and
//    channel count and converted. A PCM that is not paced by a clock (the
//    null or file plugins) is paced to real time by the device.
// The real-time backends follow the steady clock; while paused the source
// runs on as a broadcast would, so the audio of the pause is skipped, as a
// paused sound card misses it.
//
// Input tuning (dsp/tuning.h): every backend applies the tuning
// set by Wave_SetTuning to the 8000 Hz samples before they become 8-bit.
//
// Device ids: 1 … 65535, never 0; they count up and wrap after 65535,
// skipping ids still open, so a stale id rarely names a newer device.
// Results are 0 or one of the WAVERR_ codes below (our own numbering in the
// range of the old media errors); Wave_ErrorText gives the text for the MCI
// error report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum : std::uint32_t {
  WAVERR_BASE = 5000,
  WAVERR_INVALID_DEVICE_ID = 5001,  // no open device has this id
  WAVERR_UNKNOWN_DEVICE = 5002,     // no device of this name (ALSA: no such PCM or card)
  WAVERR_DEVICE_IN_USE = 5003,      // the sound card is busy (another program records)
  WAVERR_DEVICE_OPEN_FAILED = 5004, // the sound card refused to open for another reason
  WAVERR_DEVICE_FORMAT = 5005,      // the sound card offers no format we can convert
  WAVERR_UNSUPPORTED_FORMAT = 5006, // Wave_SetFormat with anything but 8000 Hz, 1 channel, 8 bits
  WAVERR_FILE_NOT_FOUND = 5007,     // "file:" names no readable file
  WAVERR_FILE_READ = 5008,          // the file could not be read
  WAVERR_NOT_WAV = 5009,            // not a RIFF/WAVE file
  WAVERR_WAV_BROKEN = 5010,         // a RIFF/WAVE file with a missing or invalid chunk
  WAVERR_WAV_TRUNCATED = 5011,      // the file ends before its header says
  WAVERR_WAV_UNSUPPORTED = 5012,    // a sample encoding, rate or channel count we do not read
  WAVERR_WRONG_STATE = 5013,        // e.g. resume while not paused
  WAVERR_BAD_PARAMETER = 5014,      // no raw buffer, capacity 0, empty name
  WAVERR_OUT_OF_MEMORY = 5015,
  WAVERR_TOO_MANY_DEVICES = 5016,   // the id range is exhausted
  WAVERR_DEVICE_FAILED = 5017,      // the capture thread could not be started
};

// The text of a result code for the MCI error report, German like the rest
// of the user interface, at most 128 bytes of UTF-8; "" for 0, a general
// text naming the number for codes without their own. Any thread.
std::string Wave_ErrorText(std::uint32_t code);

// An English one-line description of the last failure of Wave_Open or
// Wave_SetFormat on the calling thread (naming the device or file and the
// fault), "" when the last call succeeded. For logs and command-line tools.
std::string Wave_LastErrorDetail();

// Opens the device `deviceName` with a playlist of one pass of `passBytes`
// bytes over `rawBuffer` (rawCapacity bytes; passes are clamped to 1 …
// rawCapacity). Nothing is written before Wave_Record. On success
// `deviceId` gets the new id. The format is 8000 Hz, 1 channel, 8 bits
// unsigned until Wave_SetFormat says otherwise (it cannot). The ALSA
// backend opens the PCM here (without waiting for a busy device); the file
// backend checks the whole WAV header against the file's size here.
// Main thread (any thread, one call at a time per device); returns within
// milliseconds (a slow disk or sound server may take longer).
std::uint32_t Wave_Open(const std::string& deviceName, std::uint8_t* rawBuffer,
                        std::uint32_t rawCapacity, std::uint32_t passBytes,
                        std::uint16_t& deviceId);

// Sets the format: only 8000 samples per second, 1 channel, 8 bits per
// sample are accepted (WAVERR_UNSUPPORTED_FORMAT otherwise). The ALSA
// backend negotiates the sound card's hardware format here
// (WAVERR_DEVICE_FORMAT when nothing usable is offered). Same thread rules
// as Wave_Open.
std::uint32_t Wave_SetFormat(std::uint16_t deviceId, std::uint32_t samplesPerSecond,
                             std::uint16_t channels, std::uint16_t bitsPerSample);

// Starts recording, overwriting, with the first pass at raw[0] (also after
// a Wave_Stop). Returns at once; the device's own thread writes from now
// on. WAVERR_WRONG_STATE while already recording or paused.
std::uint32_t Wave_Record(std::uint16_t deviceId);

// Pauses recording: once it returns the device writes nothing until
// Wave_Resume, which continues at the same place of the pass. Pause while
// not recording and resume while not paused give WAVERR_WRONG_STATE (the
// run ignores both results). Blocks for at most one chunk (milliseconds).
std::uint32_t Wave_Pause(std::uint16_t deviceId);
std::uint32_t Wave_Resume(std::uint16_t deviceId);

// Stops recording and waits for the device's thread: once it returns the
// raw buffer is no longer written. Stopping a device that does not record
// is no error. Blocks for at most about 100 ms.
std::uint32_t Wave_Stop(std::uint16_t deviceId);

// Stops (as above) and closes; the id becomes invalid. The raw buffer may
// be freed once this returns.
std::uint32_t Wave_Close(std::uint16_t deviceId);

// Sets the pass length in bytes (clamped to 1 … rawCapacity), taken when
// the next pass begins. Any thread (the sound-card thread calls it every
// line while recording); never blocks.
std::uint32_t Wave_SetPassLength(std::uint16_t deviceId, std::uint32_t passBytes);

// Copies raw[0 … count − 1] into dst as the device's buffer holds them at
// this moment (count is clamped to rawCapacity; returns the bytes copied
// in `copied`). Any thread; holds the device's lock for the copy only
// (microseconds for a line).
std::uint32_t Wave_CopyRaw(std::uint16_t deviceId, std::uint8_t* dst, std::uint32_t count,
                           std::uint32_t& copied);

// The input tuning: 0 = the audio as delivered; otherwise the black
// frequency of the incoming signal in Hz, which the device moves to
// 1900 Hz (and its white, 800 Hz above, to 1100 Hz; see wave_tuning.h).
// Taken at the next chunk. Any thread; never blocks.
std::uint32_t Wave_SetTuning(std::uint16_t deviceId, std::uint32_t blackHz);

// What the device has done so far (for tests, diagnostics and the status).
struct WaveStatus {
  std::uint64_t samplesWritten = 0;  // into the raw buffer since Wave_Record
  std::uint64_t passesCompleted = 0; // passes finished since Wave_Record
  std::uint32_t passLength = 0;      // bytes, of the pass in progress
  std::uint32_t writePosition = 0;   // next byte of the pass, 0 … passLength − 1
  std::uint32_t sourceRate = 0;      // samples per second the backend delivers before conversion
  bool recording = false;            // recording and not paused
  bool paused = false;
  bool sourceEnded = false;          // "file:": the recording's last sample is in the raw buffer
};
// Any thread; holds the device's lock briefly.
std::uint32_t Wave_Status(std::uint16_t deviceId, WaveStatus& status);

// Names a user may choose: "default", "demo" and the ALSA capture PCMs the
// system lists (as the settings page offers them). Any thread; may take a
// few milliseconds.
std::vector<std::string> Wave_DeviceNames();

// ---------------------------------------------------------------- the demo's signal
// The demo backend plays a signal the program supplies from above the
// platform (the signal generator's demo transmission; tools/demo_signal.h):
// an endless stream of samples at 8000 per second, float, full scale ±1.
struct WaveDemoSource {
  // A new stream from its start; null when it cannot be made, with an
  // English reason in `detail`.
  void* (*open)(std::string& detail);
  // The next `count` samples of the stream (starting again at its end).
  void (*produce)(void* stream, float* out, std::size_t count);
  void (*close)(void* stream);
};
// Registers the demo's signal. Without one "demo" is refused with
// WAVERR_UNKNOWN_DEVICE. Any thread, before a demo device is opened.
void Wave_SetDemoSource(const WaveDemoSource& source);
