// Inside the waveform input device: the device record, the pieces every
// backend shares (sample decoding, the resampler to 8000 Hz, the looping
// pass) and the backends' entry points. Only platform/wave_in*.cpp and the
// device's tests include this.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/audio_reader.h"
#include "platform/wave_in.h"
#include "dsp/resampler.h"
#include "dsp/tuning.h"

inline constexpr std::uint32_t kWaveRate = 8000;  // samples per second the device delivers

// ---------------------------------------------------------------- sample decoding

// Little-endian sample codings of captured or stored frames.
enum class SampleCoding {
  U8,         // unsigned 8 bits, midpoint 128
  S8,
  S16,
  S24Packed,  // 3 bytes
  S24In32,    // the low 3 bytes of 4 (ALSA's S24_LE)
  S32,
  F32,        // IEEE float, ±1 full scale
};
// Bytes one sample of the coding takes.
std::size_t Coding_Bytes(SampleCoding coding);
// Averages the channels of `frames` interleaved frames into mono floats,
// full scale ±1 (8-bit: (v − 128) / 127, 16-bit: v / 32767, and so on, the
// inverse of the signal generator's encoding). Pure.
void Frames_ToMono(const std::uint8_t* data, std::size_t frames, SampleCoding coding,
                   unsigned channels, float* out);

// ---------------------------------------------------------------- the source clock

// Samples at 8000 per second due between `start` and `t` (0 when t is not
// later). Exact for any span a process can live through. Pure.
std::uint64_t Wave_SamplesSince(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point t);

// ---------------------------------------------------------------- the looping pass

// Where the device writes: one pass of `length` bytes over raw[0 …], again
// and again. Guarded by WaveDevice::lock.
struct WavePass {
  std::uint8_t* raw = nullptr;
  std::uint32_t capacity = 0;     // bytes of the raw buffer
  std::uint32_t length = 1;       // bytes of the pass in progress
  std::uint32_t position = 0;     // next byte of the pass
  std::uint64_t passes = 0;       // passes completed
  std::uint64_t written = 0;      // samples written since the pass began at Record
};
// Clamps a requested pass length to 1 … capacity.
std::uint32_t Pass_Clamp(const WavePass& pass, std::uint32_t requested);
// Starts the first pass at raw[0] with the requested length.
void Pass_Begin(WavePass& pass, std::uint32_t requested);
// Writes `count` samples at the write position; when a pass is full the
// next begins at raw[0] with the length requested at that moment.
void Pass_Write(WavePass& pass, const std::atomic<std::uint32_t>& requested,
                const std::uint8_t* samples, std::size_t count);

// ---------------------------------------------------------------- the device

enum class WaveBackend { Alsa, File, Demo };
enum class WaveState { Open, Recording, Paused, Stopped };

struct AlsaCapture;                 // wave_in_alsa.cpp
void Alsa_Free(AlsaCapture* capture);

// The demo's stream, made by the registered WaveDemoSource.
struct DemoStream {
  WaveDemoSource source{};
  void* stream = nullptr;
  DemoStream() = default;
  DemoStream(const DemoStream&) = delete;
  DemoStream& operator=(const DemoStream&) = delete;
  ~DemoStream() {
    if (stream != nullptr && source.close != nullptr) source.close(stream);
  }
};

struct WaveDevice {
  std::uint16_t id = 0;
  std::string name;
  WaveBackend backend = WaveBackend::Demo;

  Mutex control;  // one control call (record … close) at a time
  Mutex lock;     // the pass (raw buffer) and the fields up to `wake`
  WaveState state GUARDED_BY(lock) = WaveState::Open;
  bool closed GUARDED_BY(lock) = false;
  bool quit GUARDED_BY(lock) = false;  // the device's thread should end
  bool formatSet GUARDED_BY(control) = false;
  std::chrono::steady_clock::time_point resumedAt GUARDED_BY(lock){};  // last Record or Resume
  WavePass pass GUARDED_BY(lock);
  CondVar wake;  // state changes, for the device's thread

  std::atomic<std::uint32_t> requestedPass{1};
  std::atomic<std::uint32_t> tuningHz{0};
  std::atomic<std::uint32_t> sourceRate{kWaveRate};
  std::thread thread GUARDED_BY(control);

  // Real-time sources (file, demo): the broadcast's clock, started at the
  // first Record, and the samples taken from the source so far. Thread only.
  bool clockStarted = false;
  std::chrono::steady_clock::time_point clockStart{};
  std::uint64_t produced = 0;

  // The device thread's conversion state.
  InputTuning tuning;
  std::vector<std::uint8_t> bytes;

  std::unique_ptr<AlsaCapture, void (*)(AlsaCapture*)> alsa{nullptr, &Alsa_Free};
  AudioReader file;
  bool fileEnded = false;                     // thread only: the reader has run out
  std::atomic<bool> sourceEnded{false};       // and its last sample has been delivered
  std::unique_ptr<DemoStream> demo;
};

// Tunes, converts and writes one chunk of 8000 Hz samples (modified in
// place by the tuning) into the pass, unless the device has left the
// recording state meanwhile: then the chunk is dropped. Device thread.
void Wave_Deliver(WaveDevice& dev, float* samples, std::size_t count);

// ---------------------------------------------------------------- backends

// ALSA (wave_in_alsa.cpp). Open without waiting for a busy device;
// SetFormat negotiates the hardware format; Capture is the device thread's
// body (returns when dev.quit is set); names of the system's capture PCMs.
std::uint32_t Alsa_Open(WaveDevice& dev, const std::string& pcmName, std::string& detail);
std::uint32_t Alsa_SetFormat(WaveDevice& dev, std::string& detail);
void Alsa_Capture(WaveDevice& dev);
std::vector<std::string> Alsa_CaptureNames();
// Whether a PCM of the system's list (its hint's NAME and IOID, IOID null
// for both directions) is one a user records from: not playback only, not
// "null", and not one of the converter plugins that only wrap another PCM
// (rate converters, channel mixers, encoders: lavrate, speex, upmix,
// vdownmix, …). Pure.
bool Alsa_IsCaptureName(const char* name, const char* ioid);

// Recordings (wave_in_file.cpp).
std::uint32_t File_Open(WaveDevice& dev, const std::string& path, std::string& detail);
// Fills out[0 … count − 1] from the file, silence after its end.
void File_Produce(WaveDevice& dev, float* out, std::size_t count);

// The demo (wave_in_demo.cpp).
std::uint32_t Demo_Open(WaveDevice& dev, std::string& detail);
void Demo_Produce(WaveDevice& dev, float* out, std::size_t count);
