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

// A "*.so" that was not loaded because of where it lies or who may change it.
struct LeftOutDriver {
  std::string path;    // the file, with its directory
  std::string reason;  // German sentence for the settings page
};
struct DriverList {
  bool candidatesFound = false;      // at least one "*.so" in the directories
  std::vector<DriverEntry> drivers;  // in the order of the directory search; position = index
  std::vector<LeftOutDriver> leftOut;  // not loaded, with the reason
};

// Searches the plugin places of platform/module.h in order (the current
// directory, the user's plugin directory, the installed one) for "*.so"
// (in each directory's own order; a name listed from an earlier place is
// not listed again), loads each that the places' rules admit, calls
// ordinal 1 for its description and frees it again. A file the rules do
// not admit is not loaded (its code never runs) and goes to `leftOut` with
// the reason; a file that does not load or has no ordinal 1 is skipped.
// Neither takes a position.
DriverList Discover_Drivers();
