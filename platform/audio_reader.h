// Recordings in any format libsndfile reads (WAV, WAV64, RF64, FLAC,
// Ogg/Vorbis, Opus, AIFF, AU, MP3, raw samples, …), converted to what the
// waveform input device delivers: 8000 samples per second, one channel
// (the channels averaged), optionally tuned. The reader behind the "file:"
// device and kivo-decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AudioInfo {
  std::uint32_t samplesPerSecond = 0;  // of the recording
  std::uint16_t channels = 0;
  std::string format;                  // the library's name of the container and encoding
  bool stream = false;                 // a pipe: read as the data arrives, length unknown
  std::uint64_t frames = 0;            // sample frames the recording holds (not for a stream)
  std::uint64_t outputSamples = 0;     // 8000 Hz samples the reader will give (UINT64_MAX for a stream)
  std::uint64_t promisedFrames = 0;    // sample frames the header announces
  bool cutShort = false;               // the file ends before that: `frames` are what it holds
};

// Header-less samples ("raw"), as SDR programs and rtl_fm write them.
enum class RawCoding { None, S16LE, F32LE };
struct RawFormat {
  RawCoding coding = RawCoding::None;  // None: the recording has a header the library reads
  std::uint32_t samplesPerSecond = 8000;
  std::uint16_t channels = 1;
};

struct AudioReaderState;  // the open recording, the resampler and the tuning
struct AudioReader {
  AudioInfo info;
  std::unique_ptr<AudioReaderState> state;  // null when not open
  AudioReader();
  ~AudioReader();
  AudioReader(AudioReader&&) noexcept;
  AudioReader& operator=(AudioReader&&) noexcept;
};

// Opens a recording by path. blackHz is the input tuning (0 = none).
// Only a regular file is opened: anything else is refused at once
// (WAVERR_FILE_READ, "not a regular file"), without waiting for a pipe's
// writer. A WAV file that ends inside its data is read as far as it goes
// (info.cutShort tells). Returns 0, or WAVERR_FILE_NOT_FOUND,
// WAVERR_FILE_READ, WAVERR_NOT_WAV (no format the library knows),
// WAVERR_WAV_BROKEN, WAVERR_WAV_UNSUPPORTED or WAVERR_OUT_OF_MEMORY with an
// English one-line message in `error` naming the file and the library's
// reason. Any thread; reads the header (milliseconds).
std::uint32_t Audio_OpenReader(const std::string& path, std::uint32_t blackHz, AudioReader& reader,
                               std::string& error, const RawFormat& raw = RawFormat{});
// Opens a recording on an open descriptor (standard input), which stays
// the caller's. A regular file behind it is read as one; a pipe is read
// as its data arrives (info.stream), which may block the reads for as
// long as the writer pauses. `name` stands for it in messages. Same
// results as above; blocks until the header has arrived.
std::uint32_t Audio_OpenDescriptor(int fd, const std::string& name, std::uint32_t blackHz, AudioReader& reader,
                                   std::string& error, const RawFormat& raw = RawFormat{});
// Opens a recording held in memory (size bytes at data, which must outlive
// the reader). Same results as Audio_OpenReader.
std::uint32_t Audio_OpenMemory(const std::uint8_t* data, std::size_t size, const std::string& name,
                               std::uint32_t blackHz, AudioReader& reader, std::string& error);
// Ends reading from pipes and devices (Audio_OpenDescriptor): a read that
// waits for a silent writer, and every later one, finds the end of the
// data, so the caller finishes as if the writer had gone. For the rest of
// the process. Async-signal-safe: meant for a SIGINT or SIGTERM handler.
void Audio_InterruptStreams();

// Reads up to `count` samples at 8000 Hz, 8-bit unsigned mono, tuned, into
// `out`; returns how many, 0 at the end of the data. A read failure returns
// 0 and sets `error`. One thread per reader; reads the recording.
std::size_t Audio_ReadSamples(AudioReader& reader, std::uint8_t* out, std::size_t count, std::string& error);
// Whether the recording has given its last sample: waits (for a pipe) until
// a sample has arrived or the writer has gone. A read failure counts as the
// end; the next read reports it. One thread per reader.
bool Audio_AtEnd(AudioReader& reader);
// The same untuned, as floats (full scale ±1).
std::size_t Audio_ReadFloat(AudioReader& reader, float* out, std::size_t count, std::string& error);
// The whole file at once (same results as the functions above).
std::uint32_t Audio_Read(const std::string& path, std::vector<std::uint8_t>& samples8k, std::string& error,
                         std::uint32_t blackHz = 0);
