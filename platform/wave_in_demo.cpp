// The demo backend of the waveform input device: the signal registered with
// Wave_SetDemoSource (the program registers the signal generator's demo
// transmission: a weather chart at 120 lines per minute, IOC 576, FM with
// black at 1500 Hz and white at 2300 Hz), as a sound card would record it
// off the air, again and again.
#include <new>

#include "platform/wave_in_internal.h"

namespace {

Mutex sourceLock;
WaveDemoSource registered GUARDED_BY(sourceLock){};

}  // namespace

void Wave_SetDemoSource(const WaveDemoSource& source) {
  LockGuard guard(sourceLock);
  registered = source;
}

std::uint32_t Demo_Open(WaveDevice& dev, std::string& detail) {
  WaveDemoSource source;
  {
    LockGuard guard(sourceLock);
    source = registered;
  }
  if (source.open == nullptr || source.produce == nullptr) {
    detail = "demo: no demo signal in this program";
    return WAVERR_UNKNOWN_DEVICE;
  }
  try {
    auto demo = std::make_unique<DemoStream>();
    demo->source = source;
    demo->stream = source.open(detail);
    if (demo->stream == nullptr) return WAVERR_DEVICE_OPEN_FAILED;
    dev.demo = std::move(demo);
  } catch (const std::bad_alloc&) {
    detail = "demo: out of memory";
    return WAVERR_OUT_OF_MEMORY;
  }
  dev.sourceRate.store(kWaveRate, std::memory_order_relaxed);
  return 0;
}

void Demo_Produce(WaveDevice& dev, float* out, std::size_t count) {
  DemoStream& demo = *dev.demo;
  demo.source.produce(demo.stream, out, count);
}
