// libFuzzer target for audio input: every input is offered, from memory,
// to the reader behind the "file:" device and kivo-decode (libsndfile's
// format detection and decoders, our channel mixing, rate conversion and
// tuning).
//
// Beyond "no crash, no sanitizer report" it checks what the reader
// promises: a refused recording comes with a message naming it; an
// accepted one never gives more 8000 Hz samples than it announced, a WAV
// file exactly as many, read in blocks of any size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio_reader.h"

namespace {

// A few seconds of output is enough to exercise every path; a tiny
// compressed input can announce hours.
constexpr std::uint64_t kMostSamples = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = "fuzz-input";
  AudioReader reader;
  std::string error;
  const std::uint32_t tuning = size > 0 ? data[size - 1] % 4 * 500 : 0;
  const std::uint32_t rc = Audio_OpenMemory(data, size, name, tuning, reader, error);
  if (rc != 0) {
    if (error.find(name) == std::string::npos) std::abort();
    return 0;
  }
  const AudioInfo& info = reader.info;
  if (info.samplesPerSecond < 1000 || info.samplesPerSecond > 384000 || info.channels < 1) std::abort();
  if (!info.stream && info.frames > info.promisedFrames) std::abort();

  std::vector<std::uint8_t> block(1 + (size % 997));
  std::uint64_t total = 0;
  bool ended = false;
  while (total < kMostSamples) {
    const std::size_t got = Audio_ReadSamples(reader, block.data(), block.size(), error);
    if (got == 0) {
      ended = error.empty();
      if (!error.empty() && error.find(name) == std::string::npos) std::abort();
      break;
    }
    total += got;
    if (total > info.outputSamples) std::abort();
  }
  if (ended && info.format.rfind("WAV", 0) == 0 && !info.stream && total != info.outputSamples) std::abort();
  return 0;
}
