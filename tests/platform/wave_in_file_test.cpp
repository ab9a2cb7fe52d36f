// WAV files: the reader (formats, rates, refusals) and the "file:" backend
// playing a file in real time into the looping pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <numbers>

#include <sndfile.h>

#include "platform/audio_reader.h"
#include "platform/wave_in.h"
#include "dsp/tuning.h"
#include "tools/siggen.h"
#include "wave_test_support.h"

namespace {

using namespace wave_test;

// Half a second of black (1500 Hz), half a second of white (2300 Hz).
FaxTransmission Two_Tones() {
  FaxTransmission tx;
  tx.segments = {Constant_Level(0, 0.5), Constant_Level(1, 0.5)};
  return tx;
}

struct FormatCase {
  int bits, channels, rate;
};

std::string Name(const FormatCase& c) {
  return std::to_string(c.bits) + "bit_" + std::to_string(c.channels) + "ch_" + std::to_string(c.rate);
}

class WavFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(WavFormats, ConvertedTo8000HzEightBitMono) {
  const FormatCase c = GetParam();
  TempDir dir;
  const std::string path = dir.File("tones.wav");
  AudioFormat format;
  format.samplesPerSecond = c.rate;
  format.bitsPerSample = c.bits;
  format.channels = c.channels;
  std::string error;
  ASSERT_TRUE(Write_Wav(path, Two_Tones(), format, error)) << error;

  AudioReader reader;
  ASSERT_EQ(Audio_OpenReader(path, 0, reader, error), 0u) << error;
  EXPECT_EQ(reader.info.samplesPerSecond, static_cast<std::uint32_t>(c.rate));
  EXPECT_EQ(reader.info.channels, c.channels);
  EXPECT_NE(reader.info.format.find(c.bits == 8 ? "Unsigned 8 bit PCM" : "Signed 16 bit PCM"), std::string::npos)
      << reader.info.format;
  EXPECT_EQ(reader.info.frames, static_cast<std::uint64_t>(c.rate));
  EXPECT_EQ(reader.info.outputSamples, 8000u);

  std::vector<std::uint8_t> s;
  ASSERT_EQ(Audio_Read(path, s, error), 0u) << error;
  ASSERT_EQ(s.size(), 8000u);
  // Black and white at their frequencies, at 0.7 of full scale (±89).
  EXPECT_NEAR(Zero_Crossing_Hz(s.data() + 400, 3200, 128.0), 1500.0, 1.0);
  EXPECT_NEAR(Zero_Crossing_Hz(s.data() + 4400, 3200, 128.0), 2300.0, 1.0);
  for (int half = 0; half < 2; ++half) {
    const auto [lo, hi] = std::minmax_element(s.begin() + 400 + 4000 * half, s.begin() + 3600 + 4000 * half);
    EXPECT_NEAR(*hi, 217, 3);
    EXPECT_NEAR(*lo, 39, 3);
  }

  // The tuned read of a standard broadcast: black to 1900 Hz, white to 1100.
  ASSERT_EQ(Audio_Read(path, s, error, 1500), 0u) << error;
  EXPECT_NEAR(Zero_Crossing_Hz(s.data() + 400, 3200, 128.0), 1900.0, 1.0);
  EXPECT_NEAR(Zero_Crossing_Hz(s.data() + 4400, 3200, 128.0), 1100.0, 1.0);

  if (c.rate == 8000) {
    // At the device's own rate nothing is filtered: the samples are the
    // generator's, exactly for 8 bits, to the last bit of rounding for 16.
    std::vector<std::uint8_t> expected;
    const std::vector<float> audio = Render_Audio_All(Two_Tones(), AudioFormat{});
    Encode_Audio(audio.data(), audio.size(), AudioFormat{}, expected);
    ASSERT_EQ(Audio_Read(path, s, error), 0u);
    ASSERT_EQ(s.size(), expected.size());
    for (std::size_t i = 0; i < s.size(); ++i)
      ASSERT_NEAR(s[i], expected[i], c.bits == 8 ? 0 : 1) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    BitsChannelsRates, WavFormats,
    testing::Values(FormatCase{8, 1, 8000}, FormatCase{8, 2, 8000}, FormatCase{16, 1, 8000},
                    FormatCase{16, 2, 8000}, FormatCase{8, 1, 11025}, FormatCase{8, 2, 11025},
                    FormatCase{16, 1, 11025}, FormatCase{16, 2, 11025}, FormatCase{8, 1, 44100},
                    FormatCase{8, 2, 44100}, FormatCase{16, 1, 44100}, FormatCase{16, 2, 44100},
                    FormatCase{8, 1, 48000}, FormatCase{8, 2, 48000}, FormatCase{16, 1, 48000},
                    FormatCase{16, 2, 48000}),
    [](const testing::TestParamInfo<FormatCase>& info) { return Name(info.param); });

// Encodes a 1700 Hz tone of amplitude 0.5 as the given sample coding.
std::vector<std::uint8_t> Tone_Bytes(int bits, bool isFloat, int channels, int rate, int frames) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < frames; ++i) {
    const double x = 0.5 * std::sin(2.0 * std::numbers::pi * 1700.0 * i / rate);
    for (int ch = 0; ch < channels; ++ch) {
      if (isFloat) {
        const float f = static_cast<float>(x);
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        Put32(v, b);
      } else if (bits == 24) {
        const auto s = static_cast<std::int32_t>(std::lround(x * 8388607.0));
        v.push_back(static_cast<std::uint8_t>(s));
        v.push_back(static_cast<std::uint8_t>(s >> 8));
        v.push_back(static_cast<std::uint8_t>(s >> 16));
      } else {
        Put32(v, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(x * 2147483647.0))));
      }
    }
  }
  return v;
}

TEST(WavReader, WiderSamplesFloatAndExtensibleHeaders) {
  TempDir dir;
  struct Case {
    const char* name;
    std::uint16_t tag;
    int bits;
    bool isFloat;
    int channels;
    int rate;
  };
  const Case cases[] = {
      {"pcm24", 1, 24, false, 1, 16000},
      {"pcm32", 1, 32, false, 2, 22050},
      {"float32", 3, 32, true, 1, 8000},
      {"extensible24", 0xFFFE, 24, false, 2, 8000},
      {"extensible_float", 0xFFFE, 32, true, 1, 96000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavFields f;
    f.formatTag = c.tag;
    f.bits = static_cast<std::uint16_t>(c.bits);
    f.channels = static_cast<std::uint16_t>(c.channels);
    f.rate = static_cast<std::uint32_t>(c.rate);
    std::vector<std::uint8_t> bytes = Wav_Bytes(f, Tone_Bytes(c.bits, c.isFloat, c.channels, c.rate, c.rate / 2));
    if (c.tag == 0xFFFE) {
      // Grow the format chunk to 40 bytes: cbSize 22, valid bits, channel
      // mask, sub-format GUID (PCM 1 or float 3) with the standard tail.
      std::vector<std::uint8_t> ext;
      Put16(ext, 22);
      Put16(ext, static_cast<std::uint32_t>(c.bits));
      Put32(ext, c.channels == 1 ? 4 : 3);
      Put16(ext, c.isFloat ? 3 : 1);
      const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
      ext.insert(ext.end(), tail, tail + 14);
      bytes.insert(bytes.begin() + 36, ext.begin(), ext.end());
      bytes[16] = 40;
      const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
      for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
    }
    const std::string path = dir.File(std::string(c.name) + ".wav");
    Write_File(path, bytes);
    std::vector<std::uint8_t> s;
    std::string error;
    ASSERT_EQ(Audio_Read(path, s, error), 0u) << error;
    ASSERT_EQ(s.size(), 4000u);
    EXPECT_NEAR(Zero_Crossing_Hz(s.data() + 200, 3600, 128.0), 1700.0, 1.0);
    const auto [lo, hi] = std::minmax_element(s.begin() + 200, s.end() - 200);
    EXPECT_NEAR(*hi, 128 + 64, 2);  // 0.5 of full scale
    EXPECT_NEAR(*lo, 128 - 64, 2);
  }
}

TEST(WavReader, ResamplingKeepsTheBandAndStopsAliases) {
  // A tone at `hz` in a 16-bit file at `rate`, amplitude 0.5 (±64 in 8 bits).
  // Tones that would fold into 0 … 4000 Hz must vanish (below −60 dB they
  // round to the midpoint); tones inside the band keep their amplitude.
  TempDir dir;
  struct Case {
    int rate;
    double hz;
    int swing;  // expected peak deviation from 128, ±1
  };
  const Case cases[] = {{44100, 2800, 64}, {48000, 300, 64}, {44100, 4600, 0},
                        {48000, 6000, 0},  {11025, 5000, 0}, {96000, 12500, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
    std::vector<std::uint8_t> data;
    for (int i = 0; i < c.rate / 2; ++i)
      Put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                      std::lround(0.5 * 32767.0 * std::sin(2.0 * std::numbers::pi * c.hz * i / c.rate)))));
    WavFields f;
    f.bits = 16;
    f.rate = static_cast<std::uint32_t>(c.rate);
    const std::string path = dir.File("tone.wav");
    Write_File(path, Wav_Bytes(f, data));
    std::vector<std::uint8_t> s;
    std::string error;
    ASSERT_EQ(Audio_Read(path, s, error), 0u) << error;
    int swing = 0;
    for (std::size_t i = 100; i + 100 < s.size(); ++i) swing = std::max(swing, std::abs(s[i] - 128));
    EXPECT_NEAR(swing, c.swing, 1);
  }
}

TEST(WavReader, BrokenAndTruncatedFilesAreRefusedWithTheLibrarysReason) {
  TempDir dir;
  const std::vector<std::uint8_t> samples = Counting(800);
  const std::vector<std::uint8_t> good = Wav_Bytes(WavFields{}, samples);
  auto with = [&](auto change) {
    WavFields f;
    change(f);
    return Wav_Bytes(f, samples);
  };
  std::vector<std::uint8_t> noFmt = good;
  noFmt.erase(noFmt.begin() + 12, noFmt.begin() + 36);  // drop the format chunk

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t code;
    std::string phrase;  // from libsndfile's own message
  };
  const std::vector<Case> cases = {
      {"empty", {}, WAVERR_NOT_WAV, "Format not recognised"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, WAVERR_NOT_WAV, "Format not recognised"},
      {"cut_in_header", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), WAVERR_WAV_BROKEN, "'data'"},
      {"no_format", noFmt, WAVERR_WAV_BROKEN, "'data'"},
      {"unknown_tag", with([](WavFields& f) { f.formatTag = 0x1234; }), WAVERR_WAV_BROKEN, "'fmt '"},
      {"no_channels", with([](WavFields& f) { f.channels = 0; }), WAVERR_WAV_BROKEN, "channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name + ".wav");
    Write_File(path, c.bytes);
    AudioReader reader;
    std::string error;
    EXPECT_EQ(Audio_OpenReader(path, 0, reader, error), c.code) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.phrase), std::string::npos) << error;
    std::vector<std::uint8_t> s{1, 2, 3};
    EXPECT_EQ(Audio_Read(path, s, error), c.code);
    EXPECT_TRUE(s.empty());
    // The device refuses the file at open, with the same code.
    std::vector<std::uint8_t> raw(100);
    std::uint16_t id = 0;
    EXPECT_EQ(Wave_Open("file:" + path, raw.data(), 100, 100, id), c.code);
    EXPECT_EQ(id, 0);
  }
  // The good file itself reads, and a directory or a missing file do not.
  const std::string goodPath = dir.File("good.wav");
  Write_File(goodPath, good);
  std::vector<std::uint8_t> s;
  std::string error;
  ASSERT_EQ(Audio_Read(goodPath, s, error), 0u) << error;
  EXPECT_EQ(s, samples);
  EXPECT_EQ(Audio_Read(dir.path.string(), s, error), WAVERR_FILE_READ);
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
  EXPECT_EQ(Audio_Read(dir.File("missing.wav"), s, error), WAVERR_FILE_NOT_FOUND);
  EXPECT_NE(error.find("missing.wav"), std::string::npos);
}

// An interrupted recording (or one still being copied) ends before its
// header says: what is there is read, and the reader says it was cut.
TEST(WavReader, CutOffRecordingIsReadAsFarAsItGoes) {
  TempDir dir;
  const std::vector<std::uint8_t> samples = Counting(800);
  const std::vector<std::uint8_t> good = Wav_Bytes(WavFields{}, samples);
  std::vector<std::uint8_t> longerClaim = good;
  longerClaim[40] = 0x00;  // data size 4096: more than the file holds
  longerClaim[41] = 0x10;
  std::vector<std::uint8_t> streaming = good;  // what a recorder writing to a pipe leaves
  for (int i = 40; i < 44; ++i) streaming[static_cast<std::size_t>(i)] = 0xFF;
  // 100 whole frames and half of one. Copied rather than shrunk with
  // resize(): GCC 12 at -O3 cannot see that the size is above 398 and warns
  // of a memset of nearly 2^64 bytes in resize's growing branch.
  const std::vector<std::uint8_t> stereo = Wav_Bytes(WavFields{.channels = 2, .bits = 16}, Counting(800));
  const std::vector<std::uint8_t> stereoHalfFrame(stereo.begin(), stereo.end() - 398);

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t frames, promised;
    bool cut;  // the reader can tell (a streaming header announces nothing)
  };
  const std::vector<Case> cases = {
      {"cut_in_data", std::vector<std::uint8_t>(good.begin(), good.end() - 100), 700, 800, true},
      {"size_too_large", longerClaim, 800, 4096, true},
      {"streaming", streaming, 800, 800, false},
      {"half_frame", stereoHalfFrame, 100, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name + ".wav");
    Write_File(path, c.bytes);
    AudioReader reader;
    std::string error;
    ASSERT_EQ(Audio_OpenReader(path, 0, reader, error), 0u) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(reader.info.cutShort, c.cut);
    EXPECT_EQ(reader.info.frames, c.frames);
    EXPECT_EQ(reader.info.promisedFrames, c.promised);
    std::vector<std::uint8_t> s;
    ASSERT_EQ(Audio_Read(path, s, error), 0u) << error;
    ASSERT_EQ(s.size(), c.frames);
    if (c.name != "half_frame") {
      EXPECT_TRUE(std::equal(s.begin(), s.end(), samples.begin()));
    }
    // The device plays it too.
    std::vector<std::uint8_t> raw(100);
    std::uint16_t id = 0;
    ASSERT_EQ(Wave_Open("file:" + path, raw.data(), 100, 100, id), 0u);
    EXPECT_EQ(Wave_Close(id), 0u);
  }
  AudioReader reader;
  std::string error;
  const std::string goodPath = dir.File("good.wav");
  Write_File(goodPath, good);
  ASSERT_EQ(Audio_OpenReader(goodPath, 0, reader, error), 0u) << error;
  EXPECT_FALSE(reader.info.cutShort);
  EXPECT_EQ(reader.info.promisedFrames, 800u);
}

// Opening a pipe for reading waits for a writer, for ever if none comes;
// a recording must be a regular file.
TEST(WavReader, AnythingButARegularFileIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null"), dir.path.string()}) {
    SCOPED_TRACE(path);
    auto opened = std::async(std::launch::async, [path] {
      AudioReader reader;
      std::string error;
      const std::uint32_t rc = Audio_OpenReader(path, 0, reader, error);
      return std::make_pair(rc, error);
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Free the hung open with a writer so that the test can end.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << "the open hangs";
      opened.wait();
      continue;
    }
    const auto [rc, error] = opened.get();
    EXPECT_EQ(rc, WAVERR_FILE_READ);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  std::vector<std::uint8_t> raw(100);
  std::uint16_t id = 0;
  EXPECT_EQ(Wave_Open("file:" + fifo, raw.data(), 100, 100, id), WAVERR_FILE_READ);
}

TEST(WavReader, StreamingInAnyBlocksGivesTheWholeRead) {
  TempDir dir;
  const std::string path = dir.File("tones.wav");
  AudioFormat format;
  format.samplesPerSecond = 44100;
  format.bitsPerSample = 16;
  std::string error;
  ASSERT_TRUE(Write_Wav(path, Two_Tones(), format, error)) << error;
  std::vector<std::uint8_t> whole;
  ASSERT_EQ(Audio_Read(path, whole, error, 1500), 0u);
  AudioReader reader;
  ASSERT_EQ(Audio_OpenReader(path, 1500, reader, error), 0u);
  std::vector<std::uint8_t> parts;
  std::size_t step = 1;
  for (;;) {
    std::uint8_t buf[700];
    const std::size_t n = Audio_ReadSamples(reader, buf, step, error);
    ASSERT_TRUE(error.empty()) << error;
    if (n == 0) break;
    parts.insert(parts.end(), buf, buf + n);
    step = step * 7 % 691 + 1;
  }
  EXPECT_EQ(parts, whole);
}

// Formats beyond WAV come through the library: a 1700 Hz tone as FLAC,
// Ogg Vorbis, AIFF, AU and MP3 (where this libsndfile writes it) at 22050
// Hz stereo reads back as the same tone at 8000 Hz mono.
TEST(AudioReader, EveryFormatTheLibraryWritesReadsBack) {
  TempDir dir;
  struct Case {
    const char* name;
    int format;
  } cases[] = {{"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
               {"tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},  {"tone.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
               {"tone.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},    {"tone.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_32},
               {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
  constexpr int kRate = 22050;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = c.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr && (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) continue;  // built without MP3
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames;
    for (int i = 0; i < kRate; ++i) {
      const auto v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1700.0 * i / kRate));
      frames.push_back(v);
      frames.push_back(v);
    }
    ASSERT_EQ(sf_writef_float(f, frames.data(), kRate), kRate);
    ASSERT_EQ(sf_close(f), 0);

    std::vector<std::uint8_t> s;
    std::string error;
    ASSERT_EQ(Audio_Read(path, s, error), 0u) << error;
    ASSERT_NEAR(static_cast<double>(s.size()), 8000.0, 8000.0 * 0.05);  // coders may pad the end
    EXPECT_NEAR(Zero_Crossing_Hz(s.data() + 1000, 6000, 128.0), 1700.0, 2.0);
    const auto [lo, hi] = std::minmax_element(s.begin() + 1000, s.begin() + 7000);
    // Half of full scale; the lossy coders overshoot a little.
    EXPECT_NEAR(*hi, 128 + 64, 5);
    EXPECT_NEAR(*lo, 128 - 64, 5);
    // The device plays it too.
    std::vector<std::uint8_t> raw(100);
    std::uint16_t id = 0;
    ASSERT_EQ(Wave_Open("file:" + path, raw.data(), 100, 100, id), 0u) << Wave_LastErrorDetail();
    WaveStatus st;
    ASSERT_EQ(Wave_Status(id, st), 0u);
    EXPECT_EQ(st.sourceRate, static_cast<std::uint32_t>(kRate));
    EXPECT_EQ(Wave_Close(id), 0u);
  }
}

// ---------------------------------------------------------------- the "file:" backend

// A device on a WAV file of 8-bit 8000 Hz samples, with its raw buffer
// guarded by bytes that must stay untouched.
struct FileDevice {
  TempDir dir;
  std::vector<std::uint8_t> raw;
  std::uint32_t capacity;
  std::uint16_t id = 0;

  FileDevice(const std::vector<std::uint8_t>& samples, std::uint32_t capacity_, std::uint32_t pass)
      : raw(capacity_ + 16, 0xEE), capacity(capacity_) {
    const std::string path = dir.File("in.wav");
    Write_File(path, Wav_Bytes(WavFields{}, samples));
    EXPECT_EQ(Wave_Open("file:" + path, raw.data(), capacity, pass, id), 0u) << Wave_LastErrorDetail();
    EXPECT_EQ(Wave_SetFormat(id, 8000, 1, 8), 0u);
  }
  ~FileDevice() {
    if (id != 0) Wave_Close(id);
  }
  WaveStatus Status() const {
    WaveStatus st;
    EXPECT_EQ(Wave_Status(id, st), 0u);
    return st;
  }
};

TEST(FileBackend, PlaysInRealTimeIntoTheLoopingPass) {
  FileDevice d(Counting(16000), 4000, 1000);
  const double seconds = Seconds_Of([&] {
    ASSERT_EQ(Wave_Record(d.id), 0u);
    Sleep_Ms(250);
    ASSERT_EQ(Wave_Stop(d.id), 0u);
  });
  const WaveStatus st = d.Status();
  // Never ahead of the clock; behind it only on a machine far too busy.
  EXPECT_LE(st.samplesWritten, seconds * 8000);
  EXPECT_GE(st.samplesWritten, 1000u);
  EXPECT_EQ(st.passesCompleted, st.samplesWritten / 1000);
  EXPECT_EQ(st.writePosition, st.samplesWritten % 1000);
  EXPECT_EQ(st.sourceRate, 8000u);
  // Before the write position the newest samples, after it the previous pass.
  const std::uint64_t start = st.samplesWritten - st.writePosition;
  for (std::uint32_t j = 0; j < 1000; ++j) {
    const std::uint64_t index = j < st.writePosition ? start + j : start - 1000 + j;
    ASSERT_EQ(d.raw[j], static_cast<std::uint8_t>(index)) << j;
  }
  for (std::size_t j = 1000; j < d.raw.size(); ++j) ASSERT_EQ(d.raw[j], 0xEE) << j;
}

TEST(FileBackend, EndsInSilence) {
  FileDevice d(Counting(400), 4000, 4000);
  const double seconds = Seconds_Of([&] {
    ASSERT_EQ(Wave_Record(d.id), 0u);
    Sleep_Ms(150);
    ASSERT_EQ(Wave_Stop(d.id), 0u);
  });
  const WaveStatus st = d.Status();
  ASSERT_GT(st.samplesWritten, 600u);
  ASSERT_LE(st.samplesWritten, std::min(seconds * 8000, 4000.0));
  for (std::uint32_t j = 0; j < st.samplesWritten; ++j)
    ASSERT_EQ(d.raw[j], j < 400 ? static_cast<std::uint8_t>(j) : 128) << j;
  for (std::size_t j = st.samplesWritten; j < d.raw.size(); ++j) ASSERT_EQ(d.raw[j], 0xEE) << j;
}

// The end of the recording is told only once its last sample is in the
// raw buffer, and never for the demo, which does not end.
TEST(FileBackend, TellsWhenTheLastSampleHasBeenWritten) {
  FileDevice d(Counting(800), 4000, 4000);
  EXPECT_FALSE(d.Status().sourceEnded);
  ASSERT_EQ(Wave_Record(d.id), 0u);
  WaveStatus st;
  for (int i = 0; i < 200 && !(st = d.Status()).sourceEnded; ++i) Sleep_Ms(5);
  ASSERT_TRUE(st.sourceEnded);
  EXPECT_GE(st.samplesWritten, 800u) << "ended only after the last sample";
  for (std::uint32_t j = 0; j < 800; ++j) ASSERT_EQ(d.raw[j], static_cast<std::uint8_t>(j)) << j;
  ASSERT_EQ(Wave_Stop(d.id), 0u);
  EXPECT_TRUE(d.Status().sourceEnded) << "a stopped device still knows";
}

TEST(FileBackend, PassLengthChangeWaitsForTheNextPass) {
  FileDevice d(Counting(24000), 4000, 1000);
  ASSERT_EQ(Wave_Record(d.id), 0u);
  Sleep_Ms(60);
  const WaveStatus before = d.Status();
  ASSERT_EQ(Wave_SetPassLength(d.id, 1500), 0u);
  Sleep_Ms(400);
  ASSERT_EQ(Wave_Stop(d.id), 0u);
  const WaveStatus st = d.Status();
  ASSERT_EQ(st.passLength, 1500u);
  // The pass in progress when the length changed (or the next, if it ended
  // just then) kept 1000 bytes; from there on every pass had 1500.
  const std::uint64_t start = st.samplesWritten - st.writePosition;
  bool onGrid = false;
  for (std::uint64_t oldPasses : {before.passesCompleted + 1, before.passesCompleted + 2})
    onGrid = onGrid || (start >= 1000 * oldPasses && (start - 1000 * oldPasses) % 1500 == 0);
  EXPECT_TRUE(onGrid) << "current pass began at sample " << start;
  for (std::uint32_t j = 0; j < st.writePosition; ++j)
    ASSERT_EQ(d.raw[j], static_cast<std::uint8_t>(start + j)) << j;
}

TEST(FileBackend, PauseHoldsTheBufferAndCloseStopsWriting) {
  // A slow ramp: one step every 64 samples, so a gap in the source shows.
  std::vector<std::uint8_t> ramp(16000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i / 64);
  FileDevice d(ramp, 16000, 16000);
  ASSERT_EQ(Wave_Record(d.id), 0u);
  Sleep_Ms(100);
  ASSERT_EQ(Wave_Pause(d.id), 0u);
  const WaveStatus paused = d.Status();
  EXPECT_TRUE(paused.paused);
  std::vector<std::uint8_t> held(16000), later(16000);
  std::uint32_t copied = 0;
  ASSERT_EQ(Wave_CopyRaw(d.id, held.data(), 16000, copied), 0u);
  EXPECT_EQ(copied, 16000u);
  Sleep_Ms(100);
  EXPECT_EQ(d.Status().samplesWritten, paused.samplesWritten);
  ASSERT_EQ(Wave_CopyRaw(d.id, later.data(), 16000, copied), 0u);
  EXPECT_EQ(later, held);

  ASSERT_EQ(Wave_Resume(d.id), 0u);
  Sleep_Ms(100);
  const std::uint32_t w = static_cast<std::uint32_t>(paused.samplesWritten);
  ASSERT_GT(d.Status().samplesWritten, w + 400);
  // The pass goes on at the same place, with the source 100 ms (about 12
  // ramp steps) further on: the broadcast did not wait.
  ASSERT_EQ(Wave_CopyRaw(d.id, later.data(), 16000, copied), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(later.begin(), later.begin() + w),
            std::vector<std::uint8_t>(held.begin(), held.begin() + w));
  EXPECT_GE(later[w] - later[w - 1], 8);
  EXPECT_LE(later[w] - later[w - 1], 20);

  ASSERT_EQ(Wave_Close(d.id), 0u);
  const std::uint16_t closed = d.id;
  d.id = 0;
  // From here on the buffer is ours again: plain reads, no lock.
  const std::vector<std::uint8_t> atClose = d.raw;
  Sleep_Ms(60);
  EXPECT_EQ(d.raw, atClose);
  EXPECT_EQ(Wave_CopyRaw(closed, later.data(), 16000, copied), WAVERR_INVALID_DEVICE_ID);
}

TEST(FileBackend, TuningAppliesBeforeTheEightBitConversion) {
  // One second of a 1500 Hz tone as 16-bit samples: tuned to 1900 Hz.
  TempDir dir;
  const std::string path = dir.File("black.wav");
  FaxTransmission tx;
  tx.segments = {Constant_Level(0, 1.0)};
  AudioFormat format;
  format.bitsPerSample = 16;
  std::string error;
  ASSERT_TRUE(Write_Wav(path, tx, format, error)) << error;
  std::vector<std::uint8_t> raw(8000, 0);
  std::uint16_t id = 0;
  ASSERT_EQ(Wave_Open("file:" + path, raw.data(), 8000, 8000, id), 0u);
  ASSERT_EQ(Wave_SetTuning(id, 1500), 0u);
  ASSERT_EQ(Wave_Record(id), 0u);
  Sleep_Ms(200);
  ASSERT_EQ(Wave_Stop(id), 0u);
  WaveStatus st;
  ASSERT_EQ(Wave_Status(id, st), 0u);
  ASSERT_GT(st.samplesWritten, 1000u);
  EXPECT_NEAR(Zero_Crossing_Hz(raw.data() + 100, st.samplesWritten - 100, 128.0), 1900.0, 2.0);
  EXPECT_EQ(Wave_Close(id), 0u);
}

}  // namespace
