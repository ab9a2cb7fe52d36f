/*
 * Loads, searches, formats and saves station records, and turns one of them into the current
 * station. Load_StationList fills the array from the user's file or, when that is absent, from the
 * shipped one; the mark it may leave in the shared files.guard is what Save_StationList consults
 * before writing. Entries with a colourCount of 0 or less stay in the array but are skipped by
 * search, display and save. Use_Station copies an entry into currentStation, corrects it there,
 * then passes the corrected values on to the control bar, menu, receptionState and imageStore.
 */
#include "stations/station_list.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "config/records.h"
#include "engine/reception_state.h"
#include "platform/return_codes.h"
#include "resources/string_table.h"
#include "shell/error_reports.h"
#include "shell/image_store.h"
#include "shell/ui.h"
#include "stations/cp850_text.h"
#include "stations/list_file.h"

std::int32_t stationListSelection = 0;

namespace {

// Control-bar items and menu items the current station shows itself in.
constexpr int kBarDrumSpeed = 9808;
constexpr int kBarPolarity = 9809;
constexpr int kBarIoc = 9810;
constexpr int kBarModulation = 9815;
constexpr int kMenuModulation = 404;
constexpr int kMenuAlign = 506;
constexpr int kMenuAlignClear = 507;
constexpr int kCommandEraseBitmap = 306;

struct StationFiles {
  std::string listPath = "KIVO-LST.LST";
  std::string shippedPath;  // "" = look beside the program
  ListFileGuard guard;      // the user's list could not be read: ask before replacing it
};
StationFiles files;

// Resolves the running executable's own link, so the result does not depend on the current
// directory; only when that fails does it fall back to ".".
std::string ProgramDir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : exe.parent_path().string();
}

bool TextEqual(const char* a, const char* b, std::size_t size) {
  // The comparison stops at the first zero byte, so leftovers behind the terminator do not count;
  // the size bounds a field from disk that has no terminator.
  return ::strncmp(a, b, size) == 0;
}

// The speed wins over the index when it is a known one: 90 with index 5 stays 90. Otherwise the
// index decides, so 100 with index 3 gives 180, and 100 with index 9 ends at 120.
std::int16_t ValidDrumSpeed(const StationEntry& entry) {
  for (std::int16_t speed : kDrumSpeeds) {
    if (speed == entry.drumSpeed) return speed;
  }
  if (entry.drumSpeedIndex >= 0 && entry.drumSpeedIndex < 6) return kDrumSpeeds[entry.drumSpeedIndex];
  return 120;
}

}  // namespace

void Set_StationFilePath(const std::string& path) { files.listPath = path; }
const std::string& Station_FilePath() { return files.listPath; }

void Set_ShippedStationListPath(const std::string& path) { files.shippedPath = path; }

std::string Shipped_StationListPath() {
  if (!files.shippedPath.empty()) return files.shippedPath;
  const std::string dir = ProgramDir();
  for (const std::string& candidate :
       {dir + "/resources/stations/KIVO-LST.LST", dir + "/../share/kivo/KIVO-LST.LST"}) {
    if (::access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return "";
}

namespace {

void Append_Records(const std::vector<std::vector<std::uint8_t>>& records, StationArray& entries) {
  // All at once: growing ten entries at a time is quadratic in a long list.
  try {
    entries.items.reserve(entries.items.size() + records.size());
  } catch (const std::exception&) {
    // Array_Append below reports the shortage entry by entry.
  }
  for (const auto& record : records) {
    StationEntry entry;
    // Relies on the callers having read with sizeof(StationEntry) as record size; the packed
    // struct then matches the bytes on disk one to one.
    std::memcpy(&entry, record.data(), sizeof entry);
    if (Array_Append(entries, entry) != kArrayNoError) break;
  }
}

}  // namespace

bool Read_StationFile(const std::string& path, StationArray& entries) {
  std::vector<std::vector<std::uint8_t>> records;
  if (!Read_RecordFile(path, sizeof(StationEntry), records)) return false;
  Append_Records(records, entries);
  return true;
}

StationSource Load_StationList(StationArray& entries) {
  // Cleared up front because the readers only append; every return of StationSource::none
  // therefore leaves an empty list.
  Array_Clear(entries);
  std::vector<std::vector<std::uint8_t>> records;
  if (Read_ListFile(Station_FilePath(), sizeof(StationEntry), records, files.guard)) {
    Append_Records(records, entries);
    return StationSource::user;
  }
  // Only a list that is not there at all is replaced by the shipped one; a
  // list the user has but cannot read must not be hidden behind it.
  std::error_code error;
  // The link itself is examined, not its target: a dangling link counts as present and keeps the
  // shipped list out. A status that cannot be determined is not not_found either, so it also ends
  // here.
  if (std::filesystem::symlink_status(Station_FilePath(), error).type() != std::filesystem::file_type::not_found) {
    return StationSource::none;
  }
  const std::string shipped = Shipped_StationListPath();
  // Read without the guard and without a report, so trouble with the shipped list never marks the
  // user's path.
  if (!shipped.empty() && Read_StationFile(shipped, entries)) return StationSource::shipped;
  return StationSource::none;
}

std::uint32_t Write_StationFile(const std::string& path, const StationArray& entries) {
  std::vector<StationEntry> kept;
  kept.reserve(entries.items.size());
  for (const StationEntry& entry : entries.items) {
    // The rewrite takes one contiguous buffer, hence the filtered copy; the array in memory keeps
    // its hidden entries and their positions.
    if (entry.colourCount > 0) kept.push_back(entry);
  }
  return Rewrite_RecordFile(path, kept.data(), kept.size() * sizeof(StationEntry));
}

int Save_StationList(const StationArray& entries) {
  // Counting the shown entries applies the same colourCount test as Write_StationFile, so the
  // number in the question is the number of records written.
  if (!List_MayReplace(Station_FilePath(), Station_ShownIndexes(entries).size(), files.guard)) return 0;
  return Dos_Error_Report(Write_StationFile(Station_FilePath(), entries)) == 0 ? 1 : 0;
}

std::vector<std::size_t> Station_ShownIndexes(const StationArray& entries) {
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < entries.items.size(); ++i) {
    if (entries.items[i].colourCount > 0) shown.push_back(i);
  }
  return shown;
}

std::string Station_ListLine(const StationEntry& entry) {
  const std::string name = Cp850_Field(entry.name);
  const std::string callSign = Cp850_Field(entry.callSign);
  const std::string frequency = Cp850_Field(entry.frequency);
  const std::string remark = Cp850_Field(entry.remark);
  // This first pass has no buffer and only measures; its format and arguments must stay identical
  // to those of the second pass, or the line is cut or padded.
  const int length = std::snprintf(nullptr, 0, "%s, %s, %s [%s]- %s [%d/%d, %d Farben]", name.c_str(),
                                   callSign.c_str(), frequency.c_str(), entry.fm ? "FM" : "AM",
                                   remark.c_str(), entry.drumSpeed, entry.ioc, entry.colourCount);
  std::string line(static_cast<std::size_t>(length), '\0');
  // The extra byte is for the terminator, which lands on the string's own closing zero.
  std::snprintf(line.data(), line.size() + 1, "%s, %s, %s [%s]- %s [%d/%d, %d Farben]", name.c_str(),
                callSign.c_str(), frequency.c_str(), entry.fm ? "FM" : "AM", remark.c_str(),
                entry.drumSpeed, entry.ioc, entry.colourCount);
  return line;
}

long Search_Station(const StationArray& entries, const StationEntry& key) {
  for (std::size_t i = 0; i < entries.items.size(); ++i) {
    const StationEntry& entry = entries.items[i];
    if (entry.colourCount <= 0) continue;
    if (TextEqual(entry.name, key.name, sizeof entry.name) ||
        TextEqual(entry.callSign, key.callSign, sizeof entry.callSign) ||
        TextEqual(entry.remark, key.remark, sizeof entry.remark) ||
        TextEqual(entry.frequency, key.frequency, sizeof entry.frequency)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

StationEntry New_StationRecord() {
  StationEntry entry{};
  entry.colourCount = 2;
  entry.bitsPerPixel = 1;
  // What most stations send: 120 lines per minute, IOC 576, FM.
  entry.drumSpeed = 120;
  entry.drumSpeedIndex = 2;
  entry.ioc = 576;
  entry.iocIndex = 0;
  entry.fm = 1;
  return entry;
}

void Use_Station(const StationEntry& entry) {
  currentStation = entry;
  // Must come before the display width is computed, which divides by this speed.
  currentStation.drumSpeed = ValidDrumSpeed(entry);
  for (std::int16_t i = 0; i < 6; ++i) {
    // The index is derived anew from the corrected speed, so the two agree even if the record's
    // did not; a match is certain because ValidDrumSpeed returns only table values.
    if (kDrumSpeeds[i] == currentStation.drumSpeed) currentStation.drumSpeedIndex = i;
  }
  // Either hint of 288 is enough: an entry with ioc 576 but iocIndex 1 becomes 288. Anything else
  // ends at 576, so the pair is consistent afterwards.
  currentStation.iocIndex = entry.iocIndex == 1 || entry.ioc == 288 ? 1 : 0;
  currentStation.ioc = currentStation.iocIndex == 1 ? 288 : 576;

  const bool inverted = currentStation.inverted == 1;
  Bar_SetText(kBarPolarity, inverted ? "NEG" : "POS");
  receptionState.rasterOp.store(inverted ? kRopInverted : kRopCopy, std::memory_order_relaxed);

  const bool fm = currentStation.fm == 1;
  Bar_SetText(kBarModulation, fm ? "FM" : "AM");
  Menu_SetText(kMenuModulation, String_Text(fm ? 21023 : 21024));
  // Has to follow the station, since Modulation_IsFm is true when either flag is 1: a leftover 1
  // would keep FM in force for an AM station.
  commandSettings.fmSelected = fm ? 1 : 0;

  Bar_SetText(kBarDrumSpeed, std::to_string(currentStation.drumSpeed));
  Bar_SetText(kBarIoc, std::to_string(currentStation.ioc));
  // The index doubles as the flag: 1 for IOC 288, 0 for 576.
  receptionState.doubleRows.store(static_cast<std::uint32_t>(currentStation.iocIndex),
                                  std::memory_order_relaxed);

  // The product is formed in 64 bits so a large width cannot wrap. A width of 2400 gives 1200 at
  // 120 lines per minute and 600 at 240.
  Set_DisplayWidth(imageStore, static_cast<std::uint32_t>(
                                   static_cast<std::uint64_t>(imageStore.width) * 60 / currentStation.drumSpeed));

  Menu_SetText(kMenuAlign, String_Format(21034, currentStation.drumSpeed));
  Menu_SetText(kMenuAlignClear, String_Format(21035, currentStation.drumSpeed));
  // Comes last, so the command is queued with the new station's values already in place.
  Post_Command(kCommandEraseBitmap, 0);
}

EntryColourChoices Limit_EntryColours(std::uint8_t dataBits) {
  EntryColourChoices choices;
  // Other data bit counts change nothing, which also keeps the shift below within range.
  if (dataBits < 5 || dataBits > 8) return choices;
  if (imageStore.colourCount <= (1 << dataBits)) return choices;
  if (dataBits == 5) {
    imageStore.colourCount = 16;
    choices.allow64 = choices.allow256 = false;
  } else if (dataBits == 8) {
    imageStore.colourCount = 256;
  } else {
    // Reached with 6 or 7 data bits. With 7 the limit is 128, so a count of 256 drops to 64, the
    // next lower depth on offer, while 64 would have returned above.
    imageStore.colourCount = 64;
    choices.allow256 = false;
  }
  return choices;
}
