// Driver discovery: which receiver driver plugins the working directory
// (and an installed program's plugin directory) offers, for the settings notebook's list "Liste der verfügbaren Treiber:".
//
// Threads: main thread. Blocks while it loads each candidate (milliseconds
// per library; a library's constructors run).
#pragma once

#include <string>
#include <vector>

// A plugin that loaded and answered RigGetDriverName (ordinal 1).
struct DriverEntry {
  std::string moduleName;   // file name without ".so"
  std::string description;  // what RigGetDriverName returned
};

struct DriverList {
  bool candidatesFound = false;      // at least one "*.so" in the directories
  std::vector<DriverEntry> drivers;  // in the order of the directory search; position = index
};

// Searches the current directory, then the installed plugin directory
// (platform/module.h), for "*.so" (regular files only, in each directory's
// own order; a name the current directory has is not listed again), loads each through Module_Load, calls ordinal 1
// for its description and frees it again. A file that does not load or has
// no ordinal 1 is skipped and takes no position.
DriverList Discover_Drivers();
