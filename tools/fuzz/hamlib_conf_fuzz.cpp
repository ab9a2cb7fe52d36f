// libFuzzer target for rig_hamlib.conf, the text file that tells the Hamlib
// driver which rig to open: every input is taken as the file's text.
//
// Beyond "no crash, no sanitizer report" it checks what an accepted file
// promises the driver (a model number, a device text of bounded length
// without control characters, a serial rate in range) and that writing
// the accepted settings out as a file reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rig_hamlib/hamlib_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  HamlibConf conf;
  if (!Parse_HamlibConf(text, conf)) return 0;
  if (conf.model < 1 || conf.model > 99999999) std::abort();
  if (conf.speed != 0 && (conf.speed < 50 || conf.speed > 4000000)) std::abort();
  if (conf.device.size() > kHamlibDeviceMax) std::abort();
  for (char c : conf.device)
    if (static_cast<unsigned char>(c) < 0x20 || c == '#') std::abort();
  if (!conf.device.empty() && (conf.device.front() == ' ' || conf.device.back() == ' ')) std::abort();

  std::string written = "model = " + std::to_string(conf.model) + "\n";
  if (!conf.device.empty()) written += "device = " + conf.device + "\n";
  if (conf.speed != 0) written += "speed = " + std::to_string(conf.speed) + "\n";
  HamlibConf again;
  if (!Parse_HamlibConf(written, again)) std::abort();
  if (again.model != conf.model || again.device != conf.device || again.speed != conf.speed) std::abort();
  return 0;
}
