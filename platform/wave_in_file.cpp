// The "file:" backend: a recording played once in real time, silence
// after it.
#include <algorithm>

#include "platform/wave_in_internal.h"

std::uint32_t File_Open(WaveDevice& dev, const std::string& path, std::string& detail) {
  if (path.empty()) {
    detail = "file: names no file";
    return WAVERR_FILE_NOT_FOUND;
  }
  const std::uint32_t rc = Audio_OpenReader(path, 0, dev.file, detail);
  if (rc != 0) return rc;
  dev.sourceRate.store(dev.file.info.samplesPerSecond, std::memory_order_relaxed);
  return 0;
}

void File_Produce(WaveDevice& dev, float* out, std::size_t count) {
  std::size_t got = 0;
  if (!dev.fileEnded) {
    std::string error;
    got = Audio_ReadFloat(dev.file, out, count, error);
    // A read failure while playing ends the recording like its end does:
    // the receiver just falls silent.
    if (got < count) dev.fileEnded = true;
  }
  std::fill(out + got, out + count, 0.0f);
}
