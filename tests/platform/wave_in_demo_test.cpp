// The demo backend: the signal generator's demo transmission, in real time
// and without end.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/wave_in.h"
#include "platform/wave_in_internal.h"
#include "tools/demo_signal.h"
#include "tools/siggen.h"
#include "wave_test_support.h"

namespace {

// The program registers the demo's signal at its start; so do these tests.
[[maybe_unused]] const bool demoRegistered = (Register_DemoSignal(), true);


using namespace wave_test;

AudioFormat Demo_Audio() {
  AudioFormat f;  // 8000 Hz, 8 bits, mono, FM 1500/2300 Hz
  return f;
}

// The platform has no signal of its own: a program that registers none
// has no demo device.
TEST(DemoBackend, WithoutARegisteredSignalThereIsNoDemo) {
  std::vector<std::uint8_t> raw(16000);
  std::uint16_t id = 0;
  Wave_SetDemoSource(WaveDemoSource{});
  EXPECT_EQ(Wave_Open("demo", raw.data(), 16000, 4000, id), static_cast<std::uint32_t>(WAVERR_UNKNOWN_DEVICE));
  Register_DemoSignal();
  ASSERT_EQ(Wave_Open("demo", raw.data(), 16000, 4000, id), 0u);
  EXPECT_EQ(Wave_Close(id), 0u);
}

TEST(DemoBackend, DeliversTheDemoTransmissionInRealTime) {
  // The demo begins with a second of silence; 1.2 s show the start tone too.
  std::vector<std::uint8_t> raw(16000, 0xEE);
  std::uint16_t id = 0;
  ASSERT_EQ(Wave_Open("demo", raw.data(), 16000, 16000, id), 0u);
  ASSERT_EQ(Wave_SetFormat(id, 8000, 1, 8), 0u);
  const double seconds = Seconds_Of([&] {
    ASSERT_EQ(Wave_Record(id), 0u);
    Sleep_Ms(1150);
    ASSERT_EQ(Wave_Stop(id), 0u);
  });
  WaveStatus st;
  ASSERT_EQ(Wave_Status(id, st), 0u);
  ASSERT_GE(st.samplesWritten, 8400u);
  ASSERT_LE(st.samplesWritten, seconds * 8000);
  ASSERT_EQ(Wave_Close(id), 0u);

  AudioStream stream = Open_Audio_Stream(Demo_Transmission(), Demo_Audio());
  std::vector<float> audio(st.samplesWritten);
  ASSERT_EQ(Render_Audio(stream, audio.data(), audio.size()), audio.size());
  std::vector<std::uint8_t> expected;
  Encode_Audio(audio.data(), audio.size(), Demo_Audio(), expected);
  ASSERT_EQ(std::vector<std::uint8_t>(raw.begin(), raw.begin() + st.samplesWritten), expected);
  EXPECT_EQ(raw[st.samplesWritten], 0xEE);
  // What the comparison covered: silence, then the FM start signal.
  EXPECT_EQ(expected[7999], 128);
  EXPECT_LT(std::count(expected.begin() + 8000, expected.end(), 128), 100);
}

TEST(DemoBackend, StartsAgainAfterItsEnd) {
  WaveDevice dev;
  std::string detail;
  ASSERT_EQ(Demo_Open(dev, detail), 0u) << detail;
  DemoTransmission& demo = *static_cast<DemoTransmission*>(dev.demo->stream);
  const std::int64_t total = demo.stream.totalSamples;
  ASSERT_GT(total, 60 * 8000);  // one to two minutes
  ASSERT_LT(total, 120 * 8000);
  // Jump to 100 samples before the end (only the oscillator's phase differs
  // from a rendering that got there sample by sample).
  demo.stream.nextSample = total - 100;
  std::vector<float> across(300);
  Demo_Produce(dev, across.data(), across.size());
  AudioStream fresh = Open_Audio_Stream(demo.tx, demo.format);
  std::vector<float> head(200);
  ASSERT_EQ(Render_Audio(fresh, head.data(), head.size()), head.size());
  EXPECT_EQ(std::vector<float>(across.begin() + 100, across.end()), head);
  // The black tail of the transmission, then the silence before its start.
  EXPECT_GT(*std::max_element(across.begin(), across.begin() + 100), 0.5f);
  EXPECT_EQ(across[100], 0.0f);
  EXPECT_EQ(across[299], 0.0f);
}

}  // namespace
