// Small helpers of the waveform-device tests: frequency by zero crossings,
// a temporary folder, hand-made WAV files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace wave_test {

// Frequency of a tone in Hz from its rising zero crossings (interpolated
// between samples): (crossings − 1) periods between the first and the last.
// `mid` is the zero line (128 for 8-bit samples). 0 when fewer than two.
template <typename T>
double Zero_Crossing_Hz(const T* s, std::size_t n, double mid, double rate = 8000.0) {
  double first = -1, last = -1;
  int count = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double a = static_cast<double>(s[i]) - mid, b = static_cast<double>(s[i + 1]) - mid;
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i) + (-a) / (b - a);
      if (count == 0) first = t;
      last = t;
      ++count;
    }
  }
  if (count < 2) return 0;
  return (count - 1) / (last - first) * rate;
}

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-wave-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return (path / name).string(); }
};

inline void Put16(std::vector<std::uint8_t>& v, std::uint32_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
inline void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
// Byte by byte: GCC 12's overflow check misreads a ranged insert into a
// vector that is still empty.
inline void PutTag(std::vector<std::uint8_t>& v, const char* tag) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(tag[i]));
}

// The fields of a canonical 44-byte header, each of which a test may spoil.
struct WavFields {
  std::uint16_t formatTag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 8000;
  std::uint16_t bits = 8;
  int blockAlign = -1;       // −1: channels × bits / 8
  std::uint32_t fmtSize = 16;
  int dataSize = -1;         // −1: the size of `data`
};

inline std::vector<std::uint8_t> Wav_Bytes(const WavFields& f, const std::vector<std::uint8_t>& data) {
  const std::uint32_t align = f.blockAlign >= 0 ? static_cast<std::uint32_t>(f.blockAlign)
                                                : f.channels * (f.bits / 8u);
  const std::uint32_t dataSize = f.dataSize >= 0 ? static_cast<std::uint32_t>(f.dataSize)
                                                 : static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> v;
  PutTag(v, "RIFF");
  Put32(v, 4 + 8 + f.fmtSize + 8 + dataSize);
  PutTag(v, "WAVE");
  PutTag(v, "fmt ");
  Put32(v, f.fmtSize);
  std::vector<std::uint8_t> fmt;
  Put16(fmt, f.formatTag);
  Put16(fmt, f.channels);
  Put32(fmt, f.rate);
  Put32(fmt, f.rate * align);
  Put16(fmt, align);
  Put16(fmt, f.bits);
  fmt.resize(f.fmtSize, 0);
  v.insert(v.end(), fmt.begin(), fmt.end());
  PutTag(v, "data");
  Put32(v, dataSize);
  v.insert(v.end(), data.begin(), data.end());
  return v;
}

inline void Write_File(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

// 8-bit samples 0, 1, 2 … 255, 0, 1 …: every sample tells its index mod 256.
inline std::vector<std::uint8_t> Counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
  return v;
}

inline void Sleep_Ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Seconds elapsed while `body` runs (a real-time device can have written at
// most that many seconds of samples, however busy the machine was).
template <typename F>
double Seconds_Of(F body) {
  const auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace wave_test
