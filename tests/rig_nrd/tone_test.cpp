// The driver's tone helper, played into ALSA's file plugin so that the
// samples can be checked: the default output is redirected for this process.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rig_nrd/nrd_tone.h"

namespace {

constexpr char kAlsaConf[] = "/usr/share/alsa/alsa.conf";

// Builds each sample from two bytes, low byte first, so the result doesn't depend on the host's
// byte order. An odd last byte is dropped, and an unreadable file gives an empty vector.
std::vector<std::int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  // The casts to an unsigned byte stop a low byte such as 0x80 from being sign-extended over the
  // high one.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  return samples;
}

TEST(RigNrdTone, PlaysTheRequestedToneOnTheDefaultOutput) {
  if (::access(kAlsaConf, R_OK) != 0) GTEST_SKIP() << "no ALSA configuration";
  // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
  char dir[] = "/tmp/rig_nrd_tone.XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string raw = std::string(dir) + "/tone.raw";
  const std::string conf = std::string(dir) + "/tone.conf";
  {
    std::ofstream out(conf);
    // The "!" replaces an existing default instead of merging with it. The null slave discards the
    // sound, and "raw" adds no header, so the file size gives the sample count.
    out << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << raw
        << "\"\n  format \"raw\"\n}\n";
  }
  ::setenv("ALSA_CONFIG_PATH", (std::string(kAlsaConf) + ":" + conf).c_str(), 1);

  struct Case { std::uint32_t hz; std::uint32_t ms; };
  for (Case c : {Case{1500, 100}, Case{500, 100}, Case{1000, 40}}) {
    ::unlink(raw.c_str());
    Tone_Sound(c.hz, c.ms);
    std::vector<std::int16_t> samples = ReadSamples(raw);
    // 16000 samples per second, mono.
    EXPECT_EQ(samples.size(), 16u * c.ms) << c.hz << " Hz";
    int crossings = 0, peak = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
      peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    // Two sign changes per period: 1500 Hz for 100 ms gives 300. The tolerance covers the cut-off
    // ends.
    const int expected = static_cast<int>(2 * c.hz * c.ms / 1000);
    EXPECT_NEAR(crossings, expected, 3) << c.hz << " Hz";
    EXPECT_GT(peak, 4000);
    EXPECT_LT(peak, 16000);
  }
  ::unsetenv("ALSA_CONFIG_PATH");
  ::unlink(raw.c_str());
  ::unlink(conf.c_str());
  ::rmdir(dir);
}

}  // namespace
