// The waveform device's own logic: the looping pass, result codes and
// their texts, the state rules. The backends have their own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/wave_in.h"
#include "platform/wave_in_internal.h"
#include "tools/demo_signal.h"
#include "wave_test_support.h"

namespace {

// The program registers the demo's signal at its start; so do these tests.
[[maybe_unused]] const bool demoRegistered = (Register_DemoSignal(), true);


constexpr std::uint8_t kUntouched = 0xEE;

// A pass over the first `capacity` bytes of a larger block, so that a write
// beyond the capacity would show in the guard bytes.
struct PassFixture {
  std::vector<std::uint8_t> block;
  WavePass pass;
  std::atomic<std::uint32_t> requested{0};
  std::uint32_t index = 0;  // of the next sample; each sample is its index mod 256

  PassFixture(std::uint32_t capacity, std::uint32_t length) : block(capacity + 64, kUntouched) {
    pass.raw = block.data();
    pass.capacity = capacity;
    requested = length;
    Pass_Begin(pass, length);
  }
  void Write(std::size_t count) {
    std::vector<std::uint8_t> s(count);
    for (auto& v : s) v = static_cast<std::uint8_t>(index++);
    Pass_Write(pass, requested, s.data(), s.size());
  }
  bool GuardIntact() const {
    for (std::size_t i = pass.capacity; i < block.size(); ++i)
      if (block[i] != kUntouched) return false;
    return true;
  }
};

TEST(WavePass, NewLengthTakesEffectAtTheNextPass) {
  PassFixture f(2000, 300);
  f.Write(450);  // pass 0 done, pass 1 at 150
  EXPECT_EQ(f.pass.passes, 1u);
  EXPECT_EQ(f.pass.position, 150u);
  f.requested = 500;
  f.Write(550);  // pass 1 keeps 300 bytes (ends at sample 600); pass 2 has 500 (600 … 1099)
  EXPECT_EQ(f.pass.passes, 2u);
  EXPECT_EQ(f.pass.length, 500u);
  EXPECT_EQ(f.pass.position, 400u);
  EXPECT_EQ(f.pass.written, 1000u);
  for (std::uint32_t j = 0; j < 400; ++j) ASSERT_EQ(f.block[j], static_cast<std::uint8_t>(600 + j)) << j;
  // Bytes 400 … 499 were never part of a pass yet; beyond 500 neither.
  for (std::uint32_t j = 400; j < 2000; ++j) ASSERT_EQ(f.block[j], kUntouched) << j;
  f.Write(100);  // completes pass 2: the next one starts at raw[0] again
  EXPECT_EQ(f.pass.passes, 3u);
  EXPECT_EQ(f.pass.position, 0u);
  EXPECT_EQ(f.block[499], static_cast<std::uint8_t>(1099));
  EXPECT_TRUE(f.GuardIntact());
}

TEST(WavePass, LengthsAreClampedToTheBuffer) {
  struct Case {
    std::uint32_t capacity, requested, expected;
  };
  const Case cases[] = {{100, 0, 1}, {100, 1, 1}, {100, 100, 100}, {100, 101, 100}, {100, 0xFFFFFFFFu, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    PassFixture f(c.capacity, c.requested);
    EXPECT_EQ(f.pass.length, c.expected);
    f.Write(1000);
    EXPECT_EQ(f.pass.passes, 1000u / c.expected);
    EXPECT_TRUE(f.GuardIntact());
    // A changed request is clamped the same way when the next pass begins.
    f.requested = c.requested == 0 ? 0xFFFFFFFFu : 0;
    f.Write(c.expected);
    EXPECT_EQ(f.pass.length, c.requested == 0 ? c.capacity : 1u);
    f.Write(1000);
    EXPECT_TRUE(f.GuardIntact());
  }
}

TEST(WaveDevice, ErrorTextsForEveryCode) {
  EXPECT_EQ(Wave_ErrorText(0), "");
  std::set<std::string> seen;
  for (std::uint32_t code = WAVERR_INVALID_DEVICE_ID; code <= WAVERR_DEVICE_FAILED; ++code) {
    SCOPED_TRACE(code);
    const std::string text = Wave_ErrorText(code);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 128u);
    EXPECT_TRUE(seen.insert(text).second) << "two codes share \"" << text << "\"";
  }
  EXPECT_EQ(Wave_ErrorText(4242), "Fehler 4242 des Aufnahmegeräts.");
  EXPECT_EQ(Wave_ErrorText(WAVERR_WAV_TRUNCATED), "Die Audiodatei ist unvollständig (abgeschnitten).");
}

TEST(WaveDevice, OpenRefusesWhatItCannotUse) {
  std::vector<std::uint8_t> raw(16000);
  std::uint16_t id = 77;
  struct Case {
    std::string name;
    std::uint8_t* buffer;
    std::uint32_t capacity;
    std::uint32_t code;
    std::string detailPart;
  };
  const Case cases[] = {
      {"", raw.data(), 16000, WAVERR_BAD_PARAMETER, ""},
      {"demo", nullptr, 16000, WAVERR_BAD_PARAMETER, ""},
      {"demo", raw.data(), 0, WAVERR_BAD_PARAMETER, ""},
      {"kivo_no_such_pcm", raw.data(), 16000, WAVERR_UNKNOWN_DEVICE, "kivo_no_such_pcm"},
      {"file:", raw.data(), 16000, WAVERR_FILE_NOT_FOUND, ""},
      {"file:/nonexistent/kivo.wav", raw.data(), 16000, WAVERR_FILE_NOT_FOUND, "/nonexistent/kivo.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Wave_Open(c.name, c.buffer, c.capacity, 4000, id), c.code);
    EXPECT_EQ(id, 77) << "the id is set on success only";
    EXPECT_FALSE(Wave_LastErrorDetail().empty());
    EXPECT_NE(Wave_LastErrorDetail().find(c.detailPart), std::string::npos) << Wave_LastErrorDetail();
  }
}

TEST(WaveDevice, StateRulesAndStaleIds) {
  std::vector<std::uint8_t> raw(16000);
  std::uint16_t a = 0, b = 0;
  ASSERT_EQ(Wave_Open("demo", raw.data(), 16000, 4000, a), 0u);
  EXPECT_EQ(Wave_LastErrorDetail(), "");
  ASSERT_EQ(Wave_Open("demo", raw.data(), 16000, 4000, b), 0u);
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);

  EXPECT_EQ(Wave_SetFormat(a, 11025, 1, 8), WAVERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(Wave_SetFormat(a, 8000, 2, 8), WAVERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(Wave_SetFormat(a, 8000, 1, 16), WAVERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(Wave_SetFormat(a, 8000, 1, 8), 0u);
  EXPECT_EQ(Wave_Pause(a), WAVERR_WRONG_STATE);
  EXPECT_EQ(Wave_Resume(a), WAVERR_WRONG_STATE);
  EXPECT_EQ(Wave_Stop(a), 0u);  // stopping an idle device is no error
  EXPECT_EQ(Wave_Record(a), 0u);
  EXPECT_EQ(Wave_Record(a), WAVERR_WRONG_STATE);
  EXPECT_EQ(Wave_SetFormat(a, 8000, 1, 8), WAVERR_WRONG_STATE);
  EXPECT_EQ(Wave_Resume(a), WAVERR_WRONG_STATE);
  EXPECT_EQ(Wave_Pause(a), 0u);
  EXPECT_EQ(Wave_Pause(a), WAVERR_WRONG_STATE);
  WaveStatus st;
  ASSERT_EQ(Wave_Status(a, st), 0u);
  EXPECT_TRUE(st.paused);
  EXPECT_FALSE(st.recording);
  EXPECT_EQ(Wave_Resume(a), 0u);
  ASSERT_EQ(Wave_Status(a, st), 0u);
  EXPECT_TRUE(st.recording);
  EXPECT_EQ(st.sourceRate, 8000u);
  EXPECT_EQ(Wave_Stop(a), 0u);
  ASSERT_EQ(Wave_Status(a, st), 0u);
  EXPECT_FALSE(st.recording);
  EXPECT_EQ(Wave_Record(a), 0u);  // recording again after a stop
  EXPECT_EQ(Wave_Close(a), 0u);   // closes a recording device

  std::uint32_t copied = 5;
  std::uint8_t dst[4];
  EXPECT_EQ(Wave_Close(a), WAVERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Wave_Record(a), WAVERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Wave_SetPassLength(a, 10), WAVERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Wave_SetTuning(a, 1500), WAVERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Wave_CopyRaw(a, dst, 4, copied), WAVERR_INVALID_DEVICE_ID);
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(Wave_Status(a, st), WAVERR_INVALID_DEVICE_ID);
  EXPECT_EQ(Wave_Status(0, st), WAVERR_INVALID_DEVICE_ID);

  // The other device is untouched by all this.
  EXPECT_EQ(Wave_CopyRaw(b, dst, 4, copied), 0u);
  EXPECT_EQ(copied, 4u);
  EXPECT_EQ(Wave_CopyRaw(b, nullptr, 4, copied), WAVERR_BAD_PARAMETER);
  EXPECT_EQ(Wave_Close(b), 0u);
}

// A call that found the device just before a concurrent close must not
// bring it back to life: a record that restarted its thread there left a
// running thread in a device nobody could close any more, and the last
// reference then destroyed it (the process aborted).
TEST(WaveDevice, CallsRacingACloseLeaveItClosed) {
  // A short recording opens in microseconds, so many rounds fit.
  wave_test::TempDir dir;
  const std::string device = "file:" + dir.File("short.wav");
  wave_test::Write_File(dir.File("short.wav"), wave_test::Wav_Bytes(wave_test::WavFields{}, wave_test::Counting(800)));
  std::vector<std::uint8_t> raw(16000);
  using Call = std::uint32_t (*)(std::uint16_t);
  const std::pair<const char*, Call> calls[] = {
      {"record", Wave_Record},
      {"format", [](std::uint16_t id) { return Wave_SetFormat(id, 8000, 1, 8); }},
      {"pause", Wave_Pause},
      {"stop", Wave_Stop},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    for (int round = 0; round < 150; ++round) {
      std::uint16_t id = 0;
      ASSERT_EQ(Wave_Open(device, raw.data(), 16000, 4000, id), 0u);
      if (call == Wave_Pause) {
        ASSERT_EQ(Wave_Record(id), 0u);
      }
      std::atomic<int> ready{0};
      std::uint32_t closeResult = 1, callResult = 1;
      std::thread closer([&] {
        ++ready;
        while (ready.load() < 2) {}
        closeResult = Wave_Close(id);
      });
      ++ready;
      while (ready.load() < 2) {}
      callResult = call(id);
      closer.join();
      EXPECT_EQ(closeResult, 0u);
      EXPECT_TRUE(callResult == 0 || callResult == WAVERR_INVALID_DEVICE_ID || callResult == WAVERR_WRONG_STATE)
          << callResult;
      // Whoever came first, the device is gone and writes nothing more.
      WaveStatus st;
      EXPECT_EQ(Wave_Status(id, st), WAVERR_INVALID_DEVICE_ID);
      std::fill(raw.begin(), raw.end(), 0x5A);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::uint8_t v) { return v == 0x5A; }));
      if (testing::Test::HasFailure()) return;
    }
  }
}

// What the system lists besides real capture devices: playback-only PCMs
// and ALSA's converter plugins, which wrap another PCM.
TEST(WaveDevice, OnlyCaptureDevicesAreOffered) {
  const struct {
    const char* name;
    const char* ioid;
    bool offered;
  } cases[] = {
      {"default", nullptr, true},          {"sysdefault:CARD=PCH", nullptr, true}, {"hw:CARD=PCH,DEV=0", nullptr, true},
      {"plughw:CARD=PCH,DEV=0", nullptr, true}, {"dsnoop:CARD=PCH,DEV=0", "Input", true}, {"pulse", nullptr, true},
      {"pipewire", nullptr, true},         {"front:CARD=PCH,DEV=0", "Output", false}, {"dmix:CARD=PCH,DEV=0", "Output", false},
      {"null", nullptr, false},            {"lavrate", nullptr, false},           {"samplerate", nullptr, false},
      {"speexrate", nullptr, false},       {"speex", nullptr, false},             {"upmix", nullptr, false},
      {"vdownmix", nullptr, false},        {"usbstream:CARD=PCH", nullptr, false}, {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Alsa_IsCaptureName(c.name, c.ioid), c.offered) << (c.name != nullptr ? c.name : "(none)");
  }
}

TEST(WaveDevice, NamesOfferedForChoice) {
  const std::vector<std::string> names = Wave_DeviceNames();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "default");
  EXPECT_EQ(names[1], "demo");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

}  // namespace

namespace {

TEST(WaveClock, CountsSamplesForAsLongAsAStationRuns) {
  using namespace std::chrono;
  const steady_clock::time_point start{};
  struct Case {
    nanoseconds span;
    std::uint64_t samples;
  };
  const Case cases[] = {
      {nanoseconds(0), 0},
      {nanoseconds(124'999), 0},  // just short of the first sample
      {nanoseconds(125'000), 1},
      {seconds(1), 8000},
      {seconds(1) + nanoseconds(999'999'999), 15999},
      // 27 days: past the point where nanoseconds × 8000 no longer fit in 64 bits.
      {hours(24 * 27), 24ull * 27 * 3600 * 8000},
      {hours(24 * 365 * 10) + milliseconds(500), 10ull * 365 * 24 * 3600 * 8000 + 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span.count());
    EXPECT_EQ(Wave_SamplesSince(start, start + c.span), c.samples);
  }
  EXPECT_EQ(Wave_SamplesSince(start + seconds(5), start), 0u);
}

}  // namespace
