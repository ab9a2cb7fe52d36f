/*
 * Reads the stored Hamlib configuration only when the Hamlib module is asked about, then applies
 * the same rule that serves configurations not yet saved; everything else needs a port.
 */
#include "receiver/driver_ports.h"

#include "rig_hamlib/hamlib_conf.h"

namespace {

constexpr const char* kHamlibModule = "rig_hamlib";
// Hamlib's dummy rig; a rigctld client is kHamlibNetRigctl.
constexpr long kHamlibDummy = 1;

}  // namespace

bool Driver_NeedsComPort(const std::string& moduleName) {
  if (moduleName != kHamlibModule) return true;
  HamlibConf conf;
  if (Read_HamlibConf(conf) != 0) return true;
  return Hamlib_NeedsComPort(conf);
}

bool Hamlib_NeedsComPort(const HamlibConf& conf) {
  return conf.device.empty() && conf.model != kHamlibDummy && conf.model != kHamlibNetRigctl;
}
