// Shared helpers of the station and timer tests: a scratch directory per
// test and whole-file reads.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stations/cp850_text.h"
#include "stations/station_entry.h"

// A fresh directory under /tmp, removed with everything in it at the end.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char name[] = "/tmp/kivo-stations-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return path + "/" + name; }
  // Names of the files in the directory (a left-over temporary shows here).
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(path)) {
      names.push_back(item.path().filename().string());
    }
    return names;
  }
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A station as the dialogs would store it: texts in code page 850, the
// drum speed and IOC by their indices, two grey levels unless told.
inline StationEntry Station(const std::string& name, const std::string& callSign, const std::string& remark,
                            const std::string& frequency, std::int16_t speedIndex = 2, std::int16_t iocIndex = 0,
                            std::int32_t colours = 2) {
  StationEntry entry{};
  Set_Cp850Field(entry.name, name);
  Set_Cp850Field(entry.callSign, callSign);
  Set_Cp850Field(entry.remark, remark);
  Set_Cp850Field(entry.frequency, frequency);
  entry.drumSpeedIndex = speedIndex;
  entry.drumSpeed = kDrumSpeeds[speedIndex];
  entry.iocIndex = iocIndex;
  entry.ioc = iocIndex == 0 ? 576 : 288;
  entry.colourCount = colours;
  entry.bitsPerPixel = 1;
  entry.fm = 1;
  return entry;
}
