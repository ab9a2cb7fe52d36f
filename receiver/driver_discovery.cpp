#include "receiver/driver_discovery.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/module.h"
#include "platform/return_codes.h"
#include "receiver/rig_driver.h"

namespace {

constexpr const char kSuffix[] = ".so";
constexpr std::size_t kSuffixLength = sizeof kSuffix - 1;
// A description is shown and compared with at most this many characters.
constexpr std::size_t kDescriptionLimit = 256;

bool Is_Candidate(const char* fileName) {
  const std::size_t length = std::strlen(fileName);
  return length > kSuffixLength && std::strcmp(fileName + length - kSuffixLength, kSuffix) == 0;
}

// Loads one candidate and asks it for its description; false when it does
// not load or has no ordinal 1.
bool Ask_Driver(const std::string& moduleName, std::string& description) {
  ModuleHandle module = nullptr;
  if (Module_Load(moduleName, module) != NO_ERROR) return false;
  void* symbol = nullptr;
  bool ok = false;
  if (Module_QueryProcAddr(module, Rig_ExportName(RIG_ORD_GET_DRIVER_NAME), symbol) == NO_ERROR) {
    const auto getName = reinterpret_cast<RigEntryPointer<RIG_ORD_GET_DRIVER_NAME>>(symbol);
    const char* text = getName();
    description = text != nullptr ? std::string(text, strnlen(text, kDescriptionLimit)) : std::string();
    ok = true;
  }
  Module_Free(module);
  return ok;
}

}  // namespace

DriverList Discover_Drivers() {
  DriverList list;
  // The working directory first, then the installed plugins; a name found
  // in both is the working directory's (Module_Load takes that one too).
  std::vector<std::string> places = {"."};
  if (!Module_InstalledDirectory().empty()) places.push_back(Module_InstalledDirectory());
  std::vector<std::string> seen;
  for (const std::string& place : places) {
    DIR* dir = ::opendir(place.c_str());
    if (dir == nullptr) continue;
    // readdir gives the directory's own order, as the old directory search did.
    while (const dirent* entry = ::readdir(dir)) {
      if (!Is_Candidate(entry->d_name)) continue;
      // Only regular files count (Module_Load checks again on the open file).
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      std::string moduleName(entry->d_name, std::strlen(entry->d_name) - kSuffixLength);
      if (std::find(seen.begin(), seen.end(), moduleName) != seen.end()) continue;
      seen.push_back(moduleName);
      list.candidatesFound = true;
      std::string description;
      if (Ask_Driver(moduleName, description)) list.drivers.push_back({std::move(moduleName), std::move(description)});
    }
    ::closedir(dir);
  }
  return list;
}
