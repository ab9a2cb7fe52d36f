// The ALSA backend for real, without a sound card: a capture PCM of
// alsa-lib's file plugin over the null device reads its samples from a raw
// file we wrote, through a configuration of our own (ALSA_CONFIG_PATH).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/wave_in.h"
#include "dsp/tuning.h"
#include "wave_test_support.h"

namespace {

using namespace wave_test;

constexpr std::size_t kFileSamples = 40000;  // 5 s, more than any test records

class AlsaBackend : public testing::Test {
 protected:
  TempDir dir;
  std::vector<std::uint8_t> samples = Counting(kFileSamples);

  void SetUp() override {
    Write_File(dir.File("in.raw"), samples);
    std::ofstream conf(dir.File("faxin.conf"));
    conf << "pcm.kivo_faxin {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
         << "  infile \"" << dir.File("in.raw") << "\"\n  format \"raw\"\n}\n";
    // A card that records in stereo only: a multi PCM offers exactly its two
    // bindings, so the file plugin on top of it takes two channels too and
    // the device must convert (the file plugin must be on top: it feeds its
    // input file only to reads, not to a plugin reading it by mmap).
    conf << "pcm.kivo_null_stereo {\n  type multi\n  slaves.a.pcm \"null\"\n  slaves.a.channels 2\n"
         << "  bindings.0.slave a\n  bindings.0.channel 0\n  bindings.1.slave a\n  bindings.1.channel 1\n}\n"
         << "pcm.kivo_stereo {\n  type file\n  slave.pcm \"kivo_null_stereo\"\n  file \"/dev/null\"\n"
         << "  infile \"" << dir.File("stereo.raw") << "\"\n  format \"raw\"\n}\n";
    conf.close();
    // The system's own configuration first, then ours; alsa-lib reloads
    // when the list of files changes.
    const std::string path = std::string(snd_config_topdir()) + "/alsa.conf:" + dir.File("faxin.conf");
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("ALSA_CONFIG_PATH"); }
};

TEST_F(AlsaBackend, SamplesArriveInOrderIntoTheLoopingPass) {
  std::vector<std::uint8_t> raw(16000 + 16, 0xEE);
  std::uint16_t id = 0;
  ASSERT_EQ(Wave_Open("kivo_faxin", raw.data(), 16000, 1000, id), 0u) << Wave_LastErrorDetail();
  ASSERT_EQ(Wave_SetFormat(id, 8000, 1, 8), 0u) << Wave_LastErrorDetail();
  const double seconds = Seconds_Of([&] {
    ASSERT_EQ(Wave_Record(id), 0u);
    Sleep_Ms(300);
    ASSERT_EQ(Wave_Stop(id), 0u);
  });
  WaveStatus st;
  ASSERT_EQ(Wave_Status(id, st), 0u);
  EXPECT_EQ(st.sourceRate, 8000u);  // the plugin takes 8000 Hz U8 mono as it is
  // The plugin has no clock of its own; the device holds it to real time,
  // at most 50 ms and a period (20 ms) ahead.
  EXPECT_GE(st.samplesWritten, 1200u);
  EXPECT_LE(st.samplesWritten, seconds * 8000 + 560);
  EXPECT_EQ(st.passesCompleted, st.samplesWritten / 1000);
  const std::uint64_t start = st.samplesWritten - st.writePosition;
  for (std::uint32_t j = 0; j < 1000; ++j) {
    const std::uint64_t index = j < st.writePosition ? start + j : start - 1000 + j;
    ASSERT_EQ(raw[j], samples[index]) << j;
  }
  for (std::size_t j = 1000; j < raw.size(); ++j) ASSERT_EQ(raw[j], 0xEE) << j;
  EXPECT_EQ(Wave_Close(id), 0u);
}

TEST_F(AlsaBackend, WholeStreamInOrderAcrossAPause) {
  // One long pass: every sample in arrival order from raw[0] on.
  std::vector<std::uint8_t> raw(16000, 0);
  std::uint16_t id = 0;
  ASSERT_EQ(Wave_Open("kivo_faxin", raw.data(), 16000, 16000, id), 0u) << Wave_LastErrorDetail();
  ASSERT_EQ(Wave_Record(id), 0u);  // without a format call: the one format there is
  Sleep_Ms(150);
  ASSERT_EQ(Wave_Pause(id), 0u);
  WaveStatus st;
  ASSERT_EQ(Wave_Status(id, st), 0u);
  const std::uint64_t atPause = st.samplesWritten;
  ASSERT_GT(atPause, 500u);
  for (std::uint32_t j = 0; j < atPause; ++j) ASSERT_EQ(raw[j], samples[j]) << j;
  Sleep_Ms(50);
  ASSERT_EQ(Wave_Status(id, st), 0u);
  EXPECT_EQ(st.samplesWritten, atPause);
  // A paused card records nothing; after the resume the stream goes on in
  // order at the same place of the pass.
  ASSERT_EQ(Wave_Resume(id), 0u);
  Sleep_Ms(100);
  ASSERT_EQ(Wave_Stop(id), 0u);
  ASSERT_EQ(Wave_Status(id, st), 0u);
  ASSERT_GT(st.samplesWritten, atPause + 400);
  for (std::uint64_t j = atPause + 1; j < st.samplesWritten; ++j)
    ASSERT_EQ(raw[j], static_cast<std::uint8_t>(raw[j - 1] + 1)) << j;
  ASSERT_EQ(Wave_Close(id), 0u);
}

TEST_F(AlsaBackend, ConvertsWhatTheCardOffers) {
  // Left the counting pattern, right the same at half the level, as 16-bit
  // frames: the device averages them to three quarters of the left.
  std::vector<std::uint8_t> stereo;
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < kFileSamples; ++i) {
    const double x = Sample_FromU8(samples[i]);
    const long left = std::clamp(std::lround(x * 32767.0), -32768l, 32767l);
    const long right = std::lround(x * 0.5 * 32767.0);
    Put16(stereo, static_cast<std::uint16_t>(static_cast<std::int16_t>(left)));
    Put16(stereo, static_cast<std::uint16_t>(static_cast<std::int16_t>(right)));
    expected.push_back(Sample_ToU8(static_cast<float>((left + right) / 2.0 / 32767.0)));
  }
  Write_File(dir.File("stereo.raw"), stereo);
  std::vector<std::uint8_t> raw(16000, 0);
  std::uint16_t id = 0;
  ASSERT_EQ(Wave_Open("kivo_stereo", raw.data(), 16000, 16000, id), 0u) << Wave_LastErrorDetail();
  ASSERT_EQ(Wave_SetFormat(id, 8000, 1, 8), 0u) << Wave_LastErrorDetail();
  ASSERT_EQ(Wave_Record(id), 0u);
  Sleep_Ms(150);
  ASSERT_EQ(Wave_Stop(id), 0u);
  WaveStatus st;
  ASSERT_EQ(Wave_Status(id, st), 0u);
  ASSERT_GT(st.samplesWritten, 500u);
  for (std::uint32_t j = 0; j < st.samplesWritten; ++j) ASSERT_NEAR(raw[j], expected[j], 1) << j;
  EXPECT_EQ(Wave_Close(id), 0u);
}

TEST(AlsaBackendErrors, UnknownDevicesAreReportedByName) {
  std::vector<std::uint8_t> raw(16000);
  std::uint16_t id = 0;
  for (const char* name : {"kivo_no_such_pcm", "hw:29,0", "plughw:29,0"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Wave_Open(name, raw.data(), 16000, 4000, id), WAVERR_UNKNOWN_DEVICE);
    EXPECT_NE(Wave_LastErrorDetail().find(name), std::string::npos) << Wave_LastErrorDetail();
  }
  EXPECT_EQ(id, 0);
}

}  // namespace
