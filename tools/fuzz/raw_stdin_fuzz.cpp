// libFuzzer target for kivo-decode's --raw path: the input arrives through
// a pipe, as from `rtl_fm … | kivo-decode --raw s16le --rate N -`, and is
// read as header-less samples of the coding and rate the first two bytes
// choose (16-bit or float, one of the rates a receiver program sends).
//
// Beyond "no crash, no sanitizer report" it checks what the reader
// promises for a stream: no more 8000 Hz samples than the bytes can make,
// and a pipe whose writer has gone ends without an error.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_reader.h"

namespace {

constexpr std::uint32_t kRates[8] = {1000, 8000, 11025, 12000, 22050, 24000, 48000, 384000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A reader that refuses the stream stops reading; the writer then meets a
  // closed pipe, which must end its write, not the fuzzer.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  RawFormat raw;
  raw.coding = data[0] & 1 ? RawCoding::F32LE : RawCoding::S16LE;
  raw.samplesPerSecond = kRates[(data[0] >> 1) & 7];
  const std::uint32_t tuning = data[1] % 4 * 500;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  // The writer goes on its own thread: a pipe holds only so much.
  std::thread writer([&] {
    std::size_t done = 2;
    while (done < size) {
      const ssize_t n = ::write(fds[1], data + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  AudioReader reader;
  std::string error;
  const std::uint32_t rc = Audio_OpenDescriptor(fds[0], "standard input", tuning, reader, error, raw);
  std::uint64_t total = 0;
  if (rc == 0) {
    if (!reader.info.stream) std::abort();
    std::vector<std::uint8_t> block(1 + size % 1500);
    for (;;) {
      const std::size_t got = Audio_ReadSamples(reader, block.data(), block.size(), error);
      if (got == 0) break;
      total += got;
    }
    if (!error.empty()) std::abort();  // a pipe that simply ends is no failure
    const std::uint64_t bytesPerSample = raw.coding == RawCoding::F32LE ? 4 : 2;
    const std::uint64_t frames = (size - 2) / bytesPerSample;
    // The rate converter may add a sample or two at the end, never more.
    if (total > frames * 8000 / raw.samplesPerSecond + 64) std::abort();
  } else if (error.find("standard input") == std::string::npos) {
    std::abort();
  }
  reader = AudioReader{};
  ::close(fds[0]);
  writer.join();
  return 0;
}
