/*
 * Feeds the "demo" capture device with an endlessly repeated fax transmission. Registration stores
 * the drum speed, then hands three callbacks to the waveform input. Opening builds a
 * DemoTransmission, which travels as an untyped pointer through producing to closing, where it is
 * deleted. The speed is read only at opening, so a later change leaves open streams alone.
 */
#include "tools/demo_signal.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "platform/wave_in.h"

namespace {

std::atomic<int> demoLinesPerMinute{120};

AudioFormat Demo_Format() {
  AudioFormat format;  // FM, black 1500 Hz, white 2300 Hz, 70 % of full scale
  format.samplesPerSecond = 8000;
  format.bitsPerSample = 8;
  format.channels = 1;
  return format;
}

void* Open_Demo(std::string& detail) {
  try {
    auto demo = std::make_unique<DemoTransmission>();
    demo->tx = Demo_Transmission();
    demo->tx.linesPerMinute = demoLinesPerMinute.load();
    demo->format = Demo_Format();
    // Both checks return an empty text when satisfied, so the joined text is empty only if both
    // pass.
    const std::string fault = Check_Transmission(demo->tx) + Check_Audio_Format(demo->format);
    if (!fault.empty()) {
      detail = "demo: " + fault;
      return nullptr;
    }
    demo->stream = Open_Audio_Stream(demo->tx, demo->format);
    return demo.release();
  } catch (const std::bad_alloc&) {
    detail = "demo: out of memory";
    return nullptr;
  }
}

// Fills all `count` samples, even across the transmission's end: with 300 left and 800 wanted, it
// renders 300, gets 0, reopens and renders on. A second 0 straight after reopening means there is
// nothing to play, and `restarted` then prevents an endless loop.
void Produce_Demo(void* stream, float* out, std::size_t count) {
  DemoTransmission& demo = *static_cast<DemoTransmission*>(stream);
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

void Close_Demo(void* stream) { delete static_cast<DemoTransmission*>(stream); }

}  // namespace

void Register_DemoSignal(int linesPerMinute) {
  demoLinesPerMinute.store(linesPerMinute);
  Wave_SetDemoSource(WaveDemoSource{Open_Demo, Produce_Demo, Close_Demo});
}
