// The rig models Hamlib knows, for the KW-Rx page's list: Hamlib's own
// table (rig_list_foreach over every backend), not a copy of it.
//
// Threads: main thread. The first call loads every Hamlib backend (tens of
// milliseconds); it first lets the rig worker finish what it is doing (at
// most a second), since loading backends changes Hamlib's model table,
// which a driver call in the worker may be reading. Later calls return the
// same list.
#pragma once

#include <string>
#include <vector>

struct HamlibModel {
  long model;          // Hamlib's model number, as rig_hamlib.conf takes it
  std::string maker;   // "Icom"
  std::string name;    // "IC-7300"
};

// Sorted by maker, then name.
const std::vector<HamlibModel>& Hamlib_Models();
