// libFuzzer target for audio input: every input is offered as a WAV file to
// the reader behind the "file:" device and kivo-decode.
//
// Beyond "no crash, no sanitizer report" it checks what the reader
// promises: a refused file comes with a message naming it; an accepted one
// gives exactly the announced number of 8000 Hz samples (never more than
// the file's frames can make), read in blocks of any size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wave_in.h"

namespace {

int memoryFile = -1;
std::string memoryPath;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (memoryFile < 0) {
    memoryFile = ::memfd_create("kivo-fuzz-wav", 0);
    if (memoryFile < 0) std::abort();
    memoryPath = "/proc/self/fd/" + std::to_string(memoryFile);
  }
  if (::ftruncate(memoryFile, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(memoryFile, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  WavReader reader;
  std::string error;
  const std::uint32_t rc = Wav_OpenReader(memoryPath, size > 0 ? data[size - 1] % 4 * 500 : 0, reader, error);
  if (rc != 0) {
    if (error.find(memoryPath) == std::string::npos) std::abort();
    return 0;
  }
  const WavInfo& info = reader.info;
  if (info.frames > size || info.samplesPerSecond < 1000 || info.channels < 1) std::abort();
  if (info.frames > info.promisedFrames) std::abort();
  // At most 8 samples per frame (1000 Hz up to 8000).
  if (info.outputSamples > 8 * info.frames + 1) std::abort();

  std::vector<std::uint8_t> block(1 + (size % 997));
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = Wav_ReadSamples(reader, block.data(), block.size(), error);
    if (!error.empty()) std::abort();  // the file does not change while we read it
    if (got == 0) break;
    total += got;
    if (total > info.outputSamples) std::abort();
  }
  if (total != info.outputSamples) std::abort();
  return 0;
}
