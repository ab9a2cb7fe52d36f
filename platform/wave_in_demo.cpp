// The demo backend of the waveform input device: the signal generator's
// demo transmission (a weather chart at 120 lines per minute, IOC 576, FM
// with black at 1500 Hz and white at 2300 Hz) as a sound card would record
// it off the air, again and again.
#include <algorithm>

#include "platform/wave_in_internal.h"

namespace {

AudioFormat Demo_Format() {
  AudioFormat format;  // FM, black 1500 Hz, white 2300 Hz, 70 % of full scale
  format.samplesPerSecond = static_cast<int>(kWaveRate);
  format.bitsPerSample = 8;
  format.channels = 1;
  return format;
}

}  // namespace

std::uint32_t Demo_Open(WaveDevice& dev, std::string& detail) {
  try {
    auto demo = std::make_unique<DemoSource>();
    demo->tx = Demo_Transmission();
    demo->format = Demo_Format();
    const std::string fault = Check_Transmission(demo->tx) + Check_Audio_Format(demo->format);
    if (!fault.empty()) {
      detail = "demo: " + fault;
      return WAVERR_DEVICE_OPEN_FAILED;
    }
    demo->stream = Open_Audio_Stream(demo->tx, demo->format);
    dev.demo = std::move(demo);
  } catch (const std::bad_alloc&) {
    detail = "demo: out of memory";
    return WAVERR_OUT_OF_MEMORY;
  }
  dev.sourceRate.store(kWaveRate, std::memory_order_relaxed);
  return 0;
}

void Demo_Produce(WaveDevice& dev, float* out, std::size_t count) {
  DemoSource& demo = *dev.demo;
  std::size_t done = 0;
  bool restarted = false;
  while (done < count) {
    const std::size_t n = Render_Audio(demo.stream, out + done, count - done);
    done += n;
    if (n > 0) {
      restarted = false;
    } else if (!restarted) {
      demo.stream = Open_Audio_Stream(demo.tx, demo.format);  // from the top again
      restarted = true;
    } else {
      std::fill(out + done, out + count, 0.0f);  // an empty transmission: silence
      break;
    }
  }
}
