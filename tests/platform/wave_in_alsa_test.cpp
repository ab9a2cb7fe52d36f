// The ALSA backend for real, without a sound card: a capture PCM of
// alsa-lib's file plugin over the null device reads its samples from a raw
// file we wrote, through a configuration of our own (ALSA_CONFIG_PATH).
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/wave_in.h"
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
