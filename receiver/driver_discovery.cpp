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
bool Ask_Driver(const std::string& place, const std::string& fileName, std::string& description) {
  ModuleHandle module = nullptr;
  if (Module_LoadFrom(place, fileName, module) != NO_ERROR) return false;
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
  // Place by place; a name found in two is the earlier place's (Module_Load
  // takes that one too).
  std::vector<std::string> seen;
  for (const std::string& place : Module_Directories()) {
    DIR* dir = ::opendir(place.c_str());
    if (dir == nullptr) continue;
    // readdir gives the directory's own order, as the old directory search did.
    while (const dirent* entry = ::readdir(dir)) {
      if (!Is_Candidate(entry->d_name)) continue;
      // Directories are no candidates; links and other files are, so that
      // the list can say why they are left out (Module_Check on the file).
      if (entry->d_type == DT_DIR) continue;
      std::string moduleName(entry->d_name, std::strlen(entry->d_name) - kSuffixLength);
      if (std::find(seen.begin(), seen.end(), moduleName) != seen.end()) continue;
      list.candidatesFound = true;
      // Checked before anything of it is loaded: loading runs its code.
      std::string reason;
      const std::uint32_t admitted = Module_Check(place, entry->d_name, reason);
      if (admitted == ERROR_ACCESS_DENIED) {
        list.leftOut.push_back({place + "/" + entry->d_name, std::move(reason)});
        continue;  // a later place may offer this name
      }
      if (admitted != NO_ERROR) continue;
      seen.push_back(moduleName);
      std::string description;
      if (Ask_Driver(place, entry->d_name, description)) {
        list.drivers.push_back({std::move(moduleName), std::move(description)});
      }
    }
    ::closedir(dir);
  }
  return list;
}
