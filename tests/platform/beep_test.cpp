#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/beep.h"

using namespace std::chrono_literals;

namespace {

TEST(Beep, HistoryKeepsEveryBeepInOrderUntilCleared) {
  Beep_SetAudible(false);
  Beep_ClearHistory();
  Dos_Beep(1000, 100);
  Dos_Beep(500, 100);
  Dos_Beep(2000, 500);
  Dos_Beep(0, 0);  // not a sound, still a call the code made
  const std::vector<BeepRecord> want = {{1000, 100}, {500, 100}, {2000, 500}, {0, 0}};
  EXPECT_EQ(Beep_History(), want);
  Beep_ClearHistory();
  EXPECT_TRUE(Beep_History().empty());
  Dos_Beep(700, 10);
  EXPECT_EQ(Beep_History(), (std::vector<BeepRecord>{{700, 10}}));
}

TEST(Beep, AudibleBeepsReturnWithoutASoundCard) {
  Beep_SetAudible(true);
  Beep_ClearHistory();
  for (int i = 0; i < 100; ++i) Dos_Beep(1000, 100);
  EXPECT_EQ(Beep_History().size(), 100u);
  EXPECT_TRUE(Beep_WaitIdle(30s)) << "the player must get through its queue";
  Beep_SetAudible(false);
}

// A tone played on "default" when that output is ALSA's file plugin: the
// raw samples land in a file, where its length and pitch can be counted.
// The code runs in a fresh process, so that its environment decides how the
// beep module and ALSA start up.
struct ToneFile {
  std::string dir, conf, raw;
  ToneFile() {
    char tmpl[] = "/tmp/kivo-beep-XXXXXX";
    dir = ::mkdtemp(tmpl);
    conf = dir + "/asound.conf";
    raw = dir + "/tone.raw";
    std::ofstream(conf) << "pcm.!default { type file slave.pcm \"null\" file \"" << raw
                        << "\" format \"raw\" }\n";
  }
  ~ToneFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::vector<std::int16_t> Samples() const {
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> s;
    std::int16_t v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
    return s;
  }
};

// Cycles of the tone: rising zero crossings among the non-silent samples.
int Cycles(const std::vector<std::int16_t>& s) {
  int n = 0;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ++n;
  return n;
}

int Voiced(const std::vector<std::int16_t>& s) {
  std::size_t first = 0, last = s.size();
  while (first < last && s[first] == 0) ++first;
  while (last > first && s[last - 1] == 0) --last;
  return static_cast<int>(last - first);
}

// Ends the child with `code`, tidying its files first (exit runs no
// destructors of locals).
[[noreturn]] void ExitChild(const ToneFile& f, int code) {
  std::error_code ignored;
  std::filesystem::remove_all(f.dir, ignored);
  std::exit(code);
}

// Exit code of the child: 10 + cycles of the tone, or 10 when nothing sounded.
[[noreturn]] void BeepInChild(const ToneFile& f, bool silent, std::uint32_t hz, std::uint32_t ms) {
  ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + f.conf).c_str(), 1);
  if (silent) ::setenv("KIVO_SILENT", "1", 1);
  else ::unsetenv("KIVO_SILENT");
  Dos_Beep(hz, ms);
  if (!Beep_WaitIdle(10s)) ExitChild(f, 2);
  if (Beep_History() != std::vector<BeepRecord>{{hz, ms}}) ExitChild(f, 4);
  const std::vector<std::int16_t> s = f.Samples();
  if (s.empty()) ExitChild(f, 10);
  // 48000 frames per second is the player's rate; the length must match the
  // duration within the fade ramps before the cycles are worth counting.
  const int expectFrames = static_cast<int>(48 * ms);
  if (std::abs(Voiced(s) - expectFrames) > 48 * 10) ExitChild(f, 3);
  ExitChild(f, 10 + Cycles(s));
}

class BeepOutput : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BeepOutput, ToneOfTheRightPitchAndLengthReachesTheDefaultOutput) {
  ToneFile f;
  // 1000 Hz for 100 ms is 100 cycles; the fade ramps may cost one at each end.
  EXPECT_EXIT(BeepInChild(f, false, 1000, 100), ::testing::ExitedWithCode(110), "");
}

TEST_F(BeepOutput, KivoSilentKeepsTheOutputQuietButStillRecords) {
  ToneFile f;
  EXPECT_EXIT(BeepInChild(f, true, 1000, 100), ::testing::ExitedWithCode(10), "");
  EXPECT_EXIT(BeepInChild(f, false, 440, 50), ::testing::ExitedWithCode(32), "")
      << "the same child without KIVO_SILENT sounds (22 cycles)";
}

}  // namespace
