// Live reception as kivo-decode runs it, in this test's own process so that
// the threads it leaves behind can be counted: the demo device sends the
// weather chart at 360 lines per minute, the reception runs on the real
// line clock and worker threads, the chart is saved at its stop signal and
// the picture still open when SIGTERM arrives is saved on the way out.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tools/decode_live.h"
#include "tools/siggen.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int Thread_Count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// A 1-bit picture file read with nothing but its documented layout (14-byte
// file header, 64-byte bitmap header, two colours, rows bottom-up padded to
// 32 bits): black[row][x], row 0 the top line.
struct Picture {
  std::uint32_t cx = 0, cy = 0;
  std::vector<std::vector<std::uint8_t>> black;
};

bool Read_Picture(const fs::path& path, Picture& p) {
  std::ifstream in(path, std::ios::binary);
  const std::string b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (b.size() < 86 || b[0] != 'B' || b[1] != 'M' || b[28] != 1) return false;
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
  };
  p.cx = u32(18);
  p.cy = u32(22);
  const auto brightness = [&](std::size_t entry) {
    const std::size_t at = 78 + 4 * entry;
    return static_cast<unsigned char>(b[at]) + static_cast<unsigned char>(b[at + 1]) +
           static_cast<unsigned char>(b[at + 2]);
  };
  const int blackBit = brightness(1) < brightness(0) ? 1 : 0;
  const std::size_t stride = (p.cx + 31) / 32 * 4;
  const std::uint32_t offBits = u32(10);
  if (b.size() < offBits + stride * p.cy) return false;
  p.black.assign(p.cy, std::vector<std::uint8_t>(p.cx));
  for (std::uint32_t f = 0; f < p.cy; ++f) {
    for (std::uint32_t x = 0; x < p.cx; ++x) {
      const int bit = static_cast<unsigned char>(b[offBits + f * stride + x / 8]) >> (7 - x % 8) & 1;
      p.black[p.cy - 1 - f][x] = bit == blackBit;
    }
  }
  return true;
}

// The best balanced agreement (mean of the black and the white hit rates)
// of the sent chart with the received picture, over where its first row
// and its first content pixel may have landed. A live row is taken from the
// sound card's looping pass as it stands at the line clock's tick, so the
// part of it beyond the pass's write position is one line older: a black
// pixel of the chart counts as received when the picture has it in the same
// column within one line. The chart's thin lines keep even a perfect
// decoding below 1 (a decoded recording of it gets about 0.93 this way, the
// same picture upside down about 0.72). A sparse grid is enough.
double Chart_Agreement(const Picture& got, const GreyImage& sent, int contentSamples) {
  double best = 0;
  // Before the chart: what was left of the start signal when it was
  // recognised (some 20 lines) and 30 phasing lines; the line-start pulse
  // at the end of each line, so the content begins near its first pixel.
  for (int first = 20; first + sent.height < static_cast<int>(got.cy) && first <= 100; ++first) {
    for (int shift = 0; shift <= 80; shift += 2) {
      long hits[2] = {0, 0}, totals[2] = {0, 0};
      for (int r = 0; r < sent.height; r += 2) {
        const auto y = static_cast<std::size_t>(first + r);
        for (int j = 0; j < contentSamples && shift + j < static_cast<int>(got.cx); j += 5) {
          const auto at = static_cast<std::size_t>(shift + j);
          const int x = j * sent.width / contentSamples;
          const int black = sent.pixels[static_cast<std::size_t>(r * sent.width + x)] < 128;
          ++totals[black];
          if (black == 1) {
            hits[1] += got.black[y - 1][at] || got.black[y][at] || got.black[y + 1][at];
          } else {
            hits[0] += !got.black[y][at];
          }
        }
      }
      if (totals[0] == 0 || totals[1] == 0) continue;
      best = std::max(best, 0.5 * (static_cast<double>(hits[0]) / totals[0] +
                                   static_cast<double>(hits[1]) / totals[1]));
    }
  }
  return best;
}

struct SavedLine {
  std::string bitmap, png;
  int lines = 0;
};

// The lines the reception printed for its pictures.
std::vector<SavedLine> Saved_Lines(const std::string& out) {
  std::vector<SavedLine> saved;
  const std::regex line(R"((\S+\.BMP), (\S+\.png)  (\d+) lines  \d\d:\d\d:\d\d - \d\d:\d\d:\d\d)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    saved.push_back({(*it)[1], (*it)[2], std::stoi((*it)[3])});
  }
  return saved;
}

// For the test's own threads: the end signals are the reception's alone.
void Block_EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

class LiveReceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kivo-live-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    home = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(home);
    fs::remove_all(dir);
  }
  fs::path dir, home;
};

TEST_F(LiveReceptionTest, DemoChartIsSavedAtItsStopAndTheOpenPictureAtSigtermWithNoThreadLeft) {
  // ThreadSanitizer starts a helper thread of its own at the first thread
  // the process creates: one made and joined here first keeps it out of
  // the comparison.
  std::thread([] {}).join();
  const int threadsBefore = Thread_Count();
  // Waits for the first picture file, lets the next transmission's picture
  // begin, then ends the reception as a service manager would. Its own
  // thread keeps the end signals blocked: only the reception's signalfd may
  // take them.
  std::atomic<bool> firstSeen{false};
  std::thread signaller([&] {
    Block_EndSignals();
    // The demo at 360 lines per minute lasts 51 s; its stop signal begins 36 s in.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!firstSeen && std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(dir)) firstSeen = firstSeen || e.path().extension() == ".BMP";
      std::this_thread::sleep_for(200ms);
    }
    // The next start signal comes 16 s after the stop: some 6 s of its picture.
    if (firstSeen) std::this_thread::sleep_for(22s);
    ::kill(::getpid(), SIGTERM);
  });

  LiveOptions o;
  o.device = "demo";
  o.lpm = 360;
  o.blackHz = 1500;  // the demo is a standard broadcast
  o.png = true;
  ::testing::internal::CaptureStdout();
  const int status = Receive_Live(o);
  const std::string out = ::testing::internal::GetCapturedStdout();
  signaller.join();
  std::fputs(out.c_str(), stdout);  // what the reception printed, for the log

  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(firstSeen) << "no picture within two minutes\n" << out;
  EXPECT_EQ(Thread_Count(), threadsBefore) << "threads left by the reception";
  EXPECT_NE(out.find("2 pictures saved"), std::string::npos) << out;
  EXPECT_NE(out.find("ended by SIGTERM"), std::string::npos) << out;

  const std::vector<SavedLine> saved = Saved_Lines(out);
  ASSERT_EQ(saved.size(), 2u) << out;
  for (const SavedLine& s : saved) {
    EXPECT_TRUE(fs::exists(dir / s.bitmap)) << s.bitmap;
    EXPECT_TRUE(fs::exists(dir / s.png)) << s.png;
  }
  // The whole first transmission: what was left of the start signal, 30
  // phasing lines, the 150 lines of the chart, the stop signal until it
  // was recognised.
  EXPECT_GE(saved[0].lines, 180);
  EXPECT_LE(saved[0].lines, 240);
  // The second was cut by the signal a few seconds into its picture.
  EXPECT_GT(saved[1].lines, 0);
  EXPECT_LT(saved[1].lines, saved[0].lines);

  Picture first;
  ASSERT_TRUE(Read_Picture(dir / saved[0].bitmap, first));
  EXPECT_EQ(first.cx, 1333u);  // 8000 × 60 ÷ 360 samples a line
  EXPECT_EQ(first.cy, static_cast<std::uint32_t>(saved[0].lines));
  const GreyImage chart = Draw_Weather_Chart(1720, 150);
  // Of each 1333-sample line the first 67 are the line-start pulse. The
  // demo device makes its samples as the clock runs, so the live chart
  // varies from run to run: 0.82 to 0.89 measured alone on a two-core
  // machine (a recording of the same chart decodes above 0.95 elsewhere);
  // a chain that lost the chart, its line start or its rows gives 0.5 to
  // 0.7.
  const double agreement = Chart_Agreement(first, chart, 1333 - 67);
  std::printf("live chart agreement (balanced): %.4f\n", agreement);
  EXPECT_GE(agreement, 0.8);
}

// Mode h: the start signal begins the picture, the stop saves it and ends
// the run; the reception then ends by itself.
TEST_F(LiveReceptionTest, HalfAutomaticModeEndsByItselfAfterItsPicture) {
  std::thread([] {}).join();  // the sanitizer's helper thread, as above
  const int threadsBefore = Thread_Count();
  // Should the reception not end, the test fails instead of hanging.
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    Block_EndSignals();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    if (!ended) ::kill(::getpid(), SIGTERM);
  });

  LiveOptions o;
  o.device = "demo";
  o.mode = 3;
  o.lpm = 360;
  o.blackHz = 1500;
  ::testing::internal::CaptureStdout();
  const int status = Receive_Live(o);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ended = true;
  watchdog.join();
  std::fputs(out.c_str(), stdout);

  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("1 picture saved"), std::string::npos) << out;
  EXPECT_NE(out.find("ended by the end of the picture"), std::string::npos) << out;
  EXPECT_EQ(Thread_Count(), threadsBefore) << "threads left by the reception";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"((MET\S*\.BMP)  (\d+) lines  )"))) << out;
  EXPECT_TRUE(fs::exists(dir / m[1].str()));
  EXPECT_GE(std::stoi(m[2]), 180);
  EXPECT_LE(std::stoi(m[2]), 240);
}

}  // namespace
