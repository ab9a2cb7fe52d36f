// Shared pieces of the picture-file tests: a scratch directory that is also
// the current directory, an image store with a known picture in it, a
// snapshot to prove the store unchanged, and a way to take away root's
// licence to ignore file permissions.
#pragma once

#include "platform/clock.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/picture_state.h"
#include "shell/image_store.h"
#include "support/fake_ui.h"
#include "support/no_permission_override.h"

namespace picture_test {

using Bytes = std::vector<std::uint8_t>;

// A date-time with the given day, month, full year, hours and minutes; the
// other fields zero.
inline DateTime Stamp(int day, int month, int year, int hours, int minutes) {
  DateTime t{};
  t.day = static_cast<std::uint8_t>(day);
  t.month = static_cast<std::uint8_t>(month);
  t.year = static_cast<std::uint16_t>(year);
  t.hours = static_cast<std::uint8_t>(hours);
  t.minutes = static_cast<std::uint8_t>(minutes);
  return t;
}

inline Bytes Read_Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write_Bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
         std::uint32_t{b.at(at + 3)} << 24;
}
inline std::uint16_t Get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

// Pixel x of a packed row (most significant bits first).
inline unsigned Get_Pixel(const std::uint8_t* row, unsigned depth, unsigned x) {
  const unsigned bit = x * depth;
  const unsigned shift = 8 - depth - bit % 8;
  return (row[bit / 8] >> shift) & ((1u << depth) - 1);
}
inline void Set_Pixel(std::uint8_t* row, unsigned depth, unsigned x, unsigned value) {
  const unsigned bit = x * depth;
  const unsigned shift = 8 - depth - bit % 8;
  const unsigned mask = ((1u << depth) - 1) << shift;
  row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// The value the test picture has at pixel x of received line `line`
// (counted from 1 at the top): different on every line and column, and
// using the whole range of the depth.
inline unsigned Pattern(unsigned depth, unsigned x, unsigned line) {
  return (x * 7 + line * 13 + (x * line) / 3) % (1u << depth);
}

// Everything of the image store a refused load must leave alone.
struct StoreSnapshot {
  std::int32_t colourCount;
  std::uint32_t displayWidth, width, lineCount, bitsPerPixel, formatBlockSize;
  std::int32_t height, displayScanBytes, scanBytes;
  const std::uint8_t* bitmapAddress;
  Bytes header, formatBlock, bitmap;

  static StoreSnapshot Take(const ImageStore& s) {
    StoreSnapshot t{};
    t.colourCount = s.colourCount;
    t.displayWidth = s.displayWidth.load();
    t.width = s.width;
    t.lineCount = s.lineCount.load();
    t.bitsPerPixel = s.bitsPerPixel;
    t.formatBlockSize = s.formatBlockSize;
    t.height = s.height;
    t.displayScanBytes = s.displayScanBytes.load();
    t.scanBytes = s.scanBytes;
    t.bitmapAddress = s.bitmap.get();
    const auto* h = reinterpret_cast<const std::uint8_t*>(&s.header);
    t.header.assign(h, h + sizeof s.header);
    const auto* f = reinterpret_cast<const std::uint8_t*>(&s.formatBlock);
    t.formatBlock.assign(f, f + sizeof s.formatBlock);
    if (s.bitmap) {
      t.bitmap.assign(s.bitmap.get(), s.bitmap.get() + static_cast<std::size_t>(s.height) * s.scanBytes);
    }
    return t;
  }
  bool operator==(const StoreSnapshot&) const = default;
};

// A scratch directory that is the current directory during the test, and
// an image store that is rebuilt for each test and cleared afterwards.
class PictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake_Ui_Reset();
    std::copy(std::begin(colourTable), std::end(colourTable), savedColours_);
    previousDir_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/kivo-pictures-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    pictureSaved = true;
    currentFileName.clear();
  }
  void TearDown() override {
    std::filesystem::current_path(previousDir_);
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
    Clear_ImageStore(imageStore);
    std::copy(std::begin(savedColours_), std::end(savedColours_), colourTable);
  }

  // Builds the store at `width` pixels and `depth` bits with `shown` pixels
  // per line in use.
  static void Make_Store(std::uint32_t width, std::uint32_t depth, std::uint32_t shown) {
    Clear_ImageStore(imageStore);
    imageStore.height = kBitmapHeight;
    imageStore.width = width;
    imageStore.bitsPerPixel = depth;
    imageStore.colourCount = static_cast<std::int32_t>(depth == 1 ? 2 : 1u << depth);
    ASSERT_EQ(Init_Bitmaps(imageStore), 1);
    Set_DisplayWidth(imageStore, shown);
  }

  // Gives a 4- or 8-bit store a colour table whose red, green and blue all
  // differ (entry k: blue k, green 255 − k, red k ÷ 2), in colourTable and
  // in the format block the bitmap is shown and saved through, so that a
  // reader that swaps channels or ignores the table shows it. Call after
  // Make_Store (building the bitmap installs the depth's own grey ramp).
  static void Use_DistinctColours() {
    for (int k = 0; k < 256; ++k) {
      colourTable[k] = RGB2{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                            static_cast<std::uint8_t>(k / 2), 0};
    }
    if (imageStore.bitsPerPixel != 1) {
      std::copy(colourTable, colourTable + (1u << imageStore.bitsPerPixel), imageStore.formatBlock.argbColor);
    }
  }

  // Receives `lines` lines of the test pattern (`salt` varies it) into the
  // top of the bitmap, lineCount following.
  static void Receive_Pattern(std::uint32_t lines, unsigned salt = 0) {
    const unsigned depth = imageStore.bitsPerPixel;
    Bytes row(static_cast<std::size_t>(imageStore.scanBytes));
    for (unsigned line = 1; line <= lines; ++line) {
      std::fill(row.begin(), row.end(), 0);
      for (unsigned x = 0; x < imageStore.width; ++x) Set_Pixel(row.data(), depth, x, Pattern(depth, x, line + salt));
      Set_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1, imageStore.width,
                     row.data(), row.size());
    }
    imageStore.lineCount = lines;
  }

  // Received line `line` (from 1) of the store, `pixels` wide, padded.
  static Bytes Store_Line(unsigned line, std::uint32_t pixels) {
    Bytes row(static_cast<std::size_t>(Scan_Bytes(imageStore.bitsPerPixel, pixels)));
    Query_BitmapRows(imageStore, imageStore.height - static_cast<std::int32_t>(line), 1, pixels, row.data(),
                     row.size());
    return row;
  }

  std::vector<std::string> Dir_Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::filesystem::path previousDir_;
  RGB2 savedColours_[256];
};

}  // namespace picture_test
