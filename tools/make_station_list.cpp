// kivo-make-stations: turns the readable station table (tab-separated,
// UTF-8) into the binary station list the program ships.
//
//   kivo-make-stations stations.tsv KIVO-LST.LST
//
// Table columns: name, call sign, remark, frequency in kHz, drum speed
// (lines per minute), IOC (576 or 288), AM or FM. Lines starting with '#'
// and empty lines are skipped. Every other line must be complete and valid,
// or nothing is written and the tool exits with status 1, naming the line:
// a broken table must fail the build, not ship a broken list.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stations/cp850_text.h"
#include "stations/station_list.h"

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Stores a text field and checks that it survives the trip to CP850 whole.
template <std::size_t N>
bool StoreText(char (&field)[N], const std::string& text, const char* what, std::string& error) {
  Set_Cp850Field(field, text);
  if (Cp850_Field(field) != text) {
    error = std::string(what) + " too long or not expressible in code page 850";
    return false;
  }
  return true;
}

bool IsFrequency(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && value > 0;
}

bool ParseLine(const std::string& line, StationEntry& entry, std::string& error) {
  const std::vector<std::string> fields = SplitTabs(line);
  if (fields.size() != 7) {
    error = "expected 7 tab-separated columns, found " + std::to_string(fields.size());
    return false;
  }
  entry = StationEntry{};
  if (!StoreText(entry.name, fields[0], "name", error) ||
      !StoreText(entry.callSign, fields[1], "call sign", error) ||
      !StoreText(entry.remark, fields[2], "remark", error) ||
      !StoreText(entry.frequency, fields[3], "frequency", error)) {
    return false;
  }
  if (!IsFrequency(fields[3])) {
    error = "frequency is not a number of kHz: " + fields[3];
    return false;
  }
  entry.drumSpeedIndex = -1;
  for (std::int16_t i = 0; i < 6; ++i) {
    if (fields[4] == std::to_string(kDrumSpeeds[i])) {
      entry.drumSpeed = kDrumSpeeds[i];
      entry.drumSpeedIndex = i;
    }
  }
  if (entry.drumSpeedIndex < 0) {
    error = "drum speed must be 60, 90, 120, 180, 240 or 360: " + fields[4];
    return false;
  }
  if (fields[5] == "576" || fields[5] == "288") {
    entry.ioc = fields[5] == "576" ? 576 : 288;
    entry.iocIndex = fields[5] == "576" ? 0 : 1;
  } else {
    error = "IOC must be 576 or 288: " + fields[5];
    return false;
  }
  if (fields[6] != "AM" && fields[6] != "FM") {
    error = "modulation must be AM or FM: " + fields[6];
    return false;
  }
  entry.fm = fields[6] == "FM" ? 1 : 0;
  entry.colourCount = 2;
  entry.bitsPerPixel = 1;
  entry.inverted = 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLE.tsv OUTPUT.LST\n", argv[0]);
    return 2;
  }
  std::ifstream table(argv[1]);
  if (!table) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  StationArray entries;
  std::string line;
  int lineNumber = 0;
  while (std::getline(table, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    StationEntry entry;
    std::string error;
    if (!ParseLine(line, entry, error)) {
      std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineNumber, error.c_str());
      return 1;
    }
    if (Array_Append(entries, entry) != kArrayNoError) {
      std::fprintf(stderr, "%s: out of memory\n", argv[0]);
      return 1;
    }
  }
  const std::uint32_t code = Write_StationFile(argv[2], entries);
  if (code != 0) {
    std::fprintf(stderr, "%s: cannot write %s (system return code %u)\n", argv[0], argv[2], code);
    return 1;
  }
  return 0;
}
